// TIFF written through libtiff itself, for the headers it writes exactly as
// OpenImageIO's TIFF writer does; any other goes through OpenImageIO.
//
// Written directly: strips of 8-bit, 16-bit unsigned or float samples,
// uncompressed, deflate, LZW or PackBits, when every attribute of the
// header is one whose tag this writer writes as OpenImageIO's does
// (WritesTiffDirectly); Exif, IPTC, XMP, tiles and the rest go through
// OpenImageIO. Compressed strips are compressed on several threads (deflate
// with libdeflate, LZW and PackBits with libtiff's own codecs) and written
// in order. Outputs that may pass 4 GiB are written as BigTIFF.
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
std::string TiffWriterRefuses(const Header& header, Depth depth);
inline bool WritesTiffDirectly(const Header& header, Depth depth) {
  return TiffWriterRefuses(header, depth).empty();
}

// The sizes BigTIFF is chosen by.
struct TiffSize {
  std::uint64_t imageBytes = 0;     // the pixels, uncompressed
  std::uint64_t strips = 0;         // their count
  std::uint64_t metadataBytes = 0;  // tags' values
  std::uint16_t compression = 1;    // libtiff's number of it
};
// True when a classic TIFF of these sizes might not fit in its 32-bit
// offsets, at the compression's worst.
bool NeedsBigTiff(const TiffSize& size);
// The sizes of a TIFF of `header`, as this writer or OpenImageIO's writes
// it.
TiffSize SizeOf(const Header& header);
// The attribute that has OpenImageIO's TIFF writer write BigTIFF.
inline constexpr const char* kBigTiffAttribute = "tiff:bigtiff";

// Writes a header WritesTiffDirectly took into `file`, strip by strip.
// Throws Failure.
class TiffWriter {
 public:
  TiffWriter(CheckedFile& file, const Header& header, const std::string& shown);
  ~TiffWriter();
  TiffWriter(const TiffWriter&) = delete;
  TiffWriter& operator=(const TiffWriter&) = delete;

  // Room for the next `rows` rows of values in the file's type, to fill
  // and then hand over with Filled.
  std::byte* Room(std::int32_t rows);
  void Filled(std::int32_t rows);
  // Writes the last strip and the directory. Throws Failure.
  void Finish();

 private:
  struct State;
  void WriteStrips(bool last);
  [[noreturn]] void Fail(const std::string& why);

  std::unique_ptr<State> state_;
};

}  // namespace duskara::cli
