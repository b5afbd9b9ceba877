/*
 * Decides whether a header can be encoded straight through libjpeg and, if so, encodes it band by
 * band into a checked file. JpegWriterRefuses is the gate: the block builders and the writer's
 * constructor read attribute types and ranges without testing them again, so a header has to pass
 * it first. The constructor prepares the Exif and IPTC blocks, starts the compressor and writes
 * the markers; after that come pairs of Room and Filled, top row first, and one Finish. Compressed
 * bytes gather in the buffer inside State and go to the checked file when it fills and at the end.
 * libjpeg's errors surface as Failure, while file errors stay in the checked file for the caller
 * to look up.
 */
#include "cli/files/JpegOutput.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/files/CheckedFile.h"
#include "cli/files/Compression.h"
#include "cli/files/InputFile.h"
#include "cli/files/JpegLibrary.h"
#include "cli/files/Metadata.h"

namespace duskara::cli {
namespace {

using TypeDesc = ValueType;

// OpenImageIO's quality when the header gives none.
constexpr int kDefaultQuality = 98;
constexpr std::size_t kChunk = 64 * 1024;
// The most of an ICC profile the numbered pieces of it hold (255 marker
// segments of 65519 bytes), and of an Exif text taken: all the texts
// together fit one segment, so nothing taken is one FitJpegMarkers would
// leave out.
constexpr std::size_t kMaxIccBytes = 255 * std::size_t{65519};
constexpr std::size_t kMaxExifText = 2000;

// The checked file, written where libjpeg asks.
struct Destination {
  jpeg_destination_mgr manager;  // first: libjpeg hands its address back
  // Borrowed, so the file must outlive the writer.
  CheckedFile* file = nullptr;
  std::array<JOCTET, kChunk> buffer{};
};

// libjpeg calls this from jpeg_start_compress, and EmptyOutputBuffer calls it again to make the
// whole buffer free.
void InitDestination(j_compress_ptr info) {
  auto& d = *reinterpret_cast<Destination*>(info->dest);
  d.manager.next_output_byte = d.buffer.data();
  d.manager.free_in_buffer = d.buffer.size();
}

// The checked file keeps the first failure for the writer to report.
boolean EmptyOutputBuffer(j_compress_ptr info) {
  auto& d = *reinterpret_cast<Destination*>(info->dest);
  // Writes the full buffer whatever free_in_buffer says: libjpeg calls this when the buffer is
  // used up and does not promise that its two counters are current.
  d.file->write(d.buffer.data(), d.buffer.size());
  InitDestination(info);
  // FALSE would ask libjpeg to suspend, and Filled has no way to resume a row.
  return TRUE;
}

// Called from jpeg_finish_compress for the last, partly filled buffer: with 65000 of the 65536
// bytes still free, 536 are written.
void TermDestination(j_compress_ptr info) {
  auto& d = *reinterpret_cast<Destination*>(info->dest);
  d.file->write(d.buffer.data(), d.buffer.size() - d.manager.free_in_buffer);
}

// Whether OpenImageIO's writer calls the image sRGB, which it says in Exif.
bool IsSrgb(const Header& header) {
  const std::string name = header.get_string_attribute("oiio:ColorSpace");
  // The length test comes first because std::equal reads as many characters of "srgb" as the name
  // has. Only the name's side is lowered, so "sRGB" and "SRGB" both match.
  return name.size() == 4 && std::equal(name.begin(), name.end(), "srgb", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// A zero inside the text is turned down because the comment and the Exif texts are written with a
// zero as their end.
bool IsText(const Attribute& value, std::size_t most) {
  if (value.type() != TypeDesc::STRING) return false;
  const std::string text = value.get_string();
  return !text.empty() && text.size() <= most && text.find('\0') == std::string_view::npos;
}

bool IsInt(const Attribute& value) { return value.type() == TypeDesc::INT; }

bool IsWhole(const Attribute& value) {
  if (value.type() != TypeDesc::FLOAT) return false;
  const float f = value.get_float();
  // The range is tested before the cast, which keeps the conversion to int defined and turns NaN
  // away; its top is what the 16-bit density fields hold. 72.0 passes, 72.5 does not.
  return f >= 1.0f && f <= 65535.0f && f == static_cast<float>(static_cast<int>(f));
}

// The quality a "jpeg:N" compression names, or nullopt for another.
std::optional<int> NamedQuality(std::string_view compression) {
  if (compression == "jpeg") return kDefaultQuality;
  if (!compression.starts_with("jpeg:")) return std::nullopt;
  compression.remove_prefix(5);
  int quality = 0;
  const auto [end, error] =
      std::from_chars(compression.data(), compression.data() + compression.size(), quality);
  // The number must reach the end of the text: "jpeg:90" gives 90, while "jpeg:", "jpeg:90x",
  // "jpeg:0" and "jpeg:101" give nullopt.
  if (error != std::errc{} || end != compression.data() + compression.size() || quality < 1 ||
      quality > 100)
    return std::nullopt;
  return quality;
}

int QualityOf(const Header& header) {
  // The quality attribute goes before the one in the compression text. For a header that passed
  // JpegWriterRefuses the two agree, unless the text is a bare "jpeg", which then leaves the
  // choice to the attribute.
  if (const Attribute* quality = header.find_attribute(kQualityAttribute))
    return quality->get_int();
  return NamedQuality(std::string(header.get_string_attribute(kCompressionAttribute, "jpeg")))
      .value_or(kDefaultQuality);
}

// The luma's sampling factors a "jpeg:subsampling" names.
std::optional<std::pair<int, int>> Sampling(std::string_view name) {
  // Each pair is horizontal, then vertical, against chroma factors of 1 by 1: {2, 2} gives one
  // chroma sample for every 2 by 2 pixels.
  if (name == "4:4:4") return std::pair{1, 1};
  if (name == "4:2:2") return std::pair{2, 1};
  if (name == "4:2:0") return std::pair{2, 2};
  if (name == "4:1:1") return std::pair{4, 1};
  return std::nullopt;
}

// The Exif tag of a text attribute written, or 0.
std::uint16_t TextTag(std::string_view name) {
  for (const ExifText& text : kExifTexts)
    if (name == text.name) return text.tag;
  return 0;
}

// The most bytes of a text attribute written, or 0 for one not written as
// text.
std::size_t MostOfText(std::string_view name) {
  // The IPTC table is asked first, so a text found in both tables gets its IPTC limit rather than
  // kMaxExifText.
  for (const IptcText& text : kIptcTexts)
    if (name == text.name || name == text.alias) return text.most;
  return TextTag(name) != 0 ? kMaxExifText : 0;
}

// An Exif block ("Exif\0\0" and a little-endian TIFF directory) of the
// header's tags, in the header's order: values longer than four bytes
// first, then the directory.
std::vector<JOCTET> ExifBlock(const Header& header) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    // The value's bytes in file order. Up to four of them sit in the directory entry itself; a
    // longer value is stored ahead of the directory and the entry holds its offset.
    std::vector<JOCTET> value;
  };
  std::vector<Entry> entries;
  const auto u32 = [](std::vector<JOCTET>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<JOCTET>(v >> (8 * i)));
  };
  for (const Attribute& value : header.extra_attribs) {
    const std::string_view name = value.name();
    if (const std::uint16_t tag = TextTag(name)) {
      const std::string text = value.get_string();
      std::vector<JOCTET> bytes(text.begin(), text.end());
      bytes.push_back(0);
      // Type 2 is ASCII text, whose count includes the ending zero.
      entries.push_back({tag, 2, static_cast<std::uint32_t>(bytes.size()), bytes});
    } else if (name == "XResolution" || name == "YResolution") {
      std::vector<JOCTET> bytes;
      // Type 5 is a rational, two 32-bit numbers: 300 is written as 300/1. IsWhole has made sure
      // that the cast loses nothing.
      u32(bytes, static_cast<std::uint32_t>(value.get_float()));
      u32(bytes, 1);
      entries.push_back(
          {static_cast<std::uint16_t>(name == "XResolution" ? 0x011A : 0x011B), 5, 1, bytes});
    } else if (name == "Orientation") {
      const auto orientation = static_cast<std::uint16_t>(value.get_int());
      entries.push_back(
          {0x0112,
           3,
           1,
           {static_cast<JOCTET>(orientation & 0xFF), static_cast<JOCTET>(orientation >> 8), 0, 0}});
    }
  }
  // An sRGB image's Exif directory comes after the first, pointed to from
  // its last entry.
  const bool srgb = IsSrgb(header);
  // A placeholder whose value is filled in at the end, once the offset is known. It must stay the
  // last entry, because it is found there by its distance from the end of the block.
  if (srgb) entries.push_back({kExifDirectoryTag, 4, 1, {}});
  std::vector<JOCTET> block = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
  // Offsets count from the "II" byte order mark, six bytes into the block. The header there is the
  // mark, the number 42 and the first directory's offset, eight bytes in all.
  constexpr std::uint32_t kTiffHeader = 8;
  std::vector<JOCTET> data;
  std::vector<std::uint32_t> at;
  for (const Entry& e : entries) {
    // Each entry gets a slot, even one stored inline, so that `at` and `entries` share an index.
    // If the first two values take 8 bytes each, they lie at 8 and 16, and a directory right after
    // them starts at 24.
    at.push_back(kTiffHeader + static_cast<std::uint32_t>(data.size()));
    if (e.value.size() > 4) data.insert(data.end(), e.value.begin(), e.value.end());
  }
  u32(block, kTiffHeader + static_cast<std::uint32_t>(data.size()));
  block.insert(block.end(), data.begin(), data.end());
  block.push_back(static_cast<JOCTET>(entries.size() & 0xFF));
  block.push_back(static_cast<JOCTET>(entries.size() >> 8));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // An entry is 12 bytes: tag, type, count, then the value or its offset. The type's high byte
    // is 0, as the types used here are all below 256.
    block.insert(block.end(), {static_cast<JOCTET>(e.tag & 0xFF), static_cast<JOCTET>(e.tag >> 8),
                               static_cast<JOCTET>(e.type), 0});
    u32(block, e.count);
    if (e.value.size() > 4) {
      u32(block, at[i]);
    } else {
      std::vector<JOCTET> inline4 = e.value;
      inline4.resize(4, 0);
      block.insert(block.end(), inline4.begin(), inline4.end());
    }
  }
  u32(block, 0);  // no next directory
  if (srgb) {
    // Must be taken before the insertion below: the block's present end is where the second
    // directory will start, less the six bytes of "Exif\0\0" that offsets leave out.
    const auto at = static_cast<std::uint32_t>(block.size() - 6);
    // The last four bytes are the next-directory field, and the four before them are the
    // placeholder's value.
    for (int i = 0; i < 4; ++i) *(block.end() - 8 + i) = static_cast<JOCTET>(at >> (8 * i));
    block.insert(block.end(), kSrgbExifDirectory.begin(), kSrgbExifDirectory.end());
  }
  return block;
}

