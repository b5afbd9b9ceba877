#include "cli/files/TiffLibrary.h"

#include <cstdarg>
#include <cstdio>
#include <new>

#include "cli/base/Errors.h"
#include "cli/files/PixelMaps.h"

namespace duskara::cli {
namespace {

int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format, args);
  auto& messages = *static_cast<TiffMessages*>(user);
  if (messages.error.empty())
    messages.error =
        OneLine(module != nullptr && *module != '\0' ? std::string(module) + ": " + text
                                                     : std::string(text));
  return 1;
}

// Warnings are about what libtiff read past; OpenImageIO's reader, which
// read the same header, has said what it found of them.
int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

TiffOptions TiffOptionsFor(TiffMessages& messages) {
  TiffOptions options(TIFFOpenOptionsAlloc());
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &messages);
  return options;
}

toff_t TiffSeekFrom(toff_t at, toff_t end, toff_t offset, int whence) {
  return (whence == SEEK_CUR ? at : whence == SEEK_END ? end : 0) + offset;
}

int TiffNoClose(thandle_t) { return 0; }
int TiffNoMap(thandle_t, void**, toff_t*) { return 0; }
void TiffNoUnmap(thandle_t, void*, toff_t) {}

std::size_t TiffValueBytes(Depth depth) {
  return WithMap(depth, [](auto map) { return sizeof(typename decltype(map)::File); });
}

}  // namespace duskara::cli
