#include "cli/files/PngOutput.h"

#include <png.h>
#include <strings.h>
#include <zlib.h>

#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/files/CheckedFile.h"
#include "cli/files/Compression.h"
#include "cli/files/DataTypes.h"
#include "cli/files/InputHeader.h"
#include "cli/files/Metadata.h"
#include "cli/files/PngLibrary.h"

namespace duskara::cli {
namespace {

using TypeDesc = ValueType;

bool Is(const Attribute& value, TypeDesc::BaseType type) {
  return value.type() == type && value.nvalues() == 1;
}
bool Named(const std::string& name, const char* other) {
  return strcasecmp(name.c_str(), other) == 0;
}

// OpenImageIO's deflate level when none is asked for.
constexpr int kDefaultLevel = 6;

// Whether OpenImageIO's writer reads a DateTime text as a time: when it
// starts "YYYY:MM:DD HH:MM:SS". It writes no other DateTime.
bool IsTimeText(const std::string& text, int (&fields)[6]) {
  return std::sscanf(text.c_str(), "%4d:%02d:%02d %02d:%02d:%02d", &fields[0], &fields[1],
                     &fields[2], &fields[3], &fields[4], &fields[5]) == 6;
}

// The time of such a text, nothing when libpng would refuse it.
std::optional<png_time> TimeOf(const int (&f)[6]) {
  if (f[0] < 0 || f[0] > 65535 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31 || f[3] < 0 ||
      f[3] > 23 || f[4] < 0 || f[4] > 59 || f[5] < 0 || f[5] > 60)
    return std::nullopt;
  png_time time{};
  time.year = static_cast<png_uint_16>(f[0]);
  time.month = static_cast<png_byte>(f[1]);
  time.day = static_cast<png_byte>(f[2]);
  time.hour = static_cast<png_byte>(f[3]);
  time.minute = static_cast<png_byte>(f[4]);
  time.second = static_cast<png_byte>(f[5]);
  return time;
}

// A text chunk's key for an attribute, as OpenImageIO's writer names it.
std::string KeyOf(const std::string& name) {
  if (Named(name, "Artist")) return "Author";
  if (Named(name, "name") || Named(name, "DocumentName")) return "Title";
  if (Named(name, "description") || Named(name, "ImageDescription")) return "Description";
  return name;
}

// A key libpng writes as it is: 1 to 79 printable Latin-1 characters, no
// space at either end nor two together.
bool IsPlainKey(const std::string& key) {
  if (key.empty() || key.size() > 79 || key.front() == ' ' || key.back() == ' ') return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    if (c < 32 || (c > 126 && c < 161)) return false;
    if (c == ' ' && key[i + 1] == ' ') return false;
  }
  return true;
}

// The attributes OpenImageIO's writer takes apart and never writes as
// text.
bool IsSetting(const std::string& name) {
  return Named(name, kCompressionAttribute) || Named(name, "planarconfig") ||
         Named(name, "ResolutionUnit") || Named(name, "XResolution") || Named(name, "YResolution");
}

// The pixels an inch, metre or unit the pHYs chunk holds, as OpenImageIO's
// writer works them out of the resolution and the pixels' aspect.
struct Phys {
  png_uint_32 x = 0;
  png_uint_32 y = 0;
  int unit = PNG_RESOLUTION_UNKNOWN;
};
std::optional<Phys> PhysOf(const Header& header) {
  const std::string unit = header.get_string_attribute("ResolutionUnit");
  float x = header.get_float_attribute("XResolution");
  float y = header.get_float_attribute("YResolution");
  const float aspect = header.get_float_attribute("PixelAspectRatio");
  if (x == 0.0f && y == 0.0f && aspect == 0.0f && unit.empty()) return std::nullopt;
  Phys phys;
  float scale = 1.0f;
  if (Named(unit, "meter") || Named(unit, "m")) {
    phys.unit = PNG_RESOLUTION_METER;
  } else if (Named(unit, "cm")) {
    phys.unit = PNG_RESOLUTION_METER;
    scale = 100.0f;
  } else if (Named(unit, "inch") || Named(unit, "in")) {
    phys.unit = PNG_RESOLUTION_METER;
    scale = static_cast<float>(100.0 / 2.54);
  }
  // The aspect given, the vertical resolution follows from it.
  if (aspect != 0.0f) {
    if (x != 0.0f)
      y = 0.0f;
    else
      x = 0.0f;
  }
  const float ratio = aspect != 0.0f ? aspect : 1.0f;
  if (x == 0.0f && y == 0.0f) {
    x = 100.0f;
    y = x * ratio;
  } else if (x == 0.0f) {
    x = y / ratio;
  } else if (y == 0.0f) {
    y = x * ratio;
  }
  phys.x = static_cast<png_uint_32>(x * scale);
  phys.y = static_cast<png_uint_32>(y * scale);
  return phys;
}

// The chunks of a header's colour space: sRGB, a gamma, or none.
struct ColourChunks {
  bool srgb = false;
  std::optional<double> gamma;  // the file's: the display's inverse
};
// As OpenImageIO's writer writes them; nothing for a colour space this
// writer does not know it to write so.
std::optional<ColourChunks> ColourOf(const Header& header) {
  const Attribute* value = header.find_attribute("oiio:ColorSpace");
  if (!value) return ColourChunks{};
  if (!Is(*value, TypeDesc::STRING)) return std::nullopt;
  const std::string space = value->get_string();
  if (Named(space, "sRGB")) return ColourChunks{true, {}};
  if (Named(space, "linear")) return ColourChunks{false, 1.0};
  if (Named(space, "Rec709")) return ColourChunks{};
  for (const std::string prefix : {"GammaCorrected", "Gamma"}) {
    if (strncasecmp(space.c_str(), prefix.c_str(), prefix.size()) != 0) continue;
    const char* number = space.c_str() + prefix.size();
    char* end = nullptr;
    const float gamma = std::strtof(number, &end);
    // Outside this range OpenImageIO's writer takes the gamma from
    // elsewhere.
    if (*number == '\0' || *end != '\0' || !(gamma >= 0.01f && gamma <= 10.0f)) return std::nullopt;
    return ColourChunks{false, static_cast<double>(1.0f / gamma)};
  }
  return std::nullopt;
}

// The name OpenImageIO's writer gives the profile it writes.
constexpr const char* kProfileName = "Embedded Profile";

int ColourTypeOf(const Header& header) {
  return header.nchannels == 1   ? PNG_COLOR_TYPE_GRAY
         : header.nchannels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
         : header.nchannels == 3 ? PNG_COLOR_TYPE_RGB
                                 : PNG_COLOR_TYPE_RGBA;
}

// The colour chunks, then the header's profile, in OpenImageIO's order:
// libpng checks the profile against the image and what it was told before.
void SetColour(png_structp png, png_infop info, const ColourChunks& space, const Header& header) {
  if (space.gamma) png_set_gAMA(png, info, *space.gamma);
  if (space.srgb) png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_ABSOLUTE);
  if (const Attribute* icc = header.find_attribute(kIccProfile))
    png_set_iCCP(png, info, kProfileName, PNG_COMPRESSION_TYPE_BASE,
                 static_cast<png_const_bytep>(icc->data()),
                 static_cast<png_uint_32>(icc->type().size()));
}

