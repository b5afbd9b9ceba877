// Image files read into the host's pixel buffers, through OpenImageIO.
//
// Pixel values reach the effect exactly as the file stores them: no colour
// conversion, and alpha is neither associated nor disassociated by the
// reader or the writer (kUnassociatedAlpha, InputHeader.h; ColorManagement.h
// does either when asked); PixelMaps.h maps them onto the host's pixels.
// 8-bit files render at 8-bit, 16-bit ones at 16-bit, every other type at
// float (DataTypes.h); a requested depth converts the file's values with
// OpenImageIO's own conversion first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/files/InputHeader.h"
#include "parts/PartPool.h"

namespace duskara::cli {

// ReadHeader, ReadPixels and OpenBands read in a sandboxed decoder process
// once the decoders are started (DecoderProcess.h), else in this one.

// Reads the first image's header, with the checks of ReadPixels. Throws
// Failure.
InputHeader ReadHeader(const std::string& path);

// A file's first image read a band of rows at a time, for streamed renders
// and whole frames alike. Throws Failure, with the checks of ReadPixels.
class BandReader {
 public:
  virtual ~BandReader() = default;

  virtual const InputHeader& input() const = 0;
  // The depth of the values Put gives.
  virtual Depth depth() const = 0;
  // The rows the format reads best at once (BandRows); the whole height
  // for tiled images.
  virtual std::int32_t BandHeight() const = 0;

  // Decodes rows [first, end), at most BandHeight of them, taken in order.
  virtual void Decode(std::int32_t first, std::int32_t end) = 0;
  // Puts the rows decoded last into `image`, a buffer of the depth as wide
  // as the file, from its row `at`, on the threads of `pool` when given.
  virtual void Put(hostsim::Image& image, std::int32_t at, parts::PartPool* pool) = 0;
  // Shows what the reader read past as warnings; throws Failure when the
  // reader did not end well.
  virtual void Finish() = 0;
};

// Opens the file to read at `depth` (the file's own when not given): in a
// decoder that serves its bands when the decoders are isolated, else in
// this process (OpenBandsHere).
std::unique_ptr<BandReader> OpenBands(const std::string& path, std::optional<Depth> depth);
// The same, always in this process.
std::unique_ptr<BandReader> OpenBandsHere(const std::string& path, std::optional<Depth> depth);

// Reads the first image of a file into `buffers.source` at `depth` (the
// file's own when not given) and makes `buffers.result` alike. Shows what the
// reader read past as warnings. Throws Failure for a file that is missing or
// unreadable, or whose image cannot be rendered (deep, volume, more than
// four channels, too large).
InputHeader ReadPixels(const std::string& path, std::optional<Depth> depth, FrameBuffers& buffers);

}  // namespace duskara::cli
