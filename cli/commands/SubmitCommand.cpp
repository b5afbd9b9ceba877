// duskara submit slurm.
#include "cli/commands/SubmitCommand.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "cli/base/Errors.h"
#include "cli/base/Numbers.h"
#include "cli/commands/Commands.h"
#include "cli/render/Chunks.h"

namespace duskara::cli {

// Turns the command line of submit slurm into a SubmitOptions for RunSubmitSlurm. SubmitOf carries
// the render in two forms: resolved, for the checks and output paths worked out at submission, and
// as typed, for the command that each task runs. RunSlurm checks the scheduler's options before it
// calls SubmitOf, so a bad one throws before the render is resolved. The parsed values live in one
// SubmitTexts, which the callback keeps alive.
SubmitOptions SubmitOf(const CLI::App& command, const RenderArguments& arguments) {
  SubmitOptions submit;
  submit.render = ResolveRender(command, arguments);
  // These values are matched to the fields of TypedRender by position. Most are strings, so two in
  // the wrong order would still compile and send a value to the tasks under another option's name.
  submit.typed = {arguments.files,
                  arguments.texts.depth,
                  arguments.dataType,
                  arguments.compression,
                  arguments.quality,
                  arguments.channels,
                  arguments.texts.threads,
                  arguments.texts.maxMemory,
                  arguments.texts.readerTimeout,
                  arguments.texts.noIsolation};
  return submit;
}

namespace {

// The numbers stay text until RunSlurm checks their ranges; the other Slurm options go straight
// into slurm.
struct SubmitTexts {
  RenderArguments arguments;
  SlurmOptions slurm;
  std::string maxRunning;
  std::string cpusPerTask;
};

void RunSlurm(const CLI::App& command, const SubmitTexts& texts) {
  SlurmOptions slurm = texts.slurm;
  const std::int64_t chunkSize =
      WholeOption("--chunk-size", texts.arguments.chunkSize, 1, kMaxChunkSize);
  // Left unset, no limit is added to the array; with 4 and chunks 0 to 9 pending, Submit writes
  // --array=0-9%4.
  if (!texts.maxRunning.empty())
    slurm.maxRunning = WholeOption("--max-running", texts.maxRunning, 1, kMaxChunkSize);
  // When set, this also replaces the typed --threads in each task's command, so the render uses as
  // many threads as it has CPUs.
  if (!texts.cpusPerTask.empty())
    slurm.cpusPerTask = WholeOption("--cpus-per-task", texts.cpusPerTask, 1, 1024);
  // The id goes into squeue's --jobs= and is compared with the array's job number, so it must be
  // that number alone: 123 passes, while 123_4, a single task, is refused.
  if (!slurm.waitFor.empty() && slurm.waitFor.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError("--wait-for \"" + slurm.waitFor + "\" is not a job id");
  // The name is in the job-completion file's KEY=VALUE words and in the
  // logs' names: letters, digits, ".", "_" and "-" cannot be taken for
  // either's syntax.
  if (slurm.jobName.empty() ||
      slurm.jobName.find_first_not_of(
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") != std::string::npos)
    throw UsageError("--job-name \"" + slurm.jobName +
                     "\": a job name is letters, digits, \".\", \"_\" and \"-\"");
  for (const std::string& argument : slurm.sbatchArguments) {
    // Without "=", find gives npos and the whole argument is the name: --gres=gpu:1 gives --gres
    // and --exclusive stays as it is. The length check below then refuses a bare -- and also --=x,
    // whose name is only the two dashes.
    const std::string name = argument.substr(0, argument.find('='));
    if (!argument.starts_with("--") || name.size() < 3)
      throw UsageError("--sbatch-arg \"" + argument +
                       "\": give sbatch options as --name=value or --flag, a value in the same "
                       "argument; the job script is the tool's own");
    if (name == "--wrap" || name == "--array")
      throw UsageError("--sbatch-arg \"" + argument + "\": the tool sets " + name +
                       " itself; it runs its own script as a job array");
  }
  SubmitOptions submit = SubmitOf(command, texts.arguments);
  submit.chunkSize = chunkSize;
  // Moved last, since the checks above still read slurm.
  submit.slurm = std::move(slurm);
  RunSubmitSlurm(submit);
}

}  // namespace

void AddSubmitCommand(Commands& commands) {
  auto texts = std::make_shared<SubmitTexts>();
  CLI::App& submit =
      commands.Add("submit", "submit a render to a farm's scheduler, cut into chunks", nullptr);
  // submit has no callback of its own, so a scheduler has to be named after it.
  submit.require_subcommand(1);
  CLI::App& command =
      commands.Add(submit, "slurm",
                   "submit a render as one Slurm job array, whose task I renders chunk I with "
                   "--skip-existing; renders nothing here",
                   [texts](const CLI::App& command) { RunSlurm(command, *texts); });
  AddRenderOptions(command, texts->arguments, false);
  // This looks up an option that AddRenderOptions registers, so it must come after that call.
  // RunSlurm relies on it being required and parses the chunk size without asking whether it was
  // given.
  command.get_option("--chunk-size")->required();
  SlurmOptions& slurm = texts->slurm;
  command.add_option("--partition", slurm.partition, "the partition to run in")->group("Slurm");
  command
      .add_option("--time", slurm.timeLimit, "each task's time limit, as sbatch --time takes it")
      ->group("Slurm");
  command.add_option("--max-running", texts->maxRunning, "at most this many chunks at once")
      ->group("Slurm");
  command
      .add_option("--cpus-per-task", texts->cpusPerTask,
                  "CPUs of each task, and its render's --threads (default: Slurm's, and every "
                  "core of the node)")
      ->group("Slurm");
  command.add_option("--job-name", slurm.jobName, "the job's name (default duskara)")
      ->group("Slurm");
  command
      .add_option("--log-dir", slurm.logDir,
                  "where each task writes its log, NAME-JOB_TASK.log (default: here)")
      ->group("Slurm");
  // TakeAll keeps the values of repeated options in the order given; RunSlurm checks them one by
  // one, and Submit puts them ahead of the tool's own.
  command
      .add_option("--sbatch-arg", slurm.sbatchArguments,
                  "an option for sbatch, --name=value or --flag, passed on as it is; repeat "
                  "for more, such as --sbatch-arg=--exclusive (not --wrap or --array)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group("Slurm");
  command
      .add_flag("--wait", slurm.wait,
                "wait for the job, report every chunk, and exit 0 only when every output exists")
      ->group("Slurm");
  // The render's options are needed here too: Report derives the expected outputs from them, and
  // its chunk numbers match the job's only with the same chunk size.
  command
      .add_option("--wait-for", slurm.waitFor,
                  "submit nothing: wait for the job JOB, submitted before with these options, "
                  "and report as --wait does")
      ->group("Slurm");
}

}  // namespace duskara::cli