// A Photoshop block of IPTC records of the originating program and the
// caption, each from its own attribute and then from the software and the
// description; empty when there are none.
std::vector<JOCTET> IptcBlock(const Header& header) {
  std::vector<JOCTET> records;
  const auto add = [&](JOCTET dataset, const char* name) {
    const Attribute* value = header.find_attribute(name);
    if (value == nullptr) return;
    const std::string text = value->get_string();
    // A record starts with a marker byte, the record number 2, the dataset and the length, high
    // byte first, unlike the Exif block: 300 bytes give 1, 44.
    records.insert(records.end(), {0x1C, 2, dataset, static_cast<JOCTET>(text.size() >> 8),
                                   static_cast<JOCTET>(text.size() & 0xFF)});
    records.insert(records.end(), text.begin(), text.end());
  };
  for (const IptcText& text : kIptcTexts) {
    // A header that has both attributes gets two records of the same dataset, the named one first.
    add(text.dataset, text.name);
    add(text.dataset, text.alias);
  }
  if (records.empty()) return {};
  // The length is given because the literal holds zeros, at which a plain conversion would stop:
  // 14 bytes of "Photoshop 3.0\0" and 8 of resource header. The four length bytes that follow
  // complete the header.
  const std::string_view start{
      "Photoshop 3.0\0"
      "8BIM\x04\x04\0\0",
      22};
  std::vector<JOCTET> block(start.begin(), start.end());
  for (int shift = 24; shift >= 0; shift -= 8)
    block.push_back(static_cast<JOCTET>(records.size() >> shift));
  block.insert(block.end(), records.begin(), records.end());
  return block;
}

}  // namespace

