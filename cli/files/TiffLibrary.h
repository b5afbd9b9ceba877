// What the direct TIFF reader and writer share of libtiff: its messages
// kept as one line for the tool's errors, never printed nor ending the
// process, and the handle that closes itself.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cli/files/Decoder.h"
#include "cli/files/Depth.h"

namespace duskara::cli {

// The first error libtiff gave about one file, as one line, and whether
// it warned at all.
struct TiffMessages {
  std::string error;
  bool warned = false;
};

struct TiffOptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
using TiffOptions = std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter>;

// Options for TIFFClientOpenExt whose handlers keep the error in
// `messages` and note, but do not keep, the warnings. Throws
// std::bad_alloc.
TiffOptions TiffOptionsFor(TiffMessages& messages);

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFCleanup(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// The bytes of a file the tool opened, read where libtiff asks.
struct TiffSource {
  InputBytes* bytes;
  std::uint64_t at = 0;
};

// libtiff's reading handle on `source` (by pread alone; `name` is only for
// its messages), nullptr when libtiff refuses the file.
TiffHandle OpenTiffSource(const std::string& name, TiffSource& source, TIFFOpenOptions* options);

// Client procedures for handles of no file of libtiff's own.
int TiffNoClose(thandle_t);
int TiffNoMap(thandle_t, void**, toff_t*);
void TiffNoUnmap(thandle_t, void*, toff_t);

// Where a client's seek procedure lands from `at`, in a file of `end`
// bytes.
toff_t TiffSeekFrom(toff_t at, toff_t end, toff_t offset, int whence);

// The bytes of one of a file's values at `depth`.
std::size_t TiffValueBytes(Depth depth);

}  // namespace duskara::cli
