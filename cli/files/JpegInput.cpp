#include "cli/files/JpegInput.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/base/Terminal.h"
#include "cli/files/DataTypes.h"
#include "cli/files/Formats.h"
#include "cli/files/IccProfile.h"
#include "cli/files/JpegLibrary.h"
#include "cli/files/PixelMaps.h"

namespace duskara::cli {
namespace {

using TypeDesc = ValueType;

constexpr std::size_t kChunk = 64 * 1024;

// The bytes the tool opened, read where libjpeg asks.
struct Source {
  jpeg_source_mgr manager;  // first: libjpeg hands its address back
  InputBytes* bytes = nullptr;
  std::uint64_t at = 0;
  std::array<JOCTET, kChunk> buffer{};
};

constexpr std::array<JOCTET, 2> kEnd = {0xFF, JPEG_EOI};
constexpr JOCTET kStartOfImage = 0xD8;

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info) {
  auto& source = *reinterpret_cast<Source*>(info->src);
  const std::size_t got =
      source.bytes->pread(source.buffer.data(), kChunk, static_cast<int64_t>(source.at));
  source.at += got;
  if (got == 0) {
    // The data ended early: an end marker, and a warning that fails the file.
    WARNMS(info, JWRN_JPEG_EOF);
    source.manager.next_input_byte = kEnd.data();
    source.manager.bytes_in_buffer = kEnd.size();
    return TRUE;
  }
  source.manager.next_input_byte = source.buffer.data();
  source.manager.bytes_in_buffer = got;
  return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
  auto& source = *reinterpret_cast<Source*>(info->src);
  if (count <= 0) return;
  const auto skip = static_cast<std::size_t>(count);
  if (skip <= source.manager.bytes_in_buffer) {
    source.manager.next_input_byte += skip;
    source.manager.bytes_in_buffer -= skip;
    return;
  }
  source.at += skip - source.manager.bytes_in_buffer;
  source.manager.bytes_in_buffer = 0;
  FillInputBuffer(info);
}

void TermSource(j_decompress_ptr) {}

// A block of an Exif or IPTC marker, read with its bounds checked.
class Bytes {
 public:
  Bytes(const JOCTET* data, std::size_t size, bool bigEndian = false)
      : data_(data), size_(size), big_(bigEndian) {}
  bool Has(std::size_t at, std::size_t count) const { return at <= size_ && count <= size_ - at; }
  std::uint32_t U16(std::size_t at) const {
    return big_ ? (std::uint32_t{data_[at]} << 8) | data_[at + 1]
                : (std::uint32_t{data_[at + 1]} << 8) | data_[at];
  }
  std::uint32_t U32(std::size_t at) const {
    return big_ ? (U16(at) << 16) | U16(at + 2) : (U16(at + 2) << 16) | U16(at);
  }
  const JOCTET* At(std::size_t at) const { return data_ + at; }
  std::size_t size() const { return size_; }

