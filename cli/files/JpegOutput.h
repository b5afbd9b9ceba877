// Baseline JPEG written through libjpeg itself, for the headers it writes
// exactly as OpenImageIO's JPEG writer does; any other goes through
// OpenImageIO.
//
// Written directly: 8-bit RGB (the tool's outputs of grey files are RGB) at OpenImageIO's quality
// (98 unless the header says), chroma subsampling and JFIF density, with the same marker segments
// in the same order: the description as a comment, an Exif block of the description, software,
// resolution and orientation, an IPTC block of the caption and the originating program, and an ICC
// profile. A header with any other attribute (Exif's own, XMP, GPS, a pixel aspect, progressive
// coding ...) goes through OpenImageIO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/files/Depth.h"
#include "cli/files/Header.h"

namespace duskara::cli {

class CheckedFile;

// The first of a header's attributes the direct writer does not write as
// OpenImageIO does, or why else it leaves the header to OpenImageIO; ""
// when it writes the header, of pixels of `depth`, directly.
std::string JpegWriterRefuses(const Header& header, Depth depth);
inline bool WritesJpegDirectly(const Header& header, Depth depth) {
  return JpegWriterRefuses(header, depth).empty();
}

// Writes a header WritesJpegDirectly took into `file`, rows in order.
// Throws Failure.
class JpegWriter {
 public:
  JpegWriter(CheckedFile& file, const Header& header, const std::string& shown);
  ~JpegWriter();
  JpegWriter(const JpegWriter&) = delete;
  JpegWriter& operator=(const JpegWriter&) = delete;

  // Room for the next `rows` rows of 8-bit values, to fill and then hand
  // over with Filled.
  std::byte* Room(std::int32_t rows);
  void Filled(std::int32_t rows);
  // Writes the end of the file. Throws Failure.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace duskara::cli
