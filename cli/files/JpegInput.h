// Baseline JPEG read through libjpeg itself, for the files whose header and
// pixels it gives exactly as OpenImageIO's JPEG reader does; any other goes
// through OpenImageIO.
//
// Read directly: 8-bit baseline or extended sequential Huffman files, grey
// or YCbCr, read at 8 bits, that end with their end marker, whose markers
// are all ones this reader knows: JFIF, comments, an Exif block of the
// description, software, resolution and orientation only, an IPTC block of
// the caption and the originating program only, and an ICC profile in one
// or more pieces (IccProfile.h). The header is made here, without
// OpenImageIO, with the attributes in
// OpenImageIO's order; libjpeg decodes the rows straight into the band.
// Progressive files, which libjpeg holds whole, go to OpenImageIO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/files/Decoder.h"
#include "cli/files/Depth.h"

namespace duskara::cli {

// A JPEG file the direct reader took, its rows read in order.
class JpegReader {
 public:
  struct State;
  explicit JpegReader(std::unique_ptr<State> state);
  ~JpegReader();
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  const InputHeader& input() const;
  // Decodes the next `rows` rows into `into`. Throws Failure, also for
  // data libjpeg found damaged.
  void Read(std::int32_t rows, std::byte* into);
  // What libjpeg complained of after the last row, shown as a warning;
  // "" when nothing.
  const std::string& Trailing() const;

 private:
  std::unique_ptr<State> state_;
};

// The reader of `input` read at `depth` (the file's own when not given),
// or nullptr when the file is one to leave to OpenImageIO. Throws Failure
// for a path that cannot be read.
std::unique_ptr<JpegReader> OpenJpeg(const OpenedInput& input, std::optional<Depth> depth);

// Decodes all of a file OpenJpeg took into `sink`, a band of rows at a
// time, and shows as a warning about `path` what libjpeg complained of after
// the last row. Throws Failure.
InputHeader DecodeJpeg(const std::string& path, JpegReader& reader, BandSink& sink);

}  // namespace duskara::cli
