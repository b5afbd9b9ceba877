#include "cli/files/PngInput.h"

#include <png.h>
#include <strings.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/base/Errors.h"
#include "cli/files/DataTypes.h"
#include "cli/files/IccProfile.h"
#include "cli/files/PixelMaps.h"
#include "cli/files/PngLibrary.h"

namespace duskara::cli {
namespace {

using TypeDesc = ValueType;

// The bytes the tool opened, read in order where libpng asks (their pread
// reports a failure by its count, and never throws through libpng).
struct Source {
  InputBytes* bytes = nullptr;
  std::uint64_t at = 0;
  PngMessages messages;
};

void ReadProc(png_structp png, png_bytep data, std::size_t size) {
  auto& source = *static_cast<Source*>(png_get_io_ptr(png));
  const std::size_t got = source.bytes->pread(data, size, static_cast<std::int64_t>(source.at));
  source.at += got;
  if (got == size) return;
  source.messages.Add("Read error: hit end of file");
  png_chunk_error(png, "Read error: hit end of file");
}

// A read handle and its info, destroyed together.
struct Handle {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// The header chunks, with the file's values expanded as OpenImageIO asks
// libpng to: palettes to RGB, grey of 1, 2 or 4 bits to 8, transparency
// to alpha, and 16-bit values in the machine's order. False when libpng
// refused the header.
bool ReadInfo(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_set_expand(png);
  if constexpr (std::endian::native == std::endian::little) png_set_swap(png);
  png_read_update_info(png, info);
  return true;
}

// The next `count` rows into `into`; false when libpng found them damaged.
bool ReadRows(png_structp png, std::byte* into, std::size_t rowBytes, std::int32_t count) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (std::int32_t row = 0; row < count; ++row)
    png_read_row(png, reinterpret_cast<png_bytep>(into) + rowBytes * static_cast<std::size_t>(row),
                 nullptr);
  return true;
}

// Chunks OpenImageIO's reader might carry over that this one does not.
constexpr png_uint_32 kChunksLeft =
    PNG_INFO_eXIf | PNG_INFO_sPLT | PNG_INFO_hIST | PNG_INFO_pCAL | PNG_INFO_sCAL;

bool IsKey(const char* key, const char* name) { return strcasecmp(key, name) == 0; }

// OpenImageIO's header of the file, or nothing when the direct reader
// does not make it.
std::optional<Header> DirectHeader(const std::string& path, png_structp png, png_infop info) {
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) return std::nullopt;
  if (png_get_valid(png, info, kChunksLeft) != 0) return std::nullopt;
  png_textp texts = nullptr;
  const int textCount = png_get_text(png, info, &texts, nullptr);
  for (int i = 0; i < textCount; ++i)
    if (IsKey(texts[i].key, "XML:com.adobe.xmp") ||
        strncasecmp(texts[i].key, "Raw profile type", 16) == 0)
      return std::nullopt;

  const int bits = png_get_bit_depth(png, info);
  Header header(static_cast<int>(png_get_image_width(png, info)),
                static_cast<int>(png_get_image_height(png, info)), png_get_channels(png, info),
                bits == 16 ? TypeDesc::UINT16 : TypeDesc::UINT8);
  header.default_channel_names();
  if (header.nchannels == 2) {
    // A PNG's two channels are grey and alpha.
    header.channelnames = {"Y", "A"};
    header.alpha_channel = 1;
  }

  int intent = 0;
  double gamma = 0.0;
  if (png_get_sRGB(png, info, &intent) != 0) {
    header.attribute("oiio:ColorSpace", "sRGB");
  } else if (png_get_gAMA(png, info, &gamma) != 0 && gamma > 0.0) {
    // The display gamma, to the nearest hundredth, so that 2.2 is 2.2.
    float display = static_cast<float>(1.0 / gamma);
    display = std::roundf(static_cast<float>(100.0 * display)) / 100.0f;
    header.attribute("oiio:Gamma", display);
    char name[32];
    std::snprintf(name, sizeof name, "Gamma%.2g", static_cast<double>(display));
    header.attribute("oiio:ColorSpace", display == 1.0f ? "linear" : name);
  } else {
    header.attribute("oiio:ColorSpace", "sRGB");
  }

  // The profile libpng kept (it drops one it finds damaged, or at odds
  // with the image, with a warning).
  png_charp profileName = nullptr;
  int method = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileBytes = 0;
  if (png_get_iCCP(png, info, &profileName, &method, &profile, &profileBytes) != 0) {
    if (profile == nullptr) return std::nullopt;
    if (!AddIccProfile(header, {profile, profileBytes}))
      throw Failure("cannot read " + path + ": " + kIccPastItsEnd);
  }

  png_timep time = nullptr;
  if (png_get_tIME(png, info, &time) != 0) {
    char text[64];
    std::snprintf(text, sizeof text, "%4d:%02d:%02d %02d:%02d:%02d", time->year, time->month,
                  time->day, time->hour, time->minute, time->second);
    header.attribute("DateTime", text);
  }

  for (int i = 0; i < textCount; ++i) {
    const char* key = texts[i].key;
    const char* name = IsKey(key, "Description") ? "ImageDescription"
                       : IsKey(key, "Author")    ? "Artist"
                       : IsKey(key, "Title")     ? "DocumentName"
                                                 : key;
    header.attribute(name, texts[i].text);
  }

