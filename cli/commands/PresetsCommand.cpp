// duskara presets.
#include <memory>

#include "cli/base/Errors.h"
#include "cli/commands/Commands.h"
#include "cli/commands/RenderArguments.h"
#include "cli/render/Presets.h"

namespace duskara::cli {
namespace {

// Lists the presets, or with --save stores a look among them. The parsed texts live in one shared
// PresetsTexts. RunPresetsCommand decides by `save` whether control options are allowed, and
// resolves them with Finish only when saving, before RunPresets does the work.
struct PresetsTexts {
  PresetsOptions presets;
  CommonTexts common;
};

void RunPresetsCommand(const PresetsTexts& texts) {
  PresetsOptions presets = texts.presets;
  // Copied in both cases: listing does not reach Finish, yet it takes --preset-file too.
  presets.files = texts.common.preset.files;
  if (presets.save.empty()) {
    bool controls = !texts.common.preset.name.empty();
    // Asks whether the option was given, not what its text is, so even an empty value counts.
    for (const CLI::Option* given : texts.common.given) controls = controls || Given(given);
    if (controls) throw UsageError("control options and --preset are taken with --save NAME only");
  } else {
    Finish(presets.session, texts.common);
  }
  RunPresets(presets);
}

}  // namespace

void AddPresetsCommand(Commands& commands) {
  auto texts = std::make_shared<PresetsTexts>();
  CLI::App& command = commands.Add(
      "presets", "the presets and where each comes from; --save NAME keeps a look among them",
      [texts](const CLI::App&) { RunPresetsCommand(*texts); });
  command.add_option(
      "--save", texts->presets.save,
      "save the look the control options give (over --preset's, else the effect's defaults) "
      "as NAME in the user's presets file");
  AddControlOptions(command, texts->common, true);
  command.add_option("--library", texts->presets.session.library, "the effect library");
}

}  // namespace duskara::cli