// Whether libpng takes the header's profile for this image: OpenImageIO's
// writer refuses to write a file of one it does not.
bool SetsColour(png_structp png, png_infop info, const ColourChunks& space, const Header& header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(header.width),
               static_cast<png_uint_32>(header.height), static_cast<int>(8 * header.format.size()),
               ColourTypeOf(header), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  SetColour(png, info, space, header);
  return png_get_valid(png, info, PNG_INFO_iCCP) != 0;
}

bool TakesProfile(const Header& header, const ColourChunks& space) {
  PngMessages messages;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &messages, PngOnWriteError, PngOnWarning);
  if (!png) throw std::bad_alloc();
  png_infop info = png_create_info_struct(png);
  const bool made = info != nullptr;
  const bool takes = made && SetsColour(png, info, space, header);
  png_destroy_write_struct(&png, made ? &info : nullptr);
  if (!made) throw std::bad_alloc();
  return takes;
}

}  // namespace

std::string PngWriterRefuses(const Header& header, Depth depth) {
  if (header.tile_width != 0 || header.deep || header.depth > 1) return "tiles";
  if (depth == Depth::kFloat || header.format != FileTypeOf(depth) ||
      !header.channelformats.empty())
    return "a stored type other than the render's";
  if (header.nchannels < 1 || header.nchannels > 4) return "its channels";
  if (header.alpha_channel !=
      (header.nchannels == 2 || header.nchannels == 4 ? header.nchannels - 1 : -1))
    return "its alpha channel";
  const bool alpha = header.alpha_channel >= 0;
  const bool colour = ColourOf(header).has_value();
  for (const Attribute& value : header.extra_attribs) {
    const std::string& name = value.name();
    const bool known = [&] {
      // (Written as text too, as every text attribute.)
      if (name == "oiio:ColorSpace") return colour;
      if (name == kUnassociatedAlpha) return Is(value, TypeDesc::INT) && value.get_int() == 1;
      if (name == kPngLevelAttribute)
        return Is(value, TypeDesc::INT) && value.get_int() >= 0 && value.get_int() <= 9;
      if (name == kCompressionAttribute)
        return Is(value, TypeDesc::STRING) && CompressionOf(header) == "zip";
      if (name == "planarconfig") return Is(value, TypeDesc::STRING);
      if (name == "XResolution" || name == "YResolution" || name == "PixelAspectRatio")
        return Is(value, TypeDesc::FLOAT);
      if (name == "ResolutionUnit") {
        const std::string unit = value.get_string();
        return Is(value, TypeDesc::STRING) && (unit == "none" || unit == "inch" || unit == "in" ||
                                               unit == "cm" || unit == "m" || unit == "meter");
      }
      // Not written beside the colour spaces taken.
      if (name == "oiio:Gamma") return Is(value, TypeDesc::FLOAT) && colour;
      if (name == "DateTime" && Is(value, TypeDesc::STRING)) {
        int fields[6] = {};
        return !IsTimeText(value.get_string(), fields) || TimeOf(fields).has_value();
      }
      if (Is(value, TypeDesc::STRING)) return IsPlainKey(KeyOf(name));
      if (name == kIccProfile)
        return value.type().basetype == TypeDesc::UINT8 && value.type().arraylen > 0 &&
               value.nvalues() == 1 && colour &&
               TakesProfile(header, ColourOf(header).value_or(ColourChunks{}));
      // Attributes of other types OpenImageIO's writer drops, but those it
      // reads its settings from (its own and libpng's).
      return !name.starts_with("oiio:") && !name.starts_with("png:");
    }();
    if (!known) return "its attribute " + name;
  }
  // An alpha channel the writer would disassociate first.
  if (alpha && header.get_int_attribute(kUnassociatedAlpha) != 1) return "its associated alpha";
  return {};
}

