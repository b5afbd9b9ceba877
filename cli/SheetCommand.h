// duskara sheet: the input and the input in every tone mode side by side,
// labelled, as one 8-bit image.
#pragma once

#include <optional>
#include <string>

#include "cli/Depth.h"
#include "cli/Session.h"

namespace duskara::cli {

struct SheetOptions {
  std::string input;
  std::string output;
  std::optional<Depth> depth;
  int tileWidth = 320;     // tiles wider than this are scaled down to it
  SessionOptions session;  // every control but Tones, which the sheet goes through
};

// Throws UsageError, Failure or Interrupted.
void RunSheet(const SheetOptions& options);

}  // namespace duskara::cli
