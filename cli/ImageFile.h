// Image files in and out of the host's pixel buffers, through OpenImageIO.
//
// Pixel values reach the effect exactly as the file stores them: no colour
// conversion, and alpha is neither associated nor disassociated by the
// reader or the writer (ColorManagement.h does either when asked). Files are RGBA, the host's pixels ARGB; grey images
// become R = G = B; an image without alpha gets full alpha. 8-bit files
// render at 8-bit, 16-bit ones at 16-bit (mapped as in Depth.h), every other
// type (half, float, other integers) at float; a requested depth converts
// the file's values with OpenImageIO's own conversion first.
//
// An output keeps what its input had unless an option says otherwise: its
// metadata (all but what the render changes: channels, data type, the
// writing software), its stored data type, and its compression when the
// output's format is the input's. The render's result is converted to the
// stored type once, by OpenImageIO's conversion.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Compression.h"
#include "cli/Depth.h"
#include "hostsim/Image.h"

namespace duskara::cli {

class PendingFile;

// An open file's header, by OpenImageIO's own accessor.
inline const OIIO::ImageSpec& HeaderOf(const OIIO::ImageInput& file) { return file.spec(); }
inline const OIIO::ImageSpec& HeaderOf(const OIIO::ImageOutput& file) { return file.spec(); }

// A file's first image as its header describes it.
struct InputHeader {
  OIIO::ImageSpec header;
  std::string format;  // OpenImageIO's format name, such as "openexr"
  Depth depth;         // the depth it renders at unless asked otherwise
  bool alpha = false;
};

// Reads the first image's header, with the checks of ReadPixels. Throws
// Failure.
InputHeader ReadHeader(const std::string& path);

// The type a depth's values have in files: uint8, uint16 (mapped as in
// Depth.h) or float.
OIIO::TypeDesc FileTypeOf(Depth depth);

// The stored types --data-type offers, by name ("uint8", "uint16", "half",
// "float"); nothing for another name.
std::optional<OIIO::TypeDesc> DataTypeNamed(const std::string& name);
// A stored type's name as the tool shows it: "8-bit", "16-bit", "half",
// "float", or OpenImageIO's name of another.
std::string DataTypeName(OIIO::TypeDesc type);

// What the command line says about outputs.
struct OutputOptions {
  std::optional<Depth> depth;  // the render depth
  std::optional<OIIO::TypeDesc> dataType;
  std::optional<int> channels;  // 3 or 4
  std::optional<CompressionRequest> compression;
  std::optional<int> quality;
};

// An output as it will be written.
struct OutputPlan {
  OIIO::ImageSpec header;  // geometry, stored type, channels, metadata, compression
  std::string format;      // OpenImageIO's format name of the output
  Depth depth;             // the render depth
};

// The plan for rendering `input` into `output`. Throws UsageError for a
// compression or quality the output's format does not take or an output
// name of no known format.
OutputPlan PlanOutput(const InputHeader& input, const std::string& output,
                      const OutputOptions& options);

// A plan of no input's: `channels` of `type`, nothing kept. Throws
// UsageError for a name of no known format.
OutputPlan PlainPlan(const std::string& output, OIIO::TypeDesc type, int channels);

// Checks that `output`'s format can hold the plan's stored type and
// channels (and, when asked for, its compression) by writing a one-pixel
// probe beside it. Throws UsageError naming the format and what it cannot
// hold, Failure when the folder cannot be written.
void CheckWritable(const std::string& output, const OutputPlan& plan,
                   const OutputOptions& options = {});
// What CheckWritable checks; plans alike in it need one check.
std::string WritableKey(const OutputPlan& plan);

// Buffers one worker renders frame after frame with, made anew only when a
// frame's size or depth differs from the one before: a long run neither
// allocates nor faults in frame-sized memory for every frame.
struct FrameBuffers {
  std::optional<hostsim::Image> source;  // the file's pixels
  std::optional<hostsim::Image> result;  // what the effect rendered
  std::vector<std::byte> values;         // file values on their way in and out
};

// Reads the first image of a file into `buffers.source` at `depth` (the
// file's own when not given) and makes `buffers.result` alike. Shows what the
// reader read past as warnings. Throws Failure for a file that is missing or
// unreadable, or whose image cannot be rendered (deep, volume, more than
// four channels, too large).
InputHeader ReadPixels(const std::string& path, std::optional<Depth> depth, FrameBuffers& buffers);

// Writes `image` into the pending file as the plan says; `values` is
// scratch. Throws Failure.
void WriteImage(const PendingFile& file, const hostsim::Image& image, const OutputPlan& plan,
                std::vector<std::byte>& values);

// A host buffer of any depth as normalised float RGBA (8-bit / 255, 16-bit
// / 32768), for pictures made from renders.
std::vector<float> NormalisedRgba(const hostsim::Image& image);

}  // namespace duskara::cli
