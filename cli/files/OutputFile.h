// The render written into its output's hidden file as planned, every write
// checked (CheckedFile.h); the file takes its name when its PendingFile is
// committed.
#pragma once

#include <cstddef>
#include <vector>

#include "cli/files/OutputPlan.h"
#include "hostsim/Image.h"

namespace duskara::cli {

class PendingFile;

// Writes `image` into the pending file as the plan says; `values` is
// scratch. Throws Failure.
void WriteImage(const PendingFile& file, const hostsim::Image& image, const OutputPlan& plan,
                std::vector<std::byte>& values);

}  // namespace duskara::cli
