// OpenEXR files read through OpenEXR itself, header and pixels, for the
// files it reads exactly as OpenImageIO's OpenEXR reader does; any other
// file goes through OpenImageIO.
//
// Read directly: one part of scanlines or of tiles (not deep), channels Y,
// Y A, R G, R G B or R G B A all half or all float, read as float, with no
// subsampling; of a tiled file with levels, the full image; every
// attribute of the header one that OpenImageIO names and types as
// ExrHeader does; every chunk inside the file. A file named other than
// .exr, or not an OpenEXR file, is left alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "cli/files/Decoder.h"
#include "cli/files/Depth.h"

namespace duskara::cli {

// The header as OpenImageIO's reader makes it, when the direct reader takes
// the file. Never throws: a file it cannot read is left to OpenImageIO.
std::optional<InputHeader> ExrHeader(const OpenedInput& input);

// The pixels of a file ExrHeader took, decoded a band of rows at a time.
class ExrPixels {
 public:
  // Nothing when the file is one the direct reader leaves to OpenImageIO,
  // found before any pixel is decoded. Throws Failure.
  static std::unique_ptr<ExrPixels> Open(const OpenedInput& input, const InputHeader& header,
                                         Depth depth);
  ~ExrPixels();
  ExrPixels(const ExrPixels&) = delete;
  ExrPixels& operator=(const ExrPixels&) = delete;

  // The rows best decoded at a time: whole blocks of the file's chunks or
  // rows of tiles, a few megabytes.
  std::int32_t BandHeight() const;
  // Decodes rows [first, end) into `room`, as float values in the order of
  // the header's channels. Throws when the pixels turn out damaged.
  void Decode(std::int32_t first, std::int32_t end, std::byte* room);

 private:
  struct State;
  explicit ExrPixels(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Decodes the pixels of a file ExrHeader took, at `depth`, into `sink` a
// band of rows at a time. Returns false, before anything reaches the sink,
// when the file is one the direct reader leaves to OpenImageIO.
bool DecodeExr(const OpenedInput& input, const InputHeader& header, Depth depth, BandSink& sink);

}  // namespace duskara::cli