std::string JpegWriterRefuses(const Header& header, Depth depth) {
  if (depth != Depth::k8 || header.format != TypeDesc::UINT8) return "pixels other than 8-bit";
  if (header.nchannels != 3) return "channels other than RGB";
  if (header.tile_width != 0 || header.deep || header.depth > 1) return "tiles";
  if (header.x != 0 || header.y != 0 || header.full_x != 0 || header.full_y != 0 ||
      header.full_width != header.width || header.full_height != header.height)
    return "a data window";
  // Looked up ahead of the loop so that the compression can be compared with it whichever of the
  // two comes first.
  const Attribute* quality = header.find_attribute(kQualityAttribute);
  for (const Attribute& value : header.extra_attribs) {
    const std::string name = value.name();
    const bool ok = [&] {
      // Not written: JPEG has no alpha, and no colour space beside the
      // profile.
      if (name == kUnassociatedAlpha || name == "oiio:ColorSpace") return true;
      // A header without this attribute passes as well, and the constructor then uses 4:2:0.
      if (name == "jpeg:subsampling")
        return value.type() == TypeDesc::STRING && Sampling(value.get_string()).has_value();
      // Written anew from the colour space, as read from an sRGB JPEG.
      if (name == "Exif:ExifVersion" || name == "Exif:FlashPixVersion")
        return IsSrgb(header) && value.type() == TypeDesc::STRING &&
               value.get_string() == (name == "Exif:ExifVersion" ? kExifVersion : kFlashPixVersion);
      // The value is not copied from the header, so it may be accepted only when it equals what
      // the sRGB directory stands for.
      if (name == "Exif:ColorSpace")
        return IsSrgb(header) &&
               (value.type() == TypeDesc::UINT16 || value.type() == TypeDesc::INT) &&
               value.get_int() == kExifSrgb;
      if (name == kQualityAttribute)
        return IsInt(value) && value.get_int() >= 1 && value.get_int() <= 100;
      if (name == kCompressionAttribute) {
        const auto named =
            value.type() == TypeDesc::STRING ? NamedQuality(value.get_string()) : std::nullopt;
        // Two qualities that disagree: which wins is OpenImageIO's rule.
        return named &&
               (quality == nullptr || value.get_string() == "jpeg" || *named == quality->get_int());
      }
      // ExifBlock and IptcBlock call get_string on these names with no test of their own, so the
      // type and the length have to be settled here.
      if (const std::size_t most = MostOfText(name)) return IsText(value, most);
      // Dropped by OpenImageIO's JPEG writer.
      if (name == "DocumentName" || name == "HostComputer") return true;
      // A TIFF input's own layout, which a JPEG does not hold.
      if (name == "planarconfig" || name == "tiff:PhotometricInterpretation" ||
          name == "tiff:PlanarConfiguration" || name == "tiff:Compression" ||
          name == "tiff:RowsPerStrip")
        return true;
      if (name == "oiio:BitsPerSample") return IsInt(value) && value.get_int() == 8;
      // A pixel aspect that the resolutions already give.
      if (name == "PixelAspectRatio")
        return value.type() == TypeDesc::FLOAT && value.get_float() > 0.0f &&
               header.get_float_attribute("XResolution") / value.get_float() ==
                   header.get_float_attribute("YResolution", -1.0f);
      if (name == "XResolution") return IsWhole(value);
      // On its own it is refused: the constructor would pair it with a horizontal density of 1.
      if (name == "YResolution") return IsWhole(value) && header.find_attribute("XResolution");
      if (name == "ResolutionUnit")
        return value.type() == TypeDesc::STRING &&
               (value.get_string() == "in" || value.get_string() == "cm" ||
                value.get_string() == "none");
      if (name == "Orientation")
        return (value.type() == TypeDesc::INT || value.type() == TypeDesc::UINT16) &&
               value.get_int() >= 1 && value.get_int() <= 8;
      if (name == kIccProfile)
        return value.type().basetype == TypeDesc::UINT8 && value.type().arraylen > 0 &&
               static_cast<std::size_t>(value.type().arraylen) <= kMaxIccBytes;
      // An attribute no rule above names is refused, so a new one goes to the other writer until
      // it gets a rule here.
      return false;
    }();
    if (!ok) return name;
  }
  return "";
}

