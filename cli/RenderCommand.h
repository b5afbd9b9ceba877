// duskara render: image files and sequences through the effect.
#pragma once

#include <string>
#include <vector>

#include "cli/ImageFile.h"
#include "cli/Session.h"

namespace duskara::cli {

struct RenderOptions {
  std::string input;   // a path, or a pattern with a frame number
  std::string output;  // likewise
  std::string frames;  // "A-B" or "A"; empty: frame 1, or none for a still
  OutputOptions outputs;
  SessionOptions session;
};

// Renders every frame, writing all outputs only when all frames succeeded.
// Prints one summary line on stdout, a progress bar on stderr when stderr
// is a terminal. Throws UsageError, Failure or Interrupted.
void RunRender(const RenderOptions& options);

}  // namespace duskara::cli
