// PNG written through libpng itself, for the headers it writes exactly as
// OpenImageIO's PNG writer does, to the byte; any other goes through
// OpenImageIO.
//
// Written directly: 8-bit and 16-bit grey, grey and alpha, RGB and RGBA
// renders stored at their own depth, unassociated alpha, with the sRGB or
// linear colour space or a gamma of 0.01 to 10, an ICC profile libpng
// takes for the image, resolution and pixel aspect, time, and text, at the
// deflate level asked for; the same chunks, filters and deflate settings
// as OpenImageIO's writer. Other colour spaces, profiles libpng refuses
// (OpenImageIO's writer fails on them, and the tool then writes the file
// without), bit depths below 8 and OpenImageIO's or libpng's own settings
// go through OpenImageIO.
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
std::string PngWriterRefuses(const Header& header, Depth depth);
inline bool WritesPngDirectly(const Header& header, Depth depth) {
  return PngWriterRefuses(header, depth).empty();
}

// Writes a header WritesPngDirectly took into `file`, row by row. Throws
// Failure.
class PngWriter {
 public:
  PngWriter(CheckedFile& file, const Header& header, const std::string& shown);
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Room for the next `rows` rows of values in the file's type, to fill
  // and then hand over with Filled, which writes them.
  std::byte* Room(std::int32_t rows);
  void Filled(std::int32_t rows);
  // Writes the end of the file. Throws Failure.
  void Finish();

 private:
  struct State;
  [[noreturn]] void Fail();

  std::unique_ptr<State> state_;
};

}  // namespace duskara::cli
