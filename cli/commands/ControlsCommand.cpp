// duskara controls.
#include <memory>
#include <string>

#include "cli/commands/Commands.h"
#include "cli/looks/ControlOptions.h"
#include "cli/render/Info.h"

namespace duskara::cli {

// Registers `controls`, whose runner turns the parsed texts, kept in a shared_ptr that outlives
// this function, into a session for RunControls.
void AddControlsCommand(Commands& commands) {
  struct ControlsTexts {
    SessionOptions session;
    std::string tones;
  };
  auto texts = std::make_shared<ControlsTexts>();
  CLI::App& command = commands.Add(
      "controls", "which colour controls the effect greys out in a tone mode",
      [texts](const CLI::App&) {
        SessionOptions session = texts->session;
        // CLI11 binds --tones to a plain string, so the value enters the controls map only here.
        session.controls["tones"] = texts->tones;
        RunControls(session);
      });
  // Entry 0 of kControlOptions must stay the tones control, or this help describes another one.
  command.add_option("--tones", texts->tones, kControlOptions[0].help)->required();
  command.add_option("--host-version", texts->session.hostVersion,
                     "the host's effect interface version");
  command.add_option("--library", texts->session.library, "the effect library");
}

}  // namespace duskara::cli
