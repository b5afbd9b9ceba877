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
#include "cli/FatalPaths.h"
#include "cli/InfoCommand.h"
#include "cli/LutCommand.h"
#include "cli/Numbers.h"
#include "cli/PresetControls.h"
#include "cli/PresetsCommand.h"
#include "cli/RenderCommand.h"
#include "cli/SheetCommand.h"

namespace duskara::cli {
namespace {

// Control values as typed, one per entry of kControlOptions.
using ControlTexts = std::array<std::string, std::size(kControlOptions)>;

// What a command's options were given, before it is checked.
struct CommonTexts {
  // CLI11 keeps references to these strings and fills them during the parse, so the object must
  // stay where it is from the Add functions until the parse is over.
  ControlTexts controls;
  // Runs parallel to `controls`. A slot stays null when the command does not offer that option,
  // and Given reads null as not given.
  std::array<CLI::Option*, std::size(kControlOptions)> given{};
  std::string depth;
  std::string threads;
  // Null for a command without the option: lut and presets take no --depth, and presets takes no
  // --threads. ParseDepth and ParseThreads then return their defaults.
  CLI::Option* depthOption = nullptr;
  CLI::Option* threadsOption = nullptr;
  PresetRequest preset;
};

// True when the option was on the command line, with any value: an empty
// one ("") is refused as malformed, not taken as the option left out.
bool Given(const CLI::Option* option) { return option != nullptr && option->count() > 0; }

// Binds straight to the request; nothing is looked up here. The request is resolved after the
// parse, by ChoosePreset in Finish or, for the files alone, by the sheet and presets branches of
// Run.
void AddPresetOptions(CLI::App& command, PresetRequest& preset) {
  command
      .add_option("--preset", preset.name,
                  "a named look (duskara presets lists them); the control options given beside "
                  "it override its values")
      ->group("Controls (default: the effect's own)");
  // An option bound to a vector would otherwise go on taking the words after it, such as an input
  // of render. Limited to one value per use, it collects several files only by being repeated.
  command
      .add_option("--preset-file", preset.files,
                  "a presets file, read after the built-in presets and the user's; may be "
                  "given more than once")
      ->allow_extra_args(false)
      ->group("Controls (default: the effect's own)");
}

// Option i writes to controls[i] and is remembered in given[i]; Finish relies on that shared index
// to pair a text with its control's name. The values stay unparsed here, keyframes included.
void AddControlOptions(CLI::App& command, CommonTexts& texts, bool withTones) {
  for (std::size_t i = 0; i < std::size(kControlOptions); ++i) {
    const ControlOption& option = kControlOptions[i];
    // The slot of a skipped popup keeps its null pointer and empty text, so Finish passes over it.
    if (!withTones && option.kind == kControlKindPopup) continue;
    texts.given[i] =
        command
            .add_option(std::string("--") + option.name, texts.controls[i],
                        std::string(option.help) + "; keyframes as VALUE@FRAME,VALUE@FRAME")
            ->group("Controls (default: the effect's own)");
  }
  AddPresetOptions(command, texts.preset);
}

// The version, the planned flag and the library path go directly into the session. Only the thread
// count is held back as text, for ParseThreads to check.
void AddHostOptions(CLI::App& command, SessionOptions& session, CommonTexts& texts) {
  // A default-made settings object, used only to quote its version in the help text, so the help
  // follows the default if that changes.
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
  texts.threadsOption =
      command
          .add_option("--threads", texts.threads, "threads to render with (default: one per core)")
          ->group("Host");
  command
      .add_option("--library", session.library,
                  "the effect library (default: the one beside this program)")
      ->group("Host");
}

// What the colour options were given; an option not given stays empty.
struct ColorTexts {
  std::string config, working, input, output;
  // Holds the options in the order config, working, input, output. ParseColor matches them to
  // their fields by position.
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
  // Replaces the NAME that the loop has just set, since the configuration is a file. This relies
  // on --colorconfig being the first of the four.
  texts.given[0]->type_name("FILE");
  command
      .add_flag("--unpremult", texts.unpremult,
                "divide colour by alpha before the conversion and the effect, and multiply it "
                "again after; pixels of alpha 0 keep their colour")
      ->group(group);
}

// Copies only the names that were given, so the optionals of the others stay empty.
// AddColorOptions must have run on `texts` first, because the option pointers are used without a
// null test.
ColorOptions ParseColor(const ColorTexts& texts) {
  ColorOptions color;
  // Must list the fields in the same order as `given`, or a name would end up in the wrong setting
  // without any error.
  const std::array<std::pair<const std::string*, std::optional<std::string>*>, 4> fields{{
      {&texts.config, &color.config},
      {&texts.working, &color.workingSpace},
      {&texts.input, &color.inputSpace},
      {&texts.output, &color.outputSpace},
  }};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (texts.given[i]->count() == 0) continue;
    // An option given as "" is a mistake to report, such as a shell variable that expanded to
    // nothing, and not the same as leaving the option out.
    if (fields[i].first->empty())
      throw UsageError(texts.given[i]->get_name() + ": the name is empty");
    *fields[i].second = *fields[i].first;
  }
  color.unpremult = texts.unpremult;
  return color;
}

void AddDepthOption(CLI::App& command, CommonTexts& texts) {
  texts.depthOption = command.add_option("--depth", texts.depth,
                                         "render depth 8, 16 or 32 (float); default: the input's");
}

// An empty result means that the depth follows the input. The text must match exactly, so "08" is
// refused just as "24" is.
std::optional<Depth> ParseDepth(const CommonTexts& texts) {
  if (!Given(texts.depthOption)) return std::nullopt;
  const std::string& text = texts.depth;
  if (text == "8") return Depth::k8;
  if (text == "16") return Depth::k16;
  if (text == "32") return Depth::kFloat;
  throw UsageError("--depth: \"" + text + "\" is not a depth: expected 8, 16 or 32");
}

// Returns 0 when the option is absent, which stands for the default. A typed 0 lies outside the
// range handed to WholeOption, so the two cannot be confused.
unsigned ParseThreads(const CommonTexts& texts) {
  if (!Given(texts.threadsOption)) return 0;
  constexpr unsigned kMaxThreads = 1024;
  return static_cast<unsigned>(WholeOption("--threads", texts.threads, 1, kMaxThreads));
}

// Turns the common texts into session settings, and so must run after the parse. Only the controls
// that were given enter the map, which is how a preset's or the effect's own value can stand for
// the rest. A command that has no --threads gets 0 here.
void Finish(SessionOptions& session, const CommonTexts& texts) {
  for (std::size_t i = 0; i < std::size(kControlOptions); ++i)
    if (Given(texts.given[i])) session.controls[kControlOptions[i].name] = texts.controls[i];
  session.threads = ParseThreads(texts);
  session.preset = ChoosePreset(texts.preset);
}

// Declares every subcommand with its storage, parses once, then runs the branch of the one that
// was chosen. All bound variables are locals of the whole function because the parse writes to
// them long after they are declared. Numbers are bound as strings and converted in the branches,
// so a malformed one is reported as a UsageError in this program's own words. Commands report
// failure by throwing.
int Run(int argc, char** argv) {
  CLI::App app("Renders images through the Duskara effect library, as the host would.", "duskara");
  // Exactly one subcommand is required, so the chain of branches after the parse always finds one
  // to run.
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
  // Takes all the words as one list, because whether the last one is an output depends on
  // --output-dir, which may come later on the command line. The render branch splits the list
  // after the parse.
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
  // Reads the default from the options object itself, before any value given can replace it.
  sheetCommand->add_option("--tile-width", tileWidth,
                           "wider images are scaled down to this width (default " +
                               std::to_string(sheet.tileWidth) + ")");
  bool sheetPresets = false;
  sheetCommand->add_flag("--presets", sheetPresets,
                         "the input under every preset, in place of the tone modes");
  ColorTexts sheetColor;
  AddColorOptions(*sheetCommand, sheetColor);
  // No --tones here: the sheet goes through the tone modes by itself, so a single one has nothing
  // to choose.
  AddControlOptions(*sheetCommand, sheetTexts, false);
  AddHostOptions(*sheetCommand, sheet.session, sheetTexts);

  LutOptions lut;
  CommonTexts lutTexts;
  // These stay text, apart from the optionals in LutOptions, so that RunLut can tell a given value
  // from a default. That is how it refuses --size for an image even when 65, the default, was
  // typed.
  std::string lutSize;
  std::string lutLevel;
  std::string lutFrame;
  CLI::App* lutCommand = app.add_subcommand(
      "lut", "the look as a LUT file for other programs: a .cube, or a Hald CLUT image");
  lutCommand
      ->add_option("OUTPUT", lut.output,
                   "look.cube, or a Hald CLUT image such as look.png or look.tif")
      ->required();
  lutCommand->add_option("--size", lutSize,
                         "points a side of a .cube, " + std::to_string(LutOptions::kMinSize) +
                             " to " + std::to_string(LutOptions::kMaxSize) + " (default " +
                             std::to_string(LutOptions::kDefaultSize) + ")");
  lutCommand->add_option("--level", lutLevel,
                         "level L of a Hald CLUT, " + std::to_string(LutOptions::kMinLevel) +
                             " to " + std::to_string(LutOptions::kMaxLevel) +
                             ": L*L points a side (default " +
                             std::to_string(LutOptions::kDefaultLevel) + ")");
  lutCommand->add_option("--frame", lutFrame, "the look at this frame, for keyframed controls");
  std::string lutDomain;
  lutCommand
      ->add_option("--domain", lutDomain,
                   "the input values a .cube's lattice spans, such as 0,4 for a linear input's "
                   "values above 1 (default 0,1; values outside are clamped)")
      ->type_name("MIN,MAX");
  ColorTexts lutColor;
  AddColorOptions(*lutCommand, lutColor);
  // A LUT reads no file, and sees no alpha: --unpremult is refused, unlisted.
  lutCommand->get_option("--input-space")
      ->description(
          "the colour space of the values the LUT will be applied to; "
          "--working-space and --output-space need it");
  lutCommand->get_option("--unpremult")->group("");
  AddControlOptions(*lutCommand, lutTexts, true);
  AddHostOptions(*lutCommand, lut.session, lutTexts);

  PresetsOptions presetList;
  CommonTexts presetTexts;
  CLI::App* presetsCommand = app.add_subcommand(
      "presets", "the presets and where each comes from; --save NAME keeps a look among them");
  presetsCommand->add_option(
      "--save", presetList.save,
      "save the look the control options give (over --preset's, else the effect's defaults) "
      "as NAME in the user's presets file");
  AddControlOptions(*presetsCommand, presetTexts, true);
  // Added by hand because this command does not call AddHostOptions: it offers no host version,
  // --planned or --threads.
  presetsCommand->add_option("--library", presetList.session.library, "the effect library");

  std::string library;
  CLI::App* infoCommand = app.add_subcommand(
      "info", "what the effect library tells the host: properties, registration, About, controls");
  infoCommand->add_option("LIBRARY", library,
                          "the effect library (default: the one beside this program)");

  // The controls command fills a session directly and does not go through CommonTexts and Finish,
  // since the tone mode is the only control it takes.
  SessionOptions controls;
  std::string tones;
  CLI::App* controlsCommand =
      app.add_subcommand("controls", "which colour controls the effect greys out in a tone mode");
  // Borrows the help text of the first entry of kControlOptions, so that entry has to remain the
  // tones control.
  controlsCommand->add_option("--tones", tones, kControlOptions[0].help)->required();
  controlsCommand->add_option("--host-version", controls.hostVersion,
                              "the host's effect interface version");
  controlsCommand->add_option("--library", controls.library, "the effect library");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 also reports a request for help by throwing, with exit code 0. Then app.exit prints
    // the help and gives the code to return; anything else is a real mistake and joins the usage
    // errors that main handles.
    if (error.get_exit_code() == 0) return app.exit(error);
    throw UsageError(OneLine(error.what()) + " (see duskara --help)");
  }

