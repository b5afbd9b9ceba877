// OpenEXR files written through OpenEXR itself, for the headers it writes
// exactly as OpenImageIO's OpenEXR writer does; any other goes through
// OpenImageIO.
//
// Written directly: scanlines or one level of tiles, of half or float
// channels from a float render, uncompressed or by any of OpenEXR's
// lossless compressions and PXR24, B44 and B44A, with the header's
// attributes of the kinds ExrWriterRefuses takes (text, numbers, vectors,
// matrices, ratios, time codes, chromaticities), named as OpenImageIO names
// them in the file. Mip levels, DWA, line orders, resolution, environment
// maps and the rest go through OpenImageIO.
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
std::string ExrWriterRefuses(const Header& header, Depth depth);
inline bool WritesExrDirectly(const Header& header, Depth depth) {
  return ExrWriterRefuses(header, depth).empty();
}

// Writes a header WritesExrDirectly took into `file`, a band of rows at a
// time. Throws Failure.
class ExrWriter {
 public:
  ExrWriter(CheckedFile& file, const Header& header, const std::string& shown);
  ~ExrWriter();
  ExrWriter(const ExrWriter&) = delete;
  ExrWriter& operator=(const ExrWriter&) = delete;

  // Room for the next `rows` rows of float values, to fill and then hand
  // over with Filled. Bands of any height are taken; tiles are written
  // once their row is whole.
  std::byte* Room(std::int32_t rows);
  void Filled(std::int32_t rows);
  // Writes the table of chunks. Throws Failure.
  void Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace duskara::cli