 private:
  const JOCTET* data_;
  std::size_t size_;
  bool big_;
};

// A text without zeros inside, from `size` bytes that may end in one.
std::optional<std::string> Text(const JOCTET* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

// Exif tags of the first directory the reader takes.
constexpr std::uint32_t kOrientationTag = 0x0112;
constexpr std::uint32_t kXResolutionTag = 0x011A;
constexpr std::uint32_t kYResolutionTag = 0x011B;
constexpr std::uint32_t kAscii = 2, kShort = 3, kLong = 4, kRational = 5;

// The header's attributes from an Exif block (after "Exif\0\0"); false for
// one holding anything else.
bool ReadExif(const JOCTET* data, std::size_t size, Header& header) {
  if (size < 8) return false;
  const bool big = data[0] == 'M' && data[1] == 'M';
  if (!big && !(data[0] == 'I' && data[1] == 'I')) return false;
  const Bytes exif(data, size, big);
  if (exif.U16(2) != 42) return false;
  const std::size_t directory = exif.U32(4);
  if (!exif.Has(directory, 2)) return false;
  const std::size_t count = exif.U16(directory);
  if (!exif.Has(directory + 2, count * 12 + 4) || exif.U32(directory + 2 + count * 12) != 0)
    return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = directory + 2 + i * 12;
    const std::uint32_t tag = exif.U16(entry), type = exif.U16(entry + 2);
    const std::uint32_t values = exif.U32(entry + 4);
    const auto text = std::find_if(kExifTexts.begin(), kExifTexts.end(),
                                   [&](const ExifText& t) { return t.tag == tag; });
    if (text != kExifTexts.end()) {
      const char* name = text->name;
      if (type != kAscii) return false;
      const std::size_t at = values <= 4 ? entry + 8 : exif.U32(entry + 8);
      if (!exif.Has(at, values)) return false;
      const auto value = Text(exif.At(at), values);
      if (!value) return false;
      header.attribute(name, *value);
    } else if (tag == kOrientationTag) {
      if (type != kShort || values != 1) return false;
      const auto orientation = static_cast<std::uint16_t>(exif.U16(entry + 8));
      header.attribute("Orientation", TypeDesc::UINT16, &orientation);
    } else if (tag == kXResolutionTag || tag == kYResolutionTag) {
      if (type != kRational || values != 1) return false;
      const std::size_t at = exif.U32(entry + 8);
      if (!exif.Has(at, 8)) return false;
      // Whole numbers only, which any division gives alike.
      const std::uint32_t numerator = exif.U32(at), denominator = exif.U32(at + 4);
      if (denominator == 0 || numerator % denominator != 0 || numerator / denominator > (1u << 24))
        return false;
      header.attribute(tag == kXResolutionTag ? "XResolution" : "YResolution",
                       static_cast<float>(numerator / denominator));
    } else if (tag == kExifDirectoryTag) {
      // Only the directory of an sRGB image, as OpenImageIO writes it.
      const std::size_t at = exif.U32(entry + 8);
      if (big || type != kLong || values != 1 || !exif.Has(at, kSrgbExifDirectory.size()) ||
          !std::equal(kSrgbExifDirectory.begin(), kSrgbExifDirectory.end(), exif.At(at)))
        return false;
      header.attribute("Exif:ExifVersion", kExifVersion);
      header.attribute("Exif:FlashPixVersion", kFlashPixVersion);
      header.attribute("Exif:ColorSpace", TypeDesc::UINT16, &kExifSrgb);
    } else {
      return false;
    }
  }
  return true;
}

constexpr std::string_view kPhotoshop{"Photoshop 3.0\0", 14};
// A piece of an ICC profile, before its number and the count of pieces.
constexpr std::string_view kIccMarker{"ICC_PROFILE\0", 12};

// The header's attributes from a Photoshop block of IPTC records; false for
// one holding anything else.
bool ReadIptc(const JOCTET* data, std::size_t size, Header& header) {
  const Bytes block(data, size, true);
  std::size_t at = kPhotoshop.size();
  // One resource, 8BIM 0x0404, with an empty name.
  if (!block.Has(at, 12) || std::memcmp(block.At(at), "8BIM\x04\x04\0\0", 8) != 0) return false;
  const std::size_t records = block.U32(at + 8);
  at += 12;
  if (!block.Has(at, records) || at + records != size) return false;
  const std::size_t end = at + records;
  while (at < end) {
    if (!block.Has(at, 5) || data[at] != 0x1C || data[at + 1] != 2) return false;
    const JOCTET dataset = data[at + 2];
    const std::size_t length = block.U16(at + 3);
    if (length >= 0x8000 || !block.Has(at + 5, length) || at + 5 + length > end) return false;
    const auto text = Text(block.At(at + 5), length);
    if (!text) return false;
    // Each names an attribute of its own, and the text of another of the
    // header's, which the file's other blocks must agree with.
    const auto known = std::find_if(kIptcTexts.begin(), kIptcTexts.end(),
                                    [&](const IptcText& t) { return t.dataset == dataset; });
    if (known == kIptcTexts.end() || text->size() > known->most) return false;
    const Attribute* other = header.find_attribute(known->alias);
    if (other != nullptr && other->get_string() != *text) return false;
    if (other == nullptr && dataset != kCaptionDataset) return false;
    header.attribute(known->name, *text);
    if (other == nullptr) header.attribute(known->alias, *text);
    at += 5 + length;
  }
  return true;
}

bool Starts(const jpeg_saved_marker_ptr marker, std::string_view with) {
  return marker->data_length >= with.size() &&
         std::memcmp(marker->data, with.data(), with.size()) == 0;
}

// The chroma subsampling as OpenImageIO names it, or "" for one it does not
// name.
std::string Subsampling(const jpeg_decompress_struct& info) {
  const jpeg_component_info* c = info.comp_info;
  if (c[1].h_samp_factor != 1 || c[1].v_samp_factor != 1 || c[2].h_samp_factor != 1 ||
      c[2].v_samp_factor != 1)
    return "";
  const int h = c[0].h_samp_factor, v = c[0].v_samp_factor;
  if (h == 1 && v == 1) return "4:4:4";
  if (h == 2 && v == 1) return "4:2:2";
  if (h == 2 && v == 2) return "4:2:0";
  if (h == 4 && v == 1) return "4:1:1";
  return "";
}

}  // namespace