// Kept on the heap at one address, since libjpeg holds pointers into it: the error handler and the
// destination.
struct JpegWriter::State {
  std::string cannot;
  jpeg_compress_struct info{};
  JpegErrors errors;
  Destination destination;
  // True once jpeg_create_compress has succeeded, so that the destructor does not destroy a struct
  // that was not set up.
  bool made = false;
  std::size_t rowBytes = 0;
  std::vector<std::byte> room;

  // Runs also when the constructor throws, as state_ is complete by then. Destroying does not
  // flush: bytes still in the buffer of an unfinished file are dropped.
  ~State() {
    if (made) jpeg_destroy_compress(&info);
  }
  void Check(bool done) const {
    if (!done) throw Failure(cannot + ": " + errors.error);
  }
};

JpegWriter::JpegWriter(CheckedFile& file, const Header& header, const std::string& shown)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.cannot = "cannot write " + shown;
  s.rowBytes = static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.nchannels);
  s.destination.file = &file;
  s.destination.manager.init_destination = InitDestination;
  s.destination.manager.empty_output_buffer = EmptyOutputBuffer;
  s.destination.manager.term_destination = TermDestination;

  // Everything the markers hold, made before libjpeg runs.
  const std::string description = header.get_string_attribute("ImageDescription");
  const std::vector<JOCTET> exif = ExifBlock(header);
  const std::vector<JOCTET> iptc = IptcBlock(header);
  const Attribute* icc = header.find_attribute(kIccProfile);
  // Points into the header's attribute, which is read only during construction; the header need
  // not outlive it.
  const auto* profile = icc ? static_cast<const JOCTET*>(icc->data()) : nullptr;
  const auto profileBytes = icc ? static_cast<unsigned>(icc->type().arraylen) : 0u;
  const int quality = QualityOf(header);
  const auto sampling = Sampling(header.get_string_attribute("jpeg:subsampling", "4:2:0"));
  const float x = header.get_float_attribute("XResolution", 1.0f);
  // XResolution alone counts for both directions; with neither, the density is 1 by 1.
  const float y = header.get_float_attribute("YResolution", x);
  const std::string unit = header.get_string_attribute("ResolutionUnit");

  // Comes before jpeg_create_compress, which can itself report an error and keeps the handler it
  // finds.
  UseJpegErrors(*reinterpret_cast<jpeg_common_struct*>(&s.info), s.errors);
  jpeg_compress_struct* info = &s.info;
  s.Check(Guarded(s.errors, [&] { jpeg_create_compress(info); }));
  s.made = true;
  // Has to follow jpeg_create_compress, which clears the rest of the struct.
  s.info.dest = &s.destination.manager;
  s.info.image_width = static_cast<JDIMENSION>(header.width);
  s.info.image_height = static_cast<JDIMENSION>(header.height);
  s.info.input_components = header.nchannels;
  s.info.in_color_space = JCS_RGB;
  s.Check(Guarded(s.errors, [&] {
    // Needs in_color_space set already, and overwrites quality and sampling, so both are set after
    // it. For RGB input it picks YCbCr, which makes component 0 the luma.
    jpeg_set_defaults(info);
    jpeg_set_quality(info, quality, TRUE);
    if (sampling) {
      info->comp_info[0].h_samp_factor = sampling->first;
      info->comp_info[0].v_samp_factor = sampling->second;
    }
    info->density_unit = unit == "in" ? 1 : unit == "cm" ? 2 : 0;
    info->X_density = static_cast<UINT16>(x);
    info->Y_density = static_cast<UINT16>(y);
    // Writes the start of the file with its JFIF marker. Other markers may be added from here
    // until the first row, in the order they should stand in the file.
    jpeg_start_compress(info, TRUE);
    if (!description.empty())
      jpeg_write_marker(info, JPEG_COM, reinterpret_cast<const JOCTET*>(description.c_str()),
                        static_cast<unsigned>(description.size() + 1));
    // Written even when no attribute gave an entry; the directory then has a count of zero.
    jpeg_write_marker(info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    if (!iptc.empty())
      jpeg_write_marker(info, JPEG_APP0 + 13, iptc.data(), static_cast<unsigned>(iptc.size()));
    // Splits the profile into numbered segments: 100000 bytes become one of 65519 and one of
    // 34481.
    if (profile != nullptr) jpeg_write_icc_profile(info, profile, profileBytes);
  }));
}

