// What the direct PNG reader and writer share of libpng: its errors kept as
// text for the tool's one-line messages, never printed, and returned from
// through the handle's jump buffer.
//
// libpng reports an error by jumping back to the setjmp of the call that
// led to it, past its own C frames: the functions that call libpng under a
// setjmp hold no object with a destructor, and nothing thrown ever passes
// through libpng.
#pragma once

#include <png.h>

#include <cstddef>

namespace duskara::cli {

// The messages of one handle, as OpenImageIO's PNG reader words them: the
// read callback's own first, then libpng's. Fixed room, so that keeping a
// message allocates nothing on the way to the jump.
struct PngMessages {
  char text[512] = {};
  std::size_t length = 0;

  // Adds a line (dropped past the room).
  void Add(const char* first, const char* second = "");
};

// The error handler: keeps "PNG read error: MESSAGE" (or write) in the
// handle's PngMessages and jumps back. Warnings are dropped, as
// OpenImageIO's reader drops them.
[[noreturn]] void PngOnReadError(png_structp png, png_const_charp message);
[[noreturn]] void PngOnWriteError(png_structp png, png_const_charp message);
void PngOnWarning(png_structp png, png_const_charp message);

}  // namespace duskara::cli
