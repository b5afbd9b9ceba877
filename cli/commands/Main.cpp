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
#include "cli/DataTypes.h"
#include "cli/Errors.h"
#include "cli/FatalPaths.h"
#include "cli/InfoCommand.h"
#include "cli/Interrupts.h"
#include "cli/LutCommand.h"
#include "cli/Numbers.h"
#include "cli/PresetControls.h"
#include "cli/PresetsCommand.h"
#include "cli/RenderArguments.h"
#include "cli/RenderCommand.h"
#include "cli/SheetCommand.h"
#include "cli/SubmitCommand.h"
#include "cli/Terminal.h"

namespace duskara::cli {
namespace {

int Run(int argc, char** argv) {
  CLI::App app("Renders images through the Duskara effect library, as the host would.", "duskara");
  app.require_subcommand(1);

  RenderArguments render;
  CLI::App* renderCommand = app.add_subcommand(
      "render", "render an image, a sequence of frames, or many files, through the effect");
  AddRenderOptions(*renderCommand, render, true);

  SubmitOptions submit;
  std::string maxRunning;
  std::string cpusPerTask;
  CLI::App* submitCommand =
      app.add_subcommand("submit", "submit a render to a farm's scheduler, cut into chunks");
  submitCommand->require_subcommand(1);
  CLI::App* slurmCommand = submitCommand->add_subcommand(
      "slurm",
      "submit a render as one Slurm job array, whose task I renders chunk I with "
      "--skip-existing; renders nothing here");
  AddRenderOptions(*slurmCommand, submit.arguments, false);
  slurmCommand->get_option("--chunk-size")->required();
  SlurmOptions& slurm = submit.slurm;
  slurmCommand->add_option("--partition", slurm.partition, "the partition to run in")
      ->group("Slurm");
  slurmCommand
      ->add_option("--time", slurm.timeLimit, "each task's time limit, as sbatch --time takes it")
      ->group("Slurm");
  slurmCommand->add_option("--max-running", maxRunning, "at most this many chunks at once")
      ->group("Slurm");
  slurmCommand
      ->add_option("--cpus-per-task", cpusPerTask,
                   "CPUs of each task, and its render's --threads (default: Slurm's, and every "
                   "core of the node)")
      ->group("Slurm");
  slurmCommand->add_option("--job-name", slurm.jobName, "the job's name (default duskara)")
      ->group("Slurm");
  slurmCommand
      ->add_option("--log-dir", slurm.logDir,
                   "where each task writes its log, NAME-JOB_TASK.log (default: here)")
      ->group("Slurm");
  slurmCommand
      ->add_option("--sbatch-arg", slurm.sbatchArguments,
                   "an argument for sbatch, passed on as it is; repeat for more, such as "
                   "--sbatch-arg=--exclusive")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group("Slurm");
  slurmCommand
      ->add_flag("--wait", slurm.wait,
                 "wait for the job, report every chunk, and exit 0 only when every output exists")
      ->group("Slurm");
  slurmCommand
      ->add_option("--wait-for", slurm.waitFor,
                   "submit nothing: wait for the job JOB, submitted before with these options, "
                   "and report as --wait does")
      ->group("Slurm");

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
  bool sheetPresets = false;
  sheetCommand->add_flag("--presets", sheetPresets,
                         "the input under every preset, in place of the tone modes");
  ColorTexts sheetColor;
  AddColorOptions(*sheetCommand, sheetColor);
  AddControlOptions(*sheetCommand, sheetTexts, false);
  AddHostOptions(*sheetCommand, sheet.session, sheetTexts);

  LutOptions lut;
  CommonTexts lutTexts;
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
  presetsCommand->add_option("--library", presetList.session.library, "the effect library");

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
    RunRender(ResolveRender(*renderCommand, render));
  } else if (*slurmCommand) {
    submit.command = slurmCommand;
    submit.chunkSize = WholeOption("--chunk-size", submit.arguments.chunkSize, 1, kMaxChunkSize);
    if (!maxRunning.empty())
      slurm.maxRunning = WholeOption("--max-running", maxRunning, 1, kMaxChunkSize);
    if (!cpusPerTask.empty())
      slurm.cpusPerTask = WholeOption("--cpus-per-task", cpusPerTask, 1, 1024);
    if (!slurm.waitFor.empty() &&
        slurm.waitFor.find_first_not_of("0123456789") != std::string::npos)
      throw UsageError("--wait-for \"" + slurm.waitFor + "\" is not a job id");
    if (slurm.jobName.empty() || slurm.jobName.find_first_of("%/") != std::string::npos)
      throw UsageError("--job-name \"" + slurm.jobName +
                       "\": a job name names the logs; give one without % or /");
    RunSubmitSlurm(submit);
  } else if (*sheetCommand) {
    Finish(sheet.session, sheetTexts);
    sheet.color = ParseColor(sheetColor);
    sheet.depth = ParseDepth(sheetTexts);
    if (sheetCommand->count("--tile-width") > 0)
      sheet.tileWidth = static_cast<int>(WholeOption(
          "--tile-width", tileWidth, SheetOptions::kMinTileWidth, SheetOptions::kMaxTileWidth));
    if (sheetPresets) {
      if (!sheetTexts.preset.name.empty())
        throw UsageError("--presets shows every preset; --preset NAME shows one in every mode");
      const presets::Library library = LoadPresets(sheetTexts.preset.files);
      for (const auto& entry : library.entries()) sheet.presets.push_back(entry.preset);
    }
    RunSheet(sheet);
  } else if (*lutCommand) {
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
    presetList.files = presetTexts.preset.files;
    if (presetList.save.empty()) {
      bool controls = !presetTexts.preset.name.empty();
      for (const CLI::Option* given : presetTexts.given) controls = controls || Given(given);
      if (controls)
        throw UsageError("control options and --preset are taken with --save NAME only");
    } else {
      Finish(presetList.session, presetTexts);
    }
    RunPresets(presetList);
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
  HandleFatalPaths();
  CatchInterrupts();
  const int code = [&] {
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
  EndingNormally();
  return code;
}
