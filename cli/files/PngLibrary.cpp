/*
 * Turns libpng's error callbacks into lines appended to the handle's PngMessages, then a long jump
 * to the setjmp of the call in progress.
 */
#include "cli/files/PngLibrary.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace duskara::cli {

void PngMessages::Add(const char* first, const char* second) {
  for (const char* part : {first, second}) {
    // Length stays at most 511, so this cannot wrap below zero; a part too long is cut to fit.
    const std::size_t room = sizeof text - 1 - length;
    const std::size_t size = std::min(std::strlen(part), room);
    std::memcpy(text + length, part, size);
    length += size;
  }
  if (length < sizeof text - 1) text[length++] = '\n';
  text[length] = '\0';
}

namespace {

[[noreturn]] void Jump(png_structp png, const char* kind, png_const_charp message) {
  // The handle's error pointer must be a PngMessages, as the cast is unchecked.
  static_cast<PngMessages*>(png_get_error_ptr(png))->Add(kind, message);
  png_longjmp(png, 1);
}

}  // namespace

void PngOnReadError(png_structp png, png_const_charp message) {
  Jump(png, "PNG read error: ", message);
}

void PngOnWriteError(png_structp png, png_const_charp message) {
  Jump(png, "PNG write error: ", message);
}

void PngOnWarning(png_structp, png_const_charp) {}

}  // namespace duskara::cli