  // A subcommand converts to true when it was the one on the command line. Each branch checks its
  // remaining texts before it starts the command's work.
  if (*renderCommand) {
    Finish(render.session, renderTexts);
    render.color = ParseColor(renderColor);
    OutputOptions& outputs = render.outputs;
    outputs.depth = ParseDepth(renderTexts);
    const auto given = [&](const char* option) { return renderCommand->count(option) > 0; };
    // Without the option the text is empty, no case matches and the channels stay unset, so they
    // follow the input. An option given as "" also matches neither name, but it was counted and is
    // refused.
    if (channels == "rgb")
      outputs.channels = 3;
    else if (channels == "rgba")
      outputs.channels = 4;
    else if (given("--channels"))
      throw UsageError("--channels: \"" + channels + "\" is not rgb or rgba");
    if (given("--data-type")) {
      // The result is empty for an unknown name, and is tested before the run starts.
      outputs.dataType = DataTypeNamed(dataType);
      if (!outputs.dataType)
        throw UsageError("--data-type: \"" + dataType +
                         "\" is not a data type: expected uint8, uint16, half or float");
    }
    if (given("--compression")) outputs.compression = ParseCompression(compression);
    if (given("--quality"))
      outputs.quality = static_cast<int>(WholeOption("--quality", quality, 1, 100));
    // Without a folder the list must be one input and one output. It holds at least one entry,
    // because FILES is required.
    if (render.outputDir.empty()) {
      // These two mean something only for many files, so they are refused here and not silently
      // ignored.
      for (const char* option : {"--name", "--keep-going"})
        if (renderCommand->count(option) > 0)
          throw UsageError(std::string(option) + " is taken with --output-dir only");
      if (files.size() == 1)
        throw UsageError("no OUTPUT for " + files[0] + ": give one, or --output-dir DIR");
      if (files.size() > 2)
        throw UsageError("several inputs need --output-dir DIR for their outputs");
      // Only a list of two gets this far. Either name may be a pattern that stands for many
      // frames.
      render.inputs = {files[0]};
      render.output = files[1];
    } else {
      // With a folder every word is an input, the last one included.
      render.inputs = files;
    }
    RunRender(render);
  } else if (*sheetCommand) {
    Finish(sheet.session, sheetTexts);
    sheet.color = ParseColor(sheetColor);
    sheet.depth = ParseDepth(sheetTexts);
    // When the option is absent, the default already held in `sheet` stands.
    if (sheetCommand->count("--tile-width") > 0)
      sheet.tileWidth = static_cast<int>(WholeOption(
          "--tile-width", tileWidth, SheetOptions::kMinTileWidth, SheetOptions::kMaxTileWidth));
    if (sheetPresets) {
      // The two options contradict each other: one puts presets in the tiles, the other applies
      // one preset to all of them. --preset-file remains allowed, since its files add to the
      // presets shown.
      if (!sheetTexts.preset.name.empty())
        throw UsageError("--presets shows every preset; --preset NAME shows one in every mode");
      const presets::Library library = LoadPresets(sheetTexts.preset.files);
      // Tiles follow the order of the library's entries.
      for (const auto& entry : library.entries()) sheet.presets.push_back(entry.preset);
    }
    RunSheet(sheet);
  } else if (*lutCommand) {
    // Asks by name whether the option was given, since no pointer to it was kept. A cast to int
    // loses nothing within the limits passed along.
    if (lutCommand->count("--size") > 0)
      lut.size = static_cast<int>(
          WholeOption("--size", lutSize, LutOptions::kMinSize, LutOptions::kMaxSize));
    if (lutCommand->count("--level") > 0)
      lut.level = static_cast<int>(
          WholeOption("--level", lutLevel, LutOptions::kMinLevel, LutOptions::kMaxLevel));
    if (lutCommand->count("--frame") > 0) lut.frame = ParseFrame("--frame", lutFrame);
    if (lutCommand->count("--domain") > 0) lut.domain = ParseDomain(lutDomain);
    lut.color = ParseColor(lutColor);
    Finish(lut.session, lutTexts);
    RunLut(lut);
  } else if (*presetsCommand) {
    // Set for listing and saving alike, so files named with --preset-file count in both.
    presetList.files = presetTexts.preset.files;
    if (presetList.save.empty()) {
      // Hides the SessionOptions of the same name declared above for the controls command. It
      // becomes true if --preset or any control option was given, as a plain listing has no use
      // for them.
      bool controls = !presetTexts.preset.name.empty();
      for (const CLI::Option* given : presetTexts.given) controls = controls || Given(given);
      if (controls)
        throw UsageError("control options and --preset are taken with --save NAME only");
    } else {
      // Needed only when saving, as the look to save comes from the control options and the chosen
      // preset.
      Finish(presetList.session, presetTexts);
    }
    RunPresets(presetList);
  } else if (*infoCommand) {
    RunInfo(library);
  } else if (*controlsCommand) {
    // Uses the option's bare name as the key, without dashes, just as Finish does.
    controls.controls["tones"] = tones;
    RunControls(controls);
  }
  return kExitSuccess;
}

// Hands the code back after printing, so that each handler in main is a single return.
int Fail(const char* message, int code) {
  PrintError(message);
  return code;
}

}  // namespace
}  // namespace duskara::cli

int main(int argc, char** argv) {
  using namespace duskara::cli;
  // Both calls come before Run, so they are in effect before the command line is read and any work
  // begins.
  HandleFatalPaths();
  CatchInterrupts();
  // The lambda turns every outcome into a code, which leaves one way out of main for success and
  // failure.
  const int code = [&] {
    // The order of the handlers matters: std::bad_alloc is a std::exception, so the general
    // handler would take it if it stood first. The last one catches thrown values that are not
    // derived from std::exception.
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
  }();
  // Reached after a caught failure as well as after success, because the lambda lets no exception
  // through.
  EndingNormally();
  return code;
}
