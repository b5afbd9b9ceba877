// duskara lut.
#include <memory>
#include <string>

#include "cli/base/Numbers.h"
#include "cli/commands/Commands.h"
#include "cli/commands/RenderArguments.h"
#include "cli/looks/ControlOptions.h"
#include "cli/render/Lut.h"

namespace duskara::cli {
namespace {

// Exports the look as a LUT file. AddLutCommand binds the options to one shared LutTexts, which
// the runner keeps alive until the command is chosen; RunLutCommand then turns the texts into a
// LutOptions and hands it to RunLut. Size, level, frame and domain are bound as text, so that the
// tool's own parsers check them. The output path and the host switches go straight into the nested
// LutOptions.
struct LutTexts {
  LutOptions lut;
  CommonTexts common;
  ColorTexts color;
  std::string size, level, frame, domain;
};

void RunLutCommand(const CLI::App& command, const LutTexts& texts) {
  LutOptions lut = texts.lut;
  // An option that was not given must skip its parser: its text is empty and no number, and
  // LutOptions' own default should stand.
  if (command.count("--size") > 0)
    lut.size = static_cast<int>(
        WholeOption("--size", texts.size, LutOptions::kMinSize, LutOptions::kMaxSize));
  if (command.count("--level") > 0)
    lut.level = static_cast<int>(
        WholeOption("--level", texts.level, LutOptions::kMinLevel, LutOptions::kMaxLevel));
  if (command.count("--frame") > 0) lut.frame = ParseFrame("--frame", texts.frame);
  if (command.count("--domain") > 0) lut.domain = ParseDomain(texts.domain);
  lut.color = ParseColor(texts.color);
  // Adds the given controls, the threads and the preset to the session and installs the reader
  // settings, so it has to come before RunLut.
  Finish(lut.session, texts.common);
  RunLut(lut);
}

}  // namespace

void AddLutCommand(Commands& commands) {
  auto texts = std::make_shared<LutTexts>();
  CLI::App& command = commands.Add(
      "lut", "the look as a LUT file for other programs: a .cube, or a Hald CLUT image",
      [texts](const CLI::App& command) { RunLutCommand(command, *texts); });
  command
      .add_option("OUTPUT", texts->lut.output,
                  "look.cube, or a Hald CLUT image such as look.png or look.tif")
      ->required();
  command.add_option("--size", texts->size,
                     "points a side of a .cube, " + std::to_string(LutOptions::kMinSize) + " to " +
                         std::to_string(LutOptions::kMaxSize) + " (default " +
                         std::to_string(LutOptions::kDefaultSize) + ")");
  command.add_option("--level", texts->level,
                     "level L of a Hald CLUT, " + std::to_string(LutOptions::kMinLevel) + " to " +
                         std::to_string(LutOptions::kMaxLevel) + ": L*L points a side (default " +
                         std::to_string(LutOptions::kDefaultLevel) + ")");
  command.add_option("--frame", texts->frame, "the look at this frame, for keyframed controls");
  command
      .add_option("--domain", texts->domain,
                  "the input values a .cube's lattice spans, such as 0,4 for a linear input's "
                  "values above 1 (default 0,1; values outside are clamped)")
      ->type_name("MIN,MAX");
  AddColorOptions(command, texts->color);
  // A LUT reads no file, and sees no alpha: --unpremult is refused, unlisted.
  command.get_option("--input-space")
      ->description(
          "the colour space of the values the LUT will be applied to; "
          "--working-space and --output-space need it");
  // CLI11 leaves an option with an empty group out of the help but still parses it, so the flag
  // reaches lut.color through ParseColor.
  command.get_option("--unpremult")->group("");
  AddControlOptions(command, texts->common, true);
  AddHostOptions(command, texts->lut.session, texts->common);
}

}  // namespace duskara::cli
