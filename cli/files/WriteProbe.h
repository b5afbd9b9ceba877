// The probe written beside an output before any render, which finds a
// format that cannot hold the plan, or a folder that cannot be written,
// before the work is spent.
#pragma once

#include <memory>
#include <string>

#include "cli/files/OutputPlan.h"

namespace duskara::cli {

// Checks that `output`'s format can hold the plan's stored type and
// channels (and, when asked for, its compression) by writing a one-pixel
// probe beside it. Throws UsageError naming the format and what it cannot
// hold, Failure when the folder cannot be written. The probe is flushed to
// the disk too, which finds a folder whose flushes fail; with `flushLater`
// that is left to the caller, off the way of the render: the probe, written
// and checked, is handed over there as a pending file that syncs later,
// whose Sync throws that Failure.
class PendingFile;
void CheckWritable(const std::string& output, const OutputPlan& plan,
                   const OutputOptions& options = {},
                   std::unique_ptr<PendingFile>* flushLater = nullptr);

}  // namespace duskara::cli