struct PngWriter::State {
  CheckedFile* file = nullptr;
  std::string cannot;
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngMessages messages;
  std::size_t rowBytes = 0;
  std::int32_t height = 0;
  std::int32_t written = 0;
  bool failed = false;
  std::vector<std::byte> room;  // the rows Room gave

  ~State() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

namespace {

void WriteProc(png_structp png, png_bytep data, std::size_t size) {
  // The checked file keeps the first failure; the writer goes on as if the
  // write succeeded, and the failure is reported once it is done.
  static_cast<CheckedFile*>(png_get_io_ptr(png))->write(data, size);
}

void FlushProc(png_structp) {}

// What the writer writes before the first row.
struct Chunks {
  const Header* header;
  int colourType;
  int bits;
  int level;
  std::optional<Phys> phys;
  std::optional<png_time> time;
  std::vector<png_text>* texts;
  ColourChunks space;
};
// Sets it as OpenImageIO's writer does and writes it; false when libpng
// refused it.
bool WriteHeader(png_structp png, png_infop info, const Chunks& c) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_compression_level(png, c.level);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  png_set_IHDR(png, info, static_cast<png_uint_32>(c.header->width),
               static_cast<png_uint_32>(c.header->height), c.bits, c.colourType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_oFFs(png, info, c.header->x, c.header->y, PNG_OFFSET_PIXEL);
  SetColour(png, info, c.space, *c.header);
  if (c.phys) png_set_pHYs(png, info, c.phys->x, c.phys->y, c.phys->unit);
  if (c.time) png_set_tIME(png, info, &*c.time);
  if (!c.texts->empty())
    png_set_text(png, info, c.texts->data(), static_cast<int>(c.texts->size()));
  png_write_info(png, info);
  if constexpr (std::endian::native == std::endian::little)
    if (c.bits == 16) png_set_swap(png);
  return true;
}

bool WriteRows(png_structp png, const std::byte* values, std::size_t rowBytes, std::int32_t count) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (std::int32_t row = 0; row < count; ++row)
    png_write_row(
        png, reinterpret_cast<png_const_bytep>(values) + rowBytes * static_cast<std::size_t>(row));
  return true;
}

bool WriteEnd(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, info);
  return true;
}

}  // namespace

