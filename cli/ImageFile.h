// Image files in and out of the host's pixel buffers, through OpenImageIO.
//
// Pixel values reach the effect exactly as the file stores them: no colour
// conversion, and alpha is neither associated nor disassociated by the
// reader or the writer. Files are RGBA, the host's pixels ARGB; grey images
// become R = G = B; an image without alpha gets full alpha. 8-bit files
// render at 8-bit, 16-bit ones at 16-bit (mapped as in Depth.h), every other
// type (half, float, other integers) at float; a requested depth converts
// the file's values with OpenImageIO's own conversion first.
#pragma once

#include <OpenImageIO/imageio.h>

#include <memory>
#include <optional>
#include <string>

#include "cli/Depth.h"
#include "hostsim/Image.h"

namespace duskara::cli {

class PendingFile;

// An open file's header, by OpenImageIO's own accessor.
inline const OIIO::ImageSpec& HeaderOf(const OIIO::ImageInput& file) { return file.spec(); }
inline const OIIO::ImageSpec& HeaderOf(const OIIO::ImageOutput& file) { return file.spec(); }

struct LoadedImage {
  hostsim::Image pixels;
  Depth depth;           // the render depth, which is the buffer's
  int fileChannels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
  bool alpha = false;
  OIIO::ImageSpec header;  // the file's, so the output can keep its geometry and tags
};

// What the tool needs to know of a file before it renders it.
struct ImageInfo {
  Depth depth;  // the depth it renders at unless asked otherwise
  bool alpha;
  int width;
  int height;
};
// Reads the first image's header, with the checks of ReadImage.
ImageInfo ReadImageInfo(const std::string& path);

// Reads the first image of a file. Throws Failure for a file that is missing
// or unreadable, or whose image cannot be rendered (deep, volume, more than
// four channels, too large).
LoadedImage ReadImage(const std::string& path, std::optional<Depth> depth);

// The channels an output keeps by default: RGBA when the input had alpha,
// else RGB (grey inputs come out as colour, which is what the effect makes).
int OutputChannels(const LoadedImage& image);

// Checks that a file of `path`'s format can hold pixels of `depth` with
// `channels` channels, by writing a one-pixel probe beside it. Throws
// UsageError naming the format and what it cannot hold, Failure when the
// folder cannot be written.
void CheckWritable(const std::string& path, Depth depth, int channels);

// Writes the buffer's pixels into the pending file: `channels` 3 or 4, the
// file type of the buffer's depth (16-bit as in Depth.h, float as 32-bit
// float), geometry and colour tags taken from `like`. Throws Failure.
void WriteImage(const PendingFile& file, const hostsim::Image& image, int channels,
                const OIIO::ImageSpec& like);

// A host buffer of any depth as normalised float RGBA (8-bit / 255, 16-bit
// / 32768), for pictures made from renders.
std::vector<float> NormalisedRgba(const hostsim::Image& image);

}  // namespace duskara::cli
