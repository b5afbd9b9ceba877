// What the tool asks of the image library that reads and writes the
// formats it has no codec of its own for, on the tool's own types: one
// interface, so that the library is reached in one place. Its one
// implementation, on OpenImageIO (cli/bridge), is a shared library of its
// own that the tool loads the first time a file needs it: OpenImageIO
// brings some 260 libraries, and loading them takes a quarter of a second,
// which no run that stays on the tool's own codecs should wait for.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/files/Decoder.h"
#include "cli/files/Header.h"
#include "cli/files/WrittenBytes.h"

namespace duskara::cli {

// The bridge's file, found beside the tool (the build's folder) or in the
// folder of the effect library under the prefix it is installed in.
inline constexpr const char* kImageLibraryFile = "libduskara-oiio.so";
// Its one export, taking the ImageLibraryAbi the tool was built with and
// giving the library, or nullptr when the two were built apart.
inline constexpr const char* kImageLibraryEntry = "DuskaraImageLibrary";
// Raised whenever this interface or the types it passes change.
inline constexpr int kImageLibraryInterface = 1;

// What the tool and the bridge must agree on to share these classes.
struct ImageLibraryAbi {
  int interface;
  char version[24];  // the project's version
  std::size_t header;
  std::size_t attribute;
  std::size_t valueType;
  bool operator==(const ImageLibraryAbi&) const = default;
};
// What a side built as the project's `version` brings.
inline ImageLibraryAbi ImageLibraryAbiOf(std::string_view version) {
  ImageLibraryAbi abi{
      kImageLibraryInterface, {}, sizeof(Header), sizeof(Attribute), sizeof(ValueType)};
  version.copy(abi.version, std::min(version.size(), sizeof abi.version - 1));
  return abi;
}

// A file open for reading, at its first image.
class LibraryReader {
 public:
  virtual ~LibraryReader() = default;
  virtual const Header& header() const = 0;
  // The library's name of the file's format, such as "openexr".
  virtual std::string format_name() const = 0;
  // Rows [first, end) of the data window (first and end count from its
  // top), all channels, as values of `type`; the whole image at once when
  // they are all of it.
  virtual bool ReadRows(int first, int end, ValueType type, void* values) = 0;
  // What the reader complained of since it was last asked; "" for nothing.
  virtual std::string geterror() = 0;
};

// A file open for writing.
class LibraryWriter {
 public:
  virtual ~LibraryWriter() = default;
  virtual std::string format_name() const = 0;
  virtual bool supports(const std::string& feature) const = 0;
  // Opens `path` as `header` says, writing through `file` (by name when it
  // is nullptr).
  virtual bool open(const std::string& path, const Header& header, WrittenBytes* file) = 0;
  // The header the writer took, once open.
  virtual Header header() const = 0;
  // Rows [first, end) of the data window, from its top, as values of
  // `type`; the whole image at once when they are all of it.
  virtual bool WriteRows(int first, int end, ValueType type, const void* values) = 0;
  virtual bool close() = 0;
  virtual std::string geterror() = 0;
};

// A picture held whole in memory: a contact sheet, a LUT's image.
class LibraryPicture {
 public:
  virtual ~LibraryPicture() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual Header header() const = 0;
  virtual void set_header(const Header& header) = 0;
  virtual std::string geterror() = 0;
};

class ImageLibrary {
 public:
  virtual ~ImageLibrary() = default;