PngWriter::PngWriter(CheckedFile& file, const Header& header, const std::string& shown)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.file = &file;
  s.cannot = "cannot write " + shown;
  s.rowBytes = static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.nchannels) *
               header.format.size();
  s.height = header.height;
  s.png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.messages, PngOnWriteError, PngOnWarning);
  if (!s.png) throw std::bad_alloc();
  s.info = png_create_info_struct(s.png);
  if (!s.info) throw std::bad_alloc();
  png_set_write_fn(s.png, &file, WriteProc, FlushProc);

  // The text chunks, in the header's order; the strings stay the header's
  // until libpng has copied them.
  std::vector<std::string> keys;
  keys.reserve(header.extra_attribs.size());
  std::vector<const Attribute*> values;
  std::optional<png_time> time;
  for (const Attribute& value : header.extra_attribs) {
    if (!Is(value, TypeDesc::STRING) || IsSetting(value.name())) continue;
    int fields[6] = {};
    if (value.name() == "DateTime") {
      if (IsTimeText(value.get_string(), fields)) time = TimeOf(fields);
      continue;
    }
    keys.push_back(KeyOf(value.name()));
    values.push_back(&value);
  }
  std::vector<png_text> texts(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[i].key = keys[i].data();
    texts[i].text = const_cast<char*>(values[i]->strings().front().c_str());
  }
  const Chunks chunks{&header,
                      ColourTypeOf(header),
                      static_cast<int>(8 * header.format.size()),
                      header.get_int_attribute(kPngLevelAttribute, kDefaultLevel),
                      PhysOf(header),
                      time,
                      &texts,
                      ColourOf(header).value_or(ColourChunks{})};
  if (!WriteHeader(s.png, s.info, chunks)) Fail();
}

PngWriter::~PngWriter() = default;

void PngWriter::Fail() {
  state_->failed = true;
  state_->file->ThrowIfFailed();
  throw Failure(state_->cannot + ": " + OneLineOr(state_->messages.text, "write error"));
}

std::byte* PngWriter::Room(std::int32_t rows) {
  State& s = *state_;
  s.room.resize(s.rowBytes * static_cast<std::size_t>(rows));
  return s.room.data();
}

void PngWriter::Filled(std::int32_t rows) {
  State& s = *state_;
  if (s.failed || !WriteRows(s.png, s.room.data(), s.rowBytes, rows)) Fail();
  s.written += rows;
}

void PngWriter::Finish() {
  State& s = *state_;
  if (s.failed || s.written != s.height || !WriteEnd(s.png, s.info)) Fail();
}

}  // namespace duskara::cli
