// Image files read into the host's pixel buffers, through OpenImageIO.
//
// Pixel values reach the effect exactly as the file stores them: no colour
// conversion, and alpha is neither associated nor disassociated by the
// reader or the writer (kUnassociatedAlpha; ColorManagement.h does either
// when asked); PixelMaps.h maps them onto the
// host's pixels. 8-bit files render at 8-bit, 16-bit ones at 16-bit, every
// other type at float (DataTypes.h); a requested depth converts the file's
// values with OpenImageIO's own conversion first.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/files/Depth.h"
#include "hostsim/Image.h"

namespace duskara::cli {

// Stops a reader or writer from (un)premultiplying colour by alpha.
inline constexpr const char* kUnassociatedAlpha = "oiio:UnassociatedAlpha";

// An open file's header, by OpenImageIO's own accessor.
inline const OIIO::ImageSpec& HeaderOf(const OIIO::ImageInput& file) { return file.spec(); }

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

}  // namespace duskara::cli
