/*
 * Connects libtiff's client procedures to a file the tool already holds open, and gathers
 * libtiff's messages for one file in a TiffMessages. TiffOptionsFor installs both handlers with
 * the address of the caller's messages, so these must outlive the options and the handle opened
 * with them. OpenTiffSource passes the source's address the same way, and reads and seeks then
 * share the position kept in it.
 */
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
  // libtiff often follows one error with others it caused, so the first is the one kept.
  if (messages.error.empty())
    messages.error =
        OneLine(module != nullptr && *module != '\0' ? std::string(module) + ": " + text
                                                     : std::string(text));
  return 1;
}

// Warnings are about what libtiff read past; whoever read the header
// first has said what it found of them.
int OnWarning(TIFF*, void* user, const char*, const char*, va_list) {
  static_cast<TiffMessages*>(user)->warned = true;
  return 1;
}

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto& source = *static_cast<TiffSource*>(handle);
  if (size <= 0) return 0;
  const std::size_t got =
      source.bytes->pread(buffer, static_cast<std::size_t>(size), static_cast<int64_t>(source.at));
  source.at += got;
  return static_cast<tmsize_t>(got);
}

tmsize_t NoWriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto& source = *static_cast<TiffSource*>(handle);
  source.at = TiffSeekFrom(source.at, source.bytes->size(), offset, whence);
  return source.at;
}

toff_t SourceSizeProc(thandle_t handle) { return static_cast<TiffSource*>(handle)->bytes->size(); }

}  // namespace

TiffOptions TiffOptionsFor(TiffMessages& messages) {
  TiffOptions options(TIFFOpenOptionsAlloc());
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnWarning, &messages);
  return options;
}

TiffHandle OpenTiffSource(const std::string& name, TiffSource& source, TIFFOpenOptions* options) {
  // The "m" turns memory mapping off, so the bytes come through ReadProc.
  return TiffHandle(TIFFClientOpenExt(name.c_str(), "rm", &source, ReadProc, NoWriteProc, SeekProc,
                                      TiffNoClose, SourceSizeProc, TiffNoMap, TiffNoUnmap,
                                      options));
}

toff_t TiffSeekFrom(toff_t at, toff_t end, toff_t offset, int whence) {
  // Unsigned arithmetic wraps, so a negative offset works too: from 100, SEEK_CUR with -20 lands
  // at 80.
  return (whence == SEEK_CUR ? at : whence == SEEK_END ? end : 0) + offset;
}

// The file belongs to the tool and stays open when the handle goes.
int TiffNoClose(thandle_t) { return 0; }
int TiffNoMap(thandle_t, void**, toff_t*) { return 0; }
void TiffNoUnmap(thandle_t, void*, toff_t) {}

std::size_t TiffValueBytes(Depth depth) {
  return WithMap(depth, [](auto map) { return sizeof(typename decltype(map)::File); });
}

}  // namespace duskara::cli
