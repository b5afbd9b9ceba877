// duskara: render image files through the effect library as the host does,
// and show what the effect tells the host.
#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "cli/Compression.h"
#include "cli/Errors.h"
#include "cli/InfoCommand.h"
#include "cli/Numbers.h"
#include "cli/RenderCommand.h"
#include "cli/SheetCommand.h"

namespace duskara::cli {
namespace {

// Control values as typed, one per entry of kControlOptions.
using ControlTexts = std::array<std::string, std::size(kControlOptions)>;

// What a command's options were given, before it is checked.
struct CommonTexts {
  ControlTexts controls;
  std::array<CLI::Option*, std::size(kControlOptions)> given{};
  std::string depth;
  std::string threads;
};

void AddControlOptions(CLI::App& command, CommonTexts& texts, bool withTones) {
  for (std::size_t i = 0; i < std::size(kControlOptions); ++i) {
    const ControlOption& option = kControlOptions[i];
    if (!withTones && option.kind == kControlKindPopup) continue;
    texts.given[i] =
        command
            .add_option(std::string("--") + option.name, texts.controls[i],
                        std::string(option.help) + "; keyframes as VALUE@FRAME,VALUE@FRAME")
            ->group("Controls (default: the effect's own)");
  }
}

void AddHostOptions(CLI::App& command, SessionOptions& session, CommonTexts& texts) {
  const hostsim::HostSettings host;
  command
      .add_option("--host-version", session.hostVersion,
                  "the host's effect interface version, such as 12.10; default " +
                      std::to_string(host.majorVersion) + "." + std::to_string(host.minorVersion))
      ->group("Host");
  command
      .add_flag("--planned", session.planned,
                "render with PlanRender and RenderPlanned instead of RenderFrame")
      ->group("Host");
  command.add_option("--threads", texts.threads, "threads to render with (default: one per core)")
      ->group("Host");
  command
      .add_option("--library", session.library,
                  "the effect library (default: the one beside this program)")
      ->group("Host");
}

// What the colour options were given; an option not given stays empty.
struct ColorTexts {
  std::string config, working, input, output;
  std::array<CLI::Option*, 4> given{};
  bool unpremult = false;
};

void AddColorOptions(CLI::App& command, ColorTexts& texts) {
  const char* group = "Colour (OpenColorIO's names, as oiiotool takes them)";
  texts.given = {
      command.add_option("--colorconfig", texts.config,
                         "the OpenColorIO configuration FILE (default: $OCIO, else OpenImageIO's "
                         "built-in linear, sRGB and Rec709)"),
      command.add_option("--working-space", texts.working,
                         "render in this colour space: each input is converted into it, and the "
                         "result back (default: the input's own, unconverted)"),
      command.add_option("--input-space", texts.input,
                         "the inputs' colour space (default: the one OpenImageIO reports of each "
                         "file, such as Linear for OpenEXR and sRGB for PNG and JPEG)"),
      command.add_option("--output-space", texts.output,
                         "write in this colour space (default: the input's)"),
  };
  for (CLI::Option* option : texts.given) option->group(group)->type_name("NAME");
  texts.given[0]->type_name("FILE");
  command
      .add_flag("--unpremult", texts.unpremult,
                "divide colour by alpha before the conversion and the effect, and multiply it "
                "again after; pixels of alpha 0 keep their colour")
      ->group(group);
}

ColorOptions ParseColor(const ColorTexts& texts) {
  ColorOptions color;
  const std::array<std::pair<const std::string*, std::optional<std::string>*>, 4> fields{{
      {&texts.config, &color.config},
      {&texts.working, &color.workingSpace},
      {&texts.input, &color.inputSpace},
      {&texts.output, &color.outputSpace},
  }};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (texts.given[i]->count() == 0) continue;
    if (fields[i].first->empty())
      throw UsageError(texts.given[i]->get_name() + ": the name is empty");
    *fields[i].second = *fields[i].first;
  }
  color.unpremult = texts.unpremult;
  return color;
}

void AddDepthOption(CLI::App& command, CommonTexts& texts) {
  command.add_option("--depth", texts.depth,
                     "render depth 8, 16 or 32 (float); default: the input's");
}

std::optional<Depth> ParseDepth(const std::string& text) {
  if (text.empty()) return std::nullopt;
  if (text == "8") return Depth::k8;
  if (text == "16") return Depth::k16;
  if (text == "32") return Depth::kFloat;
  throw UsageError("--depth: \"" + text + "\" is not a depth: expected 8, 16 or 32");
}

unsigned ParseThreads(const std::string& text) {
  if (text.empty()) return 0;
  constexpr unsigned kMaxThreads = 1024;
  return static_cast<unsigned>(WholeOption("--threads", text, 1, kMaxThreads));
}

void Finish(SessionOptions& session, const CommonTexts& texts) {
  for (std::size_t i = 0; i < std::size(kControlOptions); ++i)
    if (texts.given[i] != nullptr && texts.given[i]->count() > 0)
      session.controls[kControlOptions[i].name] = texts.controls[i];
  session.threads = ParseThreads(texts.threads);
}

int Run(int argc, char** argv) {
  CLI::App app("Renders images through the Duskara effect library, as the host would.", "duskara");
  app.require_subcommand(1);

  RenderOptions render;
  CommonTexts renderTexts;
  std::string channels;
  std::vector<std::string> files;
  std::string dataType;
  std::string compression;
  std::string quality;
  CLI::App* renderCommand = app.add_subcommand(
      "render", "render an image, a sequence of frames, or many files, through the effect");
  renderCommand
      ->add_option("FILES", files,
                   "INPUT OUTPUT: an image or a pattern such as in.%04d.exr, and where it goes; "
                   "or INPUT... with --output-dir")
      ->required();
  renderCommand->add_option("--frames", render.frames,
                            "frames to render, FIRST-LAST or one frame (default 1)");
  renderCommand
      ->add_option("--output-dir", render.outputDir,
                   "render every INPUT into this folder (made when missing)")
      ->group("Many files");
  renderCommand
      ->add_option("--name", render.name,
                   "output names in --output-dir from {name}, {stem} and {ext} of each input, "
                   "such as {stem}.exr (default {name})")
      ->group("Many files");
  renderCommand
      ->add_flag("--keep-going", render.keepGoing,
                 "render the other files past one that fails, and list the failures at the end")
      ->group("Many files");
  AddDepthOption(*renderCommand, renderTexts);
  renderCommand
      ->add_option("--data-type", dataType,
                   "stored type uint8, uint16, half or float (default: the input's, or --depth's)")
      ->group("Output");
  renderCommand
      ->add_option("--compression", compression,
                   "NAME[:LEVEL], such as zip:9, piz, none or jpeg:90 (default: the input's for "
                   "its own format, else the format's)")
      ->group("Output");
  renderCommand->add_option("--quality", quality, "quality 1 to 100 of lossy compression")
      ->group("Output");
  renderCommand->add_option("--channels", channels, "rgb or rgba (default: as the input)")
      ->group("Output");
  ColorTexts renderColor;
  AddColorOptions(*renderCommand, renderColor);
  AddControlOptions(*renderCommand, renderTexts, true);
  AddHostOptions(*renderCommand, render.session, renderTexts);

  SheetOptions sheet;
  CommonTexts sheetTexts;
  CLI::App* sheetCommand = app.add_subcommand(
      "sheet", "a contact sheet: the input and every tone mode side by side, labelled");
  sheetCommand->add_option("INPUT", sheet.input, "input image")->required();
  sheetCommand->add_option("OUTPUT", sheet.output, "the sheet, such as sheet.png")->required();
  AddDepthOption(*sheetCommand, sheetTexts);
  std::string tileWidth;
  sheetCommand->add_option("--tile-width", tileWidth,
                           "wider images are scaled down to this width (default " +
                               std::to_string(sheet.tileWidth) + ")");
  ColorTexts sheetColor;
  AddColorOptions(*sheetCommand, sheetColor);
  AddControlOptions(*sheetCommand, sheetTexts, false);
  AddHostOptions(*sheetCommand, sheet.session, sheetTexts);

  std::string library;
  CLI::App* infoCommand = app.add_subcommand(
      "info", "what the effect library tells the host: properties, registration, About, controls");
  infoCommand->add_option("LIBRARY", library,
                          "the effect library (default: the one beside this program)");

  SessionOptions controls;
  std::string tones;
  CLI::App* controlsCommand =
      app.add_subcommand("controls", "which colour controls the effect greys out in a tone mode");
  controlsCommand->add_option("--tones", tones, kControlOptions[0].help)->required();
  controlsCommand->add_option("--host-version", controls.hostVersion,
                              "the host's effect interface version");
  controlsCommand->add_option("--library", controls.library, "the effect library");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) return app.exit(error);
    throw UsageError(OneLine(error.what()) + " (see duskara --help)");
  }

  if (*renderCommand) {
    Finish(render.session, renderTexts);
    render.color = ParseColor(renderColor);
    OutputOptions& outputs = render.outputs;
    outputs.depth = ParseDepth(renderTexts.depth);
    if (channels == "rgb")
      outputs.channels = 3;
    else if (channels == "rgba")
      outputs.channels = 4;
    else if (!channels.empty())
      throw UsageError("--channels: \"" + channels + "\" is not rgb or rgba");
    if (!dataType.empty()) {
      outputs.dataType = DataTypeNamed(dataType);
      if (!outputs.dataType)
        throw UsageError("--data-type: \"" + dataType +
                         "\" is not a data type: expected uint8, uint16, half or float");
    }
    if (!compression.empty()) outputs.compression = ParseCompression(compression);
    if (!quality.empty())
      outputs.quality = static_cast<int>(WholeOption("--quality", quality, 1, 100));
    if (render.outputDir.empty()) {
      for (const char* option : {"--name", "--keep-going"})
        if (renderCommand->count(option) > 0)
          throw UsageError(std::string(option) + " is taken with --output-dir only");
      if (files.size() == 1)
        throw UsageError("no OUTPUT for " + files[0] + ": give one, or --output-dir DIR");
      if (files.size() > 2)
        throw UsageError("several inputs need --output-dir DIR for their outputs");
      render.inputs = {files[0]};
      render.output = files[1];
    } else {
      render.inputs = files;
    }
    RunRender(render);
  } else if (*sheetCommand) {
    Finish(sheet.session, sheetTexts);
    sheet.color = ParseColor(sheetColor);
    sheet.depth = ParseDepth(sheetTexts.depth);
    if (!tileWidth.empty())
      sheet.tileWidth = static_cast<int>(WholeOption(
          "--tile-width", tileWidth, SheetOptions::kMinTileWidth, SheetOptions::kMaxTileWidth));
    RunSheet(sheet);
  } else if (*infoCommand) {
    RunInfo(library);
  } else if (*controlsCommand) {
    controls.controls["tones"] = tones;
    RunControls(controls);
  }
  return kExitSuccess;
}

int Fail(const char* message, int code) {
  PrintError(message);
  return code;
}

}  // namespace
}  // namespace duskara::cli

int main(int argc, char** argv) {
  using namespace duskara::cli;
  CatchInterrupts();
  try {
    return Run(argc, argv);
  } catch (const UsageError& error) {
    return Fail(error.what(), kExitUsage);
  } catch (const Interrupted& error) {
    return Fail(error.what(), kExitInterrupted);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory", kExitFailure);
  } catch (const std::exception& error) {
    return Fail(error.what(), kExitFailure);
  } catch (...) {
    return Fail("unexpected failure", kExitFailure);
  }
}
