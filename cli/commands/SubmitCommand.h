// duskara submit slurm's command line.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/commands/RenderArguments.h"
#include "cli/farm/Slurm.h"

namespace duskara::cli {

// The render a submit command was given, resolved as `render` would take
// it, and the texts every task is given as they were typed. The scheduler's
// choices are left at their defaults. Throws UsageError.
SubmitOptions SubmitOf(const CLI::App& command, const RenderArguments& arguments);

}  // namespace duskara::cli
