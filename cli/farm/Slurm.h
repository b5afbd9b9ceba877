// duskara submit slurm: a render cut into chunks and submitted to Slurm as
// one job array, whose task I renders chunk I with --skip-existing. Nothing
// is rendered here: the render is checked as `render` would check it, and
// every task gets a command of absolute paths and explicit values, so that
// no node's own settings or working folder change what it renders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/render/Render.h"

namespace duskara::cli {

// The scheduler's choices.
struct SlurmOptions {
  std::string partition;                    // empty: the cluster's default
  std::string timeLimit;                    // sbatch --time; empty: the partition's
  std::optional<std::int64_t> maxRunning;   // tasks at once; none: as many as fit
  std::optional<std::int64_t> cpusPerTask;  // also each task's --threads
  std::string jobName = "duskara";
  std::string logDir;                        // empty: the current folder
  std::vector<std::string> sbatchArguments;  // passed on as they are
  bool wait = false;                         // wait for the job and report
  std::string waitFor;                       // a job submitted before: submit nothing, wait for it
};

// The render's options as typed, where a task must be given the same text
// rather than the value the render resolved.
struct TypedRender {
  std::vector<std::string> files;
  std::string depth, dataType, compression, quality, channels, threads;
  std::string maxMemory, readerTimeout;
  bool noIsolation = false;
};

struct SubmitOptions {
  RenderOptions render;  // as the render command would take them
  TypedRender typed;
  std::int64_t chunkSize = 1;
  SlurmOptions slurm;
};

// The command of every task but its chunk index: this executable, `render`
// and the render's options, paths made absolute, the effect library and the
// host version always named; --chunk-size and --skip-existing. Throws
// UsageError.
std::vector<std::string> TaskCommand(const SubmitOptions& options);

// Checks the render, submits the chunks whose outputs are not all there
// (as --array=0-3,5,7-9), prints the job id and, with `wait` or `waitFor`,
// waits and reports every chunk; throws Failure when outputs are missing at
// the end.
void RunSubmitSlurm(const SubmitOptions& options);

}  // namespace duskara::cli