// Defined here, where State is complete, as unique_ptr needs to delete it.
JpegWriter::~JpegWriter() = default;

std::byte* JpegWriter::Room(std::int32_t rows) {
  // May move the buffer, so a pointer from an earlier call no longer holds. Rows from the previous
  // band may still be in it; the caller overwrites all it asked for.
  state_->room.resize(state_->rowBytes * static_cast<std::size_t>(rows));
  return state_->room.data();
}

// `rows` must not exceed what the last Room was asked for. A failed file write does not throw
// here, since EmptyOutputBuffer reports success to libjpeg; BandWriter checks the file after each
// band.
void JpegWriter::Filled(std::int32_t rows) {
  State& s = *state_;
  jpeg_compress_struct* info = &s.info;
  JOCTET* values = reinterpret_cast<JOCTET*>(s.room.data());
  const std::size_t rowBytes = s.rowBytes;
  s.Check(Guarded(s.errors, [&] {
    for (std::int32_t row = 0; row < rows; ++row) {
      JSAMPROW line = values + rowBytes * static_cast<std::size_t>(row);
      jpeg_write_scanlines(info, &line, 1);
    }
  }));
}

void JpegWriter::Finish() {
  State& s = *state_;
  jpeg_compress_struct* info = &s.info;
  // libjpeg reports an error if fewer rows than image_height were handed over. TermDestination
  // runs within this call, so the checked file has to be examined once more afterwards.
  s.Check(Guarded(s.errors, [&] { jpeg_finish_compress(info); }));
}

}  // namespace duskara::cli
