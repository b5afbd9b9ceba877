// What a file read gives the tool: its first image's header, and the
// buffers a worker reads frame after frame into.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/files/Depth.h"
#include "cli/files/Header.h"
#include "hostsim/Image.h"

namespace duskara::cli {

// Stops a reader or writer from (un)premultiplying colour by alpha; a
// header of a file whose alpha is not associated says so by it.
inline constexpr const char* kUnassociatedAlpha = "oiio:UnassociatedAlpha";

// A file's first image as its header describes it.
struct InputHeader {
  Header header;
  std::string format;  // OpenImageIO's format name, such as "openexr"
  Depth depth;         // the depth it renders at unless asked otherwise
  bool alpha = false;
};

// Buffers one worker renders frame after frame with, made anew only when a
// frame's size or depth differs from the one before: a long run neither
// allocates nor faults in frame-sized memory for every frame.
struct FrameBuffers {
  std::optional<hostsim::Image> source;  // the file's pixels
  std::optional<hostsim::Image> result;  // what the effect rendered
  std::vector<std::byte> values;         // file values on their way in and out
  // A streamed render's last band, when it is shorter than the others.
  std::optional<hostsim::Image> lastSource;
  std::optional<hostsim::Image> lastResult;
};

}  // namespace duskara::cli