struct JpegReader::State {
  std::optional<InputBytes> own;
  std::string cannot;
  jpeg_decompress_struct info{};
  JpegErrors errors;
  Source source;
  bool made = false;
  InputHeader input;
  std::int32_t rowsRead = 0;
  std::string trailing;  // a warning after the last row

  ~State() {
    if (made) jpeg_destroy_decompress(&info);
  }

  [[noreturn]] void Fail(const char* why) const { throw Failure(cannot + ": " + why); }

  // The header as OpenImageIO's reader makes it, or false for a file it
  // leaves to OpenImageIO.
  bool MakeHeader();
  // The ICC profile's attributes added to `header`; false when its markers
  // do not make one the direct reader takes. Throws Failure for a profile
  // that points past its end.
  bool ReadProfile(Header& header);
};

bool JpegReader::State::ReadProfile(Header& header) {
  JOCTET* profile = nullptr;
  unsigned int size = 0;
  boolean read = FALSE;
  jpeg_decompress_struct* decompress = &info;
  const bool returned =
      Guarded(errors, [&] { read = jpeg_read_icc_profile(decompress, &profile, &size); });
  const std::unique_ptr<JOCTET, decltype(&std::free)> owned(profile, &std::free);
  if (!returned || !read || errors.warnings != 0 || profile == nullptr) return false;
  if (!AddIccProfile(header, {profile, size})) Fail(kIccPastItsEnd);
  return true;
}

bool JpegReader::State::MakeHeader() {
  const jpeg_decompress_struct& i = info;
  if (i.progressive_mode || i.arith_code || i.data_precision != 8 || i.saw_Adobe_marker ||
      errors.warnings != 0)
    return false;
  const bool grey = i.num_components == 1 && i.jpeg_color_space == JCS_GRAYSCALE;
  const bool colour = i.num_components == 3 && i.jpeg_color_space == JCS_YCbCr;
  if (!grey && !colour) return false;
  Header header(static_cast<int>(i.image_width), static_cast<int>(i.image_height), i.num_components,
                TypeDesc::UINT8);
  header.attribute("oiio:ColorSpace", "sRGB");
  if (colour) {
    const std::string subsampling = Subsampling(i);
    if (subsampling.empty()) return false;
    header.attribute("jpeg:subsampling", subsampling);
  }
  bool profile = false;
  for (jpeg_saved_marker_ptr m = i.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0) {
      if (!Starts(m, {"JFIF\0", 5})) return false;
    } else if (m->marker == JPEG_APP0 + 1) {
      if (!Starts(m, {"Exif\0\0", 6}) || !ReadExif(m->data + 6, m->data_length - 6, header))
        return false;
    } else if (m->marker == JPEG_APP0 + 13) {
      if (!Starts(m, kPhotoshop) || !ReadIptc(m->data, m->data_length, header)) return false;
    } else if (m->marker == JPEG_APP0 + 2) {
      // A piece of an ICC profile, read whole below (a shorter one is not
      // one to libjpeg).
      if (!Starts(m, kIccMarker) || m->data_length < kIccMarker.size() + 2) return false;
      profile = true;
    } else if (m->marker == JPEG_COM) {
      const auto text = Text(m->data, m->data_length);
      if (!text) return false;
      if (!header.find_attribute("ImageDescription")) header.attribute("ImageDescription", *text);
    } else {
      return false;
    }
  }
  // The JFIF density: a resolution when both are above 1; the pixel aspect
  // from it or from Exif's; and the unit when the header has a resolution.
  const bool density = i.X_density > 1 && i.Y_density > 1;
  if (!density && (i.X_density != 1 || i.Y_density != 1)) return false;
  if (i.density_unit > 2) return false;
  if (density) {
    header.attribute("XResolution", static_cast<float>(i.X_density));
    header.attribute("YResolution", static_cast<float>(i.Y_density));
  }
  const Attribute* x = header.find_attribute("XResolution");
  const Attribute* y = header.find_attribute("YResolution");
  if ((x == nullptr) != (y == nullptr)) return false;
  if (x != nullptr) {
    const float aspect = x->get_float() / y->get_float();
    if (aspect != 1.0f) {
      if (!density) return false;  // an aspect from Exif alone
      header.attribute("PixelAspectRatio", aspect);
    }
    static constexpr std::array<const char*, 3> kUnits = {"none", "in", "cm"};
    header.attribute("ResolutionUnit", kUnits[i.density_unit]);
  }
  // The profile, after the rest wherever its markers stand; one whose
  // pieces do not make a whole (libjpeg warns) is left to OpenImageIO.
  if (profile && !ReadProfile(header)) return false;
  input = {std::move(header), "jpeg", Depth::k8, false};
  return true;
}

JpegReader::JpegReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
JpegReader::~JpegReader() = default;

const InputHeader& JpegReader::input() const { return state_->input; }

