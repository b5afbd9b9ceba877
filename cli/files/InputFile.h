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
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/files/InputHeader.h"

namespace duskara::cli {

// Stops a reader or writer from (un)premultiplying colour by alpha.
inline constexpr const char* kUnassociatedAlpha = "oiio:UnassociatedAlpha";

// An open file's header, by OpenImageIO's own accessor.
inline const OIIO::ImageSpec& HeaderOf(const OIIO::ImageInput& file) { return file.spec(); }

// ReadHeader and ReadPixels read in a sandboxed decoder process once the
// decoders are started (DecoderProcess.h), else in this one; a BandReader
// reads in this process.

// Reads the first image's header, with the checks of ReadPixels. Throws
// Failure.
InputHeader ReadHeader(const std::string& path);

// A file's first image read a band of rows at a time: the one way the
// tool decodes a file's pixels, whole frames (ReadPixels) and streamed
// renders alike. Throws Failure, with the checks of ReadPixels.
class BandReader {
 public:
  // Opens the file to read at `depth` (the file's own when not given).
  BandReader(const std::string& path, std::optional<Depth> depth);
  ~BandReader();
  BandReader(const BandReader&) = delete;
  BandReader& operator=(const BandReader&) = delete;

  const InputHeader& input() const { return input_; }
  Depth depth() const { return depth_; }
  // The rows the format reads best at once (BandRows); the whole height
  // for tiled images.
  std::int32_t BandHeight() const { return band_; }

  // Decodes rows [first, end), taken in order.
  void Decode(std::int32_t first, std::int32_t end);
  // Puts the rows decoded last into `image`, a buffer of the depth as wide
  // as the file, from its row `at`.
  void Put(hostsim::Image& image, std::int32_t at) const;
  // Shows what the reader read past as warnings.
  void Finish();

 private:
  std::string path_;
  std::string cannot_;
  std::unique_ptr<OIIO::ImageInput> in_;
  InputHeader input_;
  Depth depth_ = Depth::k8;
  std::int32_t band_ = 1;
  std::int32_t rows_ = 0;
  std::vector<std::byte> values_;
};

// Reads the first image of a file into `buffers.source` at `depth` (the
// file's own when not given) and makes `buffers.result` alike. Shows what the
// reader read past as warnings. Throws Failure for a file that is missing or
// unreadable, or whose image cannot be rendered (deep, volume, more than
// four channels, too large).
InputHeader ReadPixels(const std::string& path, std::optional<Depth> depth, FrameBuffers& buffers);

}  // namespace duskara::cli
