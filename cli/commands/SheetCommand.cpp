// duskara sheet.
#include <memory>
#include <string>

#include "cli/base/Errors.h"
#include "cli/base/Numbers.h"
#include "cli/commands/Commands.h"
#include "cli/commands/RenderArguments.h"
#include "cli/looks/PresetControls.h"
#include "cli/render/Sheet.h"

namespace duskara::cli {
namespace {

// Declares the sheet command and turns its parsed options into one RunSheet call. Parsing fills a
// SheetTexts shared with the callback, some options straight into its SheetOptions and others as
// text. RunSheetCommand then works on a copy, checks the texts and completes that copy before
// passing it on.
struct SheetTexts {
  SheetOptions sheet;
  CommonTexts common;
  ColorTexts color;
  std::string tileWidth;
  bool presets = false;
};

void RunSheetCommand(const CLI::App& command, const SheetTexts& texts) {
  SheetOptions sheet = texts.sheet;
  Finish(sheet.session, texts.common);
  sheet.color = ParseColor(texts.color);
  sheet.depth = ParseDepth(texts.common);
  // The count decides, not the text, so a --tile-width given an empty value still reaches
  // WholeOption instead of passing for the default.
  if (command.count("--tile-width") > 0)
    sheet.tileWidth = static_cast<int>(WholeOption(
        "--tile-width", texts.tileWidth, SheetOptions::kMinTileWidth, SheetOptions::kMaxTileWidth));
  if (texts.presets) {
    if (!texts.common.preset.name.empty())
      throw UsageError("--presets shows every preset; --preset NAME shows one in every mode");
    // The preset files count here too, which is why only a preset's name conflicts with --presets
    // above.
    const presets::Library library = LoadPresets(texts.common.preset.files);
    for (const auto& entry : library.entries()) sheet.presets.push_back(entry.preset);
  }
  RunSheet(sheet);
}

}  // namespace

void AddSheetCommand(Commands& commands) {
  auto texts = std::make_shared<SheetTexts>();
  CLI::App& command =
      commands.Add("sheet", "a contact sheet: the input and every tone mode side by side, labelled",
                   [texts](const CLI::App& command) { RunSheetCommand(command, *texts); });
  SheetOptions& sheet = texts->sheet;
  command.add_option("INPUT", sheet.input, "input image")->required();
  command.add_option("OUTPUT", sheet.output, "the sheet, such as sheet.png")->required();
  AddDepthOption(command, texts->common);
  command.add_option("--tile-width", texts->tileWidth,
                     "wider images are scaled down to this width (default " +
                         std::to_string(sheet.tileWidth) + ")");
  command.add_flag("--presets", texts->presets,
                   "the input under every preset, in place of the tone modes");
  AddReaderOptions(command, texts->common);
  AddColorOptions(command, texts->color);
  // The tone options are left out because the sheet itself goes through the tone modes.
  AddControlOptions(command, texts->common, false);
  AddHostOptions(command, sheet.session, texts->common);
}

}  // namespace duskara::cli
