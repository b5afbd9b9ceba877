// duskara render: image files, sequences and batches of files through the
// effect.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/colour/ColorManagement.h"
#include "cli/files/OutputPlan.h"
#include "cli/render/Chunks.h"
#include "cli/render/Frames.h"
#include "cli/render/Session.h"

namespace duskara::cli {

struct RenderOptions {
  // One input (a path, or a pattern with a frame number) and `output`; or,
  // with `outputDir`, any number of input files.
  std::vector<std::string> inputs;
  std::string output;  // likewise a path or a pattern
  std::string frames;  // "A-B" or "A"; empty: frame 1, or none for a still

  std::string outputDir;        // the batch form's folder
  std::string name = "{name}";  // the batch form's output names
  bool keepGoing = false;       // the batch form renders on past a failing file

  // Only this chunk of the frames, or of the batch's files in their order.
  std::optional<ChunkRequest> chunk;
  // Leaves every output that exists as it is: an output appears only once
  // complete, so one that exists is one a render finished.
  bool skipExisting = false;
  // Prints where the time went (base/Stages.h) on stderr after the run.
  bool timings = false;

  OutputOptions outputs;
  ColorOptions color;
  SessionOptions session;
};

// The output name a batch gives an input: `name` with {name} the input's
// file name, {stem} that without its extension and {ext} its extension
// without the dot; "{{" and "}}" are braces. Throws UsageError.
std::string OutputName(const std::string& name, const std::string& input);

// Renders an image or every frame of a sequence, writing all outputs only
// when all frames succeeded; or renders a batch, each output written when
// it is complete. Prints one summary line on stdout, a progress bar on
// stderr when stderr is a terminal. Throws UsageError, Failure or
// Interrupted; a batch with keepGoing prints the files that failed, one
// error line each, and then throws Failure counting them.
void RunRender(const RenderOptions& options);

// Refuses what RunRender would refuse before it renders anything, and
// renders nothing: the patterns, frames and files, the outputs that are
// inputs, the controls against the effect, the output formats. Makes a
// batch's missing output folder. Throws UsageError or Failure.
void CheckRender(const RenderOptions& options);

// Every output the render writes, in the order of its frames or files,
// chunk or not; and where a sequence's are, its frames.
struct RenderOutputs {
  std::vector<std::string> paths;
  std::optional<FrameRange> frames;  // of a sequence; none for a batch
};
// Throws UsageError for options that name no outputs.
RenderOutputs OutputsOf(const RenderOptions& options);

}  // namespace duskara::cli