  header.x = png_get_x_offset_pixels(png, info);
  header.y = png_get_y_offset_pixels(png, info);

  png_uint_32 xPerUnit = 0, yPerUnit = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &xPerUnit, &yPerUnit, &unit) != 0) {
    // Pixels a metre given as pixels an inch, as other formats give them.
    float scale = 1.0f;
    if (unit == PNG_RESOLUTION_METER) {
      scale = static_cast<float>(2.54 / 100.0);
      header.attribute("ResolutionUnit", "inch");
    } else {
      header.attribute("ResolutionUnit", "none");
    }
    header.attribute("XResolution", static_cast<float>(xPerUnit) * scale);
    header.attribute("YResolution", static_cast<float>(yPerUnit) * scale);
  }
  const float aspect = png_get_pixel_aspect_ratio(png, info);
  if (aspect != 0.0f && aspect != 1.0f) header.attribute("PixelAspectRatio", aspect);
  header.attribute(kUnassociatedAlpha, 1);

  // The tool's own checks of a header find nothing in one the direct
  // reader makes but this, which a text chunk could name; its message
  // comes from the usual way.
  if (header.find_attribute(kRowsPerStrip)) return std::nullopt;
  return header;
}

// A PNG opened and its header read, when the direct reader takes it.
struct Opened {
  std::optional<InputBytes> own;
  Source source;
  Handle handle;
  InputHeader input;
  std::size_t rowBytes = 0;
};

// True for a name ending ".png" in any case: the files the tool gives
// PNG's reader first. (Which formats other extensions name is the image
// library's to say; such a file goes the usual way.)
bool IsPngName(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return strcasecmp(path.c_str() + dot, ".png") == 0;
}

// Opens the file; false when the direct reader leaves it to OpenImageIO.
bool OpenFile(const OpenedInput& input, Opened& opened) {
  if (!IsPngName(input.path)) return false;
  InputBytes* bytes = input.bytes;
  if (!bytes) {
    CheckInputPath(input.path);
    opened.own.emplace(input.path);
    if (!opened.own->opened()) return false;
    bytes = &*opened.own;
  }
  png_byte signature[8] = {};
  if (bytes->pread(signature, sizeof signature, 0) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0)
    return false;
  opened.source.bytes = bytes;
  opened.source.at = sizeof signature;

  Handle& handle = opened.handle;
  handle.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &opened.source.messages,
                                      PngOnReadError, PngOnWarning);
  if (!handle.png) throw std::bad_alloc();
  handle.info = png_create_info_struct(handle.png);
  if (!handle.info) throw std::bad_alloc();
  png_set_read_fn(handle.png, &opened.source, ReadProc);
  png_set_sig_bytes(handle.png, sizeof signature);
  if (!ReadInfo(handle.png, handle.info)) return false;
  std::optional<Header> header = DirectHeader(input.path, handle.png, handle.info);
  if (!header) return false;
  opened.rowBytes = png_get_rowbytes(handle.png, handle.info);
  if (opened.rowBytes != static_cast<std::size_t>(header->width) *
                             static_cast<std::size_t>(header->nchannels) * header->format.size())
    return false;
  const Depth depth = DepthOfFileType(header->format);
  const bool alpha = header->nchannels == 2 || header->nchannels == 4;
  opened.input = InputHeader{std::move(*header), "png", depth, alpha};
  return true;
}

}  // namespace

struct PngRows::State {
  std::string cannot;
  Opened opened;
};

std::unique_ptr<PngRows> PngRows::Open(const OpenedInput& input, std::optional<Depth> depth) {
  auto rows = std::unique_ptr<PngRows>(new PngRows());
  rows->state_->cannot = "cannot read " + input.path;
  Opened& opened = rows->state_->opened;
  if (!OpenFile(input, opened) || depth.value_or(opened.input.depth) != opened.input.depth)
    return nullptr;
  return rows;
}

PngRows::PngRows() : state_(std::make_unique<State>()) {}
PngRows::~PngRows() = default;

const InputHeader& PngRows::input() const { return state_->opened.input; }
std::size_t PngRows::rowBytes() const { return state_->opened.rowBytes; }

void PngRows::Read(std::byte* into, std::int32_t count) {
  Opened& opened = state_->opened;
  if (ReadRows(opened.handle.png, into, opened.rowBytes, count)) return;
  opened.source.messages.Add("PNG library error");
  throw Failure(state_->cannot + ": " + OneLineOr(opened.source.messages.text, "read error"));
}

std::optional<InputHeader> DecodePngHeader(const OpenedInput& input) {
  Opened opened;
  if (!OpenFile(input, opened)) return std::nullopt;
  return std::move(opened.input);
}

std::optional<InputHeader> DecodePng(const OpenedInput& input, std::optional<Depth> depth,
                                     BandSink& sink) {
  const std::unique_ptr<PngRows> rows = PngRows::Open(input, depth);
  if (!rows) return std::nullopt;
  const InputHeader& header = rows->input();
  const std::int32_t band = BandRows(header.header, header.format, rows->rowBytes());
  sink.Start(header, header.depth, band, rows->rowBytes() * static_cast<std::size_t>(band));
  for (std::int32_t y = 0; y < header.header.height; y += band) {
    const std::int32_t end = std::min(header.header.height, y + band);
    rows->Read(sink.Room(), end - y);
    sink.Filled(y, end);
  }
  return header;
}

}  // namespace duskara::cli
