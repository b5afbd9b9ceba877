// duskara info.
#include <memory>
#include <string>

#include "cli/commands/Commands.h"
#include "cli/render/Info.h"

namespace duskara::cli {

// Registers `info`, whose optional LIBRARY lands in a shared string that outlives this function
// and is handed to RunInfo once the command is chosen.
void AddInfoCommand(Commands& commands) {
  auto library = std::make_shared<std::string>();
  CLI::App& command = commands.Add(
      "info", "what the effect library tells the host: properties, registration, About, controls",
      [library](const CLI::App&) { RunInfo(*library); });
  command.add_option("LIBRARY", *library,
                     "the effect library (default: the one beside this program)");
}

}  // namespace duskara::cli
