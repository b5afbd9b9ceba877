// An output as it will be written, planned before anything is rendered,
// and the probe that proves its format can hold it.
//
// An output keeps what its input had unless an option says otherwise: its
// metadata (Metadata.h), its stored data type, and its compression when the
// output's format is the input's. The render's result is converted to the
// stored type once, by OpenImageIO's conversion.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/files/Compression.h"
#include "cli/files/Depth.h"
#include "cli/files/ImageLibrary.h"
#include "cli/files/InputFile.h"

namespace duskara::cli {

// What the command line says about outputs.
struct OutputOptions {
  std::optional<Depth> depth;  // the render depth
  std::optional<ValueType> dataType;
  std::optional<int> channels;  // 3 or 4
  std::optional<CompressionRequest> compression;
  std::optional<int> quality;
};

// An output as it will be written.
struct OutputPlan {
  Header header;       // geometry, stored type, channels, metadata, compression
  std::string format;  // OpenImageIO's format name of the output
  Depth depth;         // the render depth
};

// The plan for rendering `input` into `output`. Throws UsageError for a
// compression or quality the output's format does not take or an output
// name of no known format.
OutputPlan PlanOutput(const InputHeader& input, const std::string& output,
                      const OutputOptions& options);

// A plan of no input's: `channels` of `type`, nothing kept. Throws
// UsageError for a name of no known format.
OutputPlan PlainPlan(const std::string& output, ValueType type, int channels);

// A one-pixel header with what decides whether a format can hold a plan.
Header ProbeHeader(const OutputPlan& plan);
// The image library's writer of the format `output`'s extension names.
// Throws UsageError when no format is known by it.
std::unique_ptr<LibraryWriter> WriterFor(const std::string& output);
// What CheckWritable checks; plans alike in it need one check.
std::string WritableKey(const OutputPlan& plan);

}  // namespace duskara::cli