void JpegReader::Read(std::int32_t rows, std::byte* into) {
  State& s = *state_;
  const std::size_t rowBytes = static_cast<std::size_t>(s.input.header.width) *
                               static_cast<std::size_t>(s.input.header.nchannels);
  for (std::int32_t row = 0; row < rows; ++row) {
    JSAMPROW line = reinterpret_cast<JSAMPROW>(into + rowBytes * static_cast<std::size_t>(row));
    jpeg_decompress_struct* info = &s.info;
    if (!Guarded(s.errors, [&] { jpeg_read_scanlines(info, &line, 1); })) s.Fail(s.errors.error);
    // libjpeg reads past damaged data with a warning; its rows are not the
    // file's.
    if (s.errors.warnings != 0) s.Fail(s.errors.warning);
  }
  s.rowsRead += rows;
  if (s.rowsRead == s.input.header.height) {
    // Past the last row libjpeg only reads to the end marker. Bytes left
    // before it are what some writers pad with, or what data decoded wrongly
    // left over; libjpeg cannot tell which, so, as OpenImageIO did, this is
    // a warning and not a failure.
    jpeg_decompress_struct* info = &s.info;
    if (!Guarded(s.errors, [&] { jpeg_finish_decompress(info); })) s.Fail(s.errors.error);
    if (s.errors.warnings != 0) s.trailing = s.errors.warning;
  }
}

const std::string& JpegReader::Trailing() const { return state_->trailing; }

std::unique_ptr<JpegReader> OpenJpeg(const OpenedInput& input, std::optional<Depth> depth) {
  if (depth && *depth != Depth::k8) return nullptr;
  const std::string named = FormatOfExtension(input.path);
  if (!named.empty() && named != "jpeg") return nullptr;
  if (!input.bytes) CheckInputPath(input.path);
  auto state = std::make_unique<JpegReader::State>();
  state->cannot = "cannot read " + input.path;
  InputBytes* bytes = input.bytes;
  if (!bytes) {
    state->own.emplace(input.path);
    if (!state->own->opened()) return nullptr;
    bytes = &*state->own;
  }
  // A JPEG's start, and its end marker last: a file cut short is left to
  // OpenImageIO, which renders what it holds with a warning.
  std::array<JOCTET, 3> start{};
  std::array<JOCTET, 2> end{};
  const std::uint64_t size = bytes->size();
  if (size < 8 || bytes->pread(start.data(), start.size(), 0) != start.size() ||
      bytes->pread(end.data(), end.size(), static_cast<int64_t>(size - 2)) != end.size() ||
      start[0] != 0xFF || start[1] != kStartOfImage || start[2] != 0xFF || end != kEnd)
    return nullptr;

  JpegReader::State& s = *state;
  s.source.bytes = bytes;
  s.source.manager.init_source = InitSource;
  s.source.manager.fill_input_buffer = FillInputBuffer;
  s.source.manager.skip_input_data = SkipInputData;
  s.source.manager.resync_to_restart = jpeg_resync_to_restart;
  s.source.manager.term_source = TermSource;
  UseJpegErrors(*reinterpret_cast<jpeg_common_struct*>(&s.info), s.errors);
  jpeg_decompress_struct* info = &s.info;
  if (!Guarded(s.errors, [&] { jpeg_create_decompress(info); })) return nullptr;
  s.made = true;
  s.info.src = &s.source.manager;
  const bool read = Guarded(s.errors, [&] {
    jpeg_save_markers(info, JPEG_COM, 0xFFFF);
    for (int app = 0; app < 16; ++app) jpeg_save_markers(info, JPEG_APP0 + app, 0xFFFF);
    jpeg_read_header(info, TRUE);
  });
  if (!read || !s.MakeHeader()) return nullptr;
  if (!Guarded(s.errors, [&] { jpeg_start_decompress(info); }) || s.errors.warnings != 0 ||
      s.info.output_components != s.input.header.nchannels)
    return nullptr;
  return std::make_unique<JpegReader>(std::move(state));
}

InputHeader DecodeJpeg(const std::string& path, JpegReader& reader, BandSink& sink) {
  const InputHeader& input = reader.input();
  const Header& header = input.header;
  const std::size_t rowBytes =
      static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.nchannels);
  const std::int32_t band = BandRows(header, input.format, rowBytes);
  sink.Start(input, Depth::k8, band, rowBytes * static_cast<std::size_t>(band));
  for (std::int32_t y = 0; y < header.height; y += band) {
    const std::int32_t end = std::min(header.height, y + band);
    reader.Read(end - y, sink.Room());
    sink.Filled(y, end);
  }
  WarnAbout(path, reader.Trailing());
  return input;
}

}  // namespace duskara::cli