  // Opens `path` (from `bytes` when not nullptr) as a file of `format`,
  // its alpha left unassociated; nothing, with `error` set, when the
  // format's reader does not take it.
  virtual std::unique_ptr<LibraryReader> OpenInput(const std::string& format,
                                                   const std::string& path, InputBytes* bytes,
                                                   std::string& error) const = 0;
  // True when `format`'s reader finds `path` to be of its format.
  virtual bool IsFileOf(const std::string& format, const std::string& path) const = 0;
  // A writer of the format `path`'s extension names; nothing, with `error`
  // set, when none is.
  virtual std::unique_ptr<LibraryWriter> CreateOutput(const std::string& path,
                                                      std::string& error) const = 0;
  // The library's formats and their extensions: "tiff:tif,tiff;jpeg:jpg".
  virtual std::string ExtensionList() const = 0;
  // The bytes a JPEG writer would put in its Exif and IPTC blocks.
  virtual std::size_t ExifBytes(const Header& header) const = 0;
  virtual std::size_t IptcBytes(const Header& header) const = 0;
  // A picture of `channels` of `type`, from `values` (nothing but zeros
  // when nullptr), row after row.
  virtual std::unique_ptr<LibraryPicture> MakePicture(int width, int height, int channels,
                                                      ValueType type, const void* values) const = 0;
  // `picture` resized to `width` by `height` with the library's default
  // filter; nothing, with its error set, when it cannot be.
  virtual std::unique_ptr<LibraryPicture> Resized(LibraryPicture& picture, int width,
                                                  int height) const = 0;
  // Scales `from` into `to`, pixels of `channels` of `type` with the rows'
  // strides in bytes, each new pixel the average of those it covers. False,
  // with `error` set, when it cannot.
  virtual bool ScaleByAverage(const void* from, int fromWidth, int fromHeight,
                              std::ptrdiff_t fromStride, void* to, int toWidth, int toHeight,
                              std::ptrdiff_t toStride, int channels, ValueType type,
                              std::string& error) const = 0;
  virtual void Fill(LibraryPicture& picture, const float* colour) const = 0;
  virtual bool Paste(LibraryPicture& into, int x, int y, LibraryPicture& from) const = 0;
  // The width `text` takes in `font` at `size` pixels; -1 when it cannot
  // be told.
  virtual int TextWidth(const std::string& text, int size, const std::string& font) const = 0;
  // Draws `text` centred on `x`, on a baseline at `y`.
  virtual bool DrawText(LibraryPicture& picture, int x, int y, const std::string& text, int size,
                        const std::string& font, const float* colour) const = 0;
  // Writes `picture`, stored as `type`, to `path` in the format its
  // extension names, through `file` (by name when it is nullptr).
  virtual bool Write(LibraryPicture& picture, const std::string& path, ValueType type,
                     WrittenBytes* file) const = 0;
  // `path`'s first image, read by name as the library reads it (its alpha
  // unassociated), fitted to `width` by `height` (pasted when it is of that
  // size already) and written at its stored type to `scaledPath`. What
  // failed, with the library's `error`, or kScaled.
  enum class Scaling { kScaled, kNotRead, kNotScaled, kNotWritten };
  virtual Scaling ScaleFile(const std::string& path, int width, int height,
                            const std::string& scaledPath, std::string& error) const = 0;
  // `count` values of type `from` converted to type `to` as the library's
  // writers convert them.
  virtual void ConvertValues(ValueType from, const void* values, ValueType to, void* out,
                             int count) const = 0;
  // Calls `work` on bands of rows [first, end) of about `band` rows each,
  // on up to `threads` of the library's threads, and waits for them all.
  virtual void ForBands(std::int64_t first, std::int64_t end, std::int64_t band, int threads,
                        const std::function<void(std::int64_t, std::int64_t)>& work) const = 0;
  // What the library left of its own errors, taken.
  virtual std::string TakeError() const = 0;
  // Its version, as "2.4.7", and OpenColorIO's as it was built with, or "".
  virtual std::string Version() const = 0;
  virtual std::string ColorVersion() const = 0;
};

// The tool's image library, the bridge loaded the first time it is asked
// for. Throws Failure, worded with the LibraryWork under way, when it cannot
// be loaded; in a sandboxed decoder, which cannot load it, throws
// NeedsImageLibrary unless its decoder parent had loaded it.
const ImageLibrary& Images();
// True once the bridge is loaded in this process.
bool ImagesLoaded();
// Loads the bridge unless it is loaded or failed to load; false when it
// failed (Images() then throws why).
bool LoadImages();
// Where the bridge is: the first of the folders it is looked for in that
// holds it, or the first of them.
std::string ImageLibraryPath();
// The folders to look for it in, for a front end that is not the tool's
// executable (the Python module); before it is first needed.
void LookForImagesIn(std::vector<std::string> folders);

// A file a sandboxed decoder cannot read without the image library: its
// decoder parent is to load it, and the read to be tried once more.
class NeedsImageLibrary : public Failure {
 public:
  NeedsImageLibrary() : Failure("its reader needs the image library") {}
};
// True once this process threw NeedsImageLibrary, whoever caught it.
bool NeededImageLibrary();

}  // namespace duskara::cli
