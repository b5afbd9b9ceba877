// PNG read through libpng itself, header and pixels, for the files whose
// header it makes exactly as OpenImageIO's PNG reader does; any other PNG
// goes through OpenImageIO.
//
// Read directly, from files named .png: 8-bit and 16-bit grey, grey and alpha, RGB and RGBA, and
// palettes, 1-, 2- and 4-bit grey and transparency chunks as libpng
// expands them, not interlaced, read at the file's own depth, with the
// colour space (sRGB or gamma), ICC profile (IccProfile.h), time, text,
// resolution, pixel aspect and offset OpenImageIO's reader takes from
// them. Left to OpenImageIO: interlaced files (its reader holds them
// whole), profiles damaged past what is known of their reading, Exif and
// XMP blocks, chunks it might read that this reader does not know, and
// any file whose header libpng refuses (so that the message is the one
// the tool gave before).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "cli/files/Decoder.h"
#include "cli/files/Depth.h"

namespace duskara::cli {

// The header of a PNG the direct reader takes, nothing for a file it
// leaves to OpenImageIO.
std::optional<InputHeader> DecodePngHeader(const OpenedInput& input);

// The pixels of a PNG the direct reader takes, at `depth` (the file's own
// when not given), into `sink` in bands; nothing, before anything reached
// the sink, for a file it leaves to OpenImageIO. Throws Failure for pixels
// that cannot be read.
std::optional<InputHeader> DecodePng(const OpenedInput& input, std::optional<Depth> depth,
                                     BandSink& sink);

// A PNG the direct reader takes, its rows read in order.
class PngRows {
 public:
  // Nothing when the direct reader leaves the file to OpenImageIO, or its
  // values are wanted at another `depth` than the file's. Throws Failure.
  static std::unique_ptr<PngRows> Open(const OpenedInput& input, std::optional<Depth> depth);
  ~PngRows();
  PngRows(const PngRows&) = delete;
  PngRows& operator=(const PngRows&) = delete;

  const InputHeader& input() const;
  std::size_t rowBytes() const;
  // The next `count` rows into `into`. Throws Failure.
  void Read(std::byte* into, std::int32_t count);

 private:
  PngRows();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace duskara::cli
