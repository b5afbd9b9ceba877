#include "cli/files/InputFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"
#include "cli/base/QuietLibraries.h"
#include "cli/base/Stages.h"
#include "cli/base/Terminal.h"
#include "cli/files/DataTypes.h"
#include "cli/files/Formats.h"
#include "cli/files/PixelMaps.h"

namespace duskara::cli {
namespace {

using hostsim::Image;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

bool HasAlpha(const ImageSpec& header) { return header.nchannels == 2 || header.nchannels == 4; }

// Opens a file whose first image the tool can render; throws Failure.
std::unique_ptr<OIIO::ImageInput> OpenInput(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    throw Failure("cannot read " + path + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw Failure("cannot read " + path + ": it is a folder");

  ImageSpec config;
  config.attribute(kUnassociatedAlpha, 1);
  std::string error;
  auto in = OpenReadFormat(path, config, error);
  if (!in) throw Failure("cannot read " + path + ": " + OneLineOr(error, "not an image"));
  const ImageSpec& header = HeaderOf(*in);
  if (header.deep) throw Failure("cannot render " + path + ": deep images are not supported");
  if (header.depth > 1)
    throw Failure("cannot render " + path + ": volume images are not supported");
  if (header.nchannels < 1 || header.nchannels > 4)
    throw Failure("cannot render " + path + ": it has " + std::to_string(header.nchannels) +
                  " channels; grey, grey and alpha, RGB and RGBA images can be rendered");
  // The host's rows are addressed with 32-bit byte counts.
  constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max() / sizeof(PixelF32);
  if (header.width < 1 || header.height < 1 || header.width > kMaxSide || header.height > kMaxSide)
    throw Failure("cannot render " + path + ": its size " + std::to_string(header.width) + "x" +
                  std::to_string(header.height) + " is not supported");
  // OpenImageIO reads rows in chunks of whole strips, by this attribute of
  // any format's file: 0 would divide by zero, a huge count never end.
  // (A TIFF's strips may be taller than the image, up to the largest count
  // of its short form.)
  if (const OIIO::ParamValue* rows = header.find_attribute(kRowsPerStrip)) {
    constexpr int kMaxShortCount = 65535;
    const int count = rows->type() == TypeDesc::INT ? rows->get_int() : 0;
    if (count < 1 || count > std::max(header.height, kMaxShortCount))
      throw Failure("cannot read " + path + ": its " + kRowsPerStrip + " " + rows->get_string() +
                    " is not a count of rows");
  }
  return in;
}

InputHeader HeaderFrom(const OIIO::ImageInput& in) {
  const ImageSpec& header = HeaderOf(in);
  return {header, in.format_name(), DepthOfFileType(header.format), HasAlpha(header)};
}

// Runs `read`, a library's exception (a damaged file can make a reader
// throw) becoming the file's Failure.
template <typename F>
decltype(auto) Reading(const std::string& cannot, F&& read) {
  try {
    return read();
  } catch (const Failure&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw Failure(cannot + ": out of memory");
  } catch (const std::exception& error) {
    throw Failure(cannot + ": " + OneLineOr(error.what(), "read error"));
  }
}

}  // namespace

BandReader::BandReader(const std::string& path, std::optional<Depth> depth)
    : path_(path), cannot_("cannot read " + path) {
  const StageClock clock(Stage::kRead);
  const LibraryWork work(cannot_);
  const QuietLibraries quiet;
  Reading(cannot_, [&] {
    in_ = OpenInput(path);
    input_ = HeaderFrom(*in_);
  });
  depth_ = depth.value_or(input_.depth);
  const std::size_t valueBytes =
      WithMap(depth_, [](auto map) { return sizeof(typename decltype(map)::File); });
  band_ = BandRows(input_.header, input_.format,
                   static_cast<std::size_t>(input_.header.width) *
                       static_cast<std::size_t>(input_.header.nchannels) * valueBytes);
}

BandReader::~BandReader() {
  if (!in_) return;
  const LibraryWork work(cannot_);
  const QuietLibraries quiet;
  try {
    in_.reset();
  } catch (...) {  // a reader's close may throw on a damaged file; its pixels are read
  }
}

void BandReader::Decode(std::int32_t first, std::int32_t end) {
  const StageClock clock(Stage::kRead);
  const LibraryWork work(cannot_);
  const QuietLibraries quiet;
  Reading(cannot_, [&] {
    const ImageSpec& header = input_.header;
    WithMap(depth_, [&](auto map) {
      using File = typename decltype(map)::File;
      const int channels = header.nchannels;
      const std::size_t rowValues =
          static_cast<std::size_t>(header.width) * static_cast<std::size_t>(channels);
      File* values = Room<File>(values_, rowValues * static_cast<std::size_t>(end - first));
      const TypeDesc type = OIIO::BaseTypeFromC<File>::value;
      const bool read = first == 0 && end == header.height
                            ? in_->read_image(0, 0, 0, channels, type, values)
                            : in_->read_scanlines(0, 0, header.y + first, header.y + end, 0, 0,
                                                  channels, type, values);
      if (!read) throw Failure(cannot_ + ": " + OneLineOr(in_->geterror(), "read error"));
    });
  });
  rows_ = end - first;
}

void BandReader::Put(Image& image, std::int32_t at) const {
  WithMap(depth_, [&](auto map) {
    using Map = decltype(map);
    Fill<Map>(image, reinterpret_cast<const typename Map::File*>(values_.data()),
              input_.header.nchannels, at, at + rows_);
  });
}

void BandReader::Finish() {
  const LibraryWork work(cannot_);
  const QuietLibraries quiet;
  // What the reader complained of and read past, such as a JPEG cut short.
  WarnAbout(path_, in_->geterror());
}

namespace {

InputHeader ReadAll(const std::string& path, std::optional<Depth> depth, FrameBuffers& buffers) {
  BandReader reader(path, depth);
  const InputHeader& input = reader.input();
  const ImageSpec& header = input.header;
  const PixelFormat format = FormatOf(reader.depth());
  const std::int32_t band = reader.BandHeight();
  for (std::int32_t y = 0; y < header.height; y += band) {
    reader.Decode(y, std::min(header.height, y + band));
    // The frame's buffers only once the file has pixels to fill them: a
    // header may claim any size.
    if (y == 0) {
      Ensure(buffers.source, format, header.width, header.height);
      Ensure(buffers.result, format, header.width, header.height);
    }
    reader.Put(*buffers.source, y);
  }
  reader.Finish();
  return input;
}

}  // namespace

InputHeader ReadHeader(const std::string& path) {
  const std::string cannot = "cannot read " + path;
  const LibraryWork work(cannot);
  const QuietLibraries quiet;
  return Reading(cannot, [&] {
    const auto in = OpenInput(path);
    InputHeader header = HeaderFrom(*in);
    in->geterror();  // messages about the header come again when the pixels are read
    return header;
  });
}

InputHeader ReadPixels(const std::string& path, std::optional<Depth> depth, FrameBuffers& buffers) {
  return ReadAll(path, depth, buffers);
}

}  // namespace duskara::cli
