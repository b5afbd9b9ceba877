/*
 * Writes a TIFF strip by strip through libtiff, compressing the strips on a shared pool of
 * threads. A header goes through TiffWriterRefuses first, because the constructor relies on what
 * that accepts. Rows then come in by pairs of calls, Room for the place to put them and Filled
 * once they are there, and Finish ends the file. Filled passes whole strips to WriteStrips, which
 * encodes them in parallel and hands them to libtiff in order as raw strips; rows short of a strip
 * wait in `pending`. The bytes reach the checked file through WriteProc, and Fail looks there
 * first for the cause of an error.
 */
#include "cli/files/TiffOutput.h"

#include <libdeflate.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/files/CheckedFile.h"
#include "cli/files/Compression.h"
#include "cli/files/DataTypes.h"
#include "cli/files/Metadata.h"
#include "cli/files/PixelMaps.h"
#include "cli/files/TiffLibrary.h"
#include "parts/PartPool.h"

namespace duskara::cli {
namespace {

using TypeDesc = ValueType;

// OpenImageIO's TIFF writer's strip height when the header names none.
constexpr std::uint32_t kDefaultRowsPerStrip = 32;
// The deflate level when the compression names none: zlib's default, which
// libvips and ImageMagick write with too.
constexpr int kDefaultZipLevel = 6;

// The checked file, written where libtiff asks.
struct Target {
  CheckedFile* file;
  std::uint64_t at = 0;
  // The furthest byte written, which stands for the file's size. Seeking back to patch an offset
  // does not lower it.
  std::uint64_t end = 0;
};

// Handles given this procedure are opened for writing, so a read simply gets nothing.
tmsize_t NoReadProc(thandle_t, void*, tmsize_t) { return 0; }

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto& target = *static_cast<Target*>(handle);
  if (size <= 0) return 0;
  // The checked file keeps the first failure for Finish to report.
  target.file->pwrite(buffer, static_cast<std::size_t>(size), static_cast<int64_t>(target.at));
  // libtiff is told that everything was written whatever pwrite met, so a failed write shows in
  // the checked file and not as an error of libtiff's.
  target.at += static_cast<std::uint64_t>(size);
  target.end = std::max(target.end, target.at);
  return size;
}

toff_t TargetSeekProc(thandle_t handle, toff_t offset, int whence) {
  auto& target = *static_cast<Target*>(handle);
  target.at = TiffSeekFrom(target.at, target.end, offset, whence);
  return target.at;
}

toff_t TargetSizeProc(thandle_t handle) { return static_cast<Target*>(handle)->end; }

// The text tags OpenImageIO's writer writes from attributes of these names.
struct TextTag {
  const char* name;
  ttag_t tag;
};
// TiffWriterRefuses accepts a text attribute by this table and the constructor sets its tag from
// it, so one new entry serves both.
constexpr TextTag kTextTags[] = {
    {"Software", TIFFTAG_SOFTWARE},
    {"DateTime", TIFFTAG_DATETIME},
    {"Artist", TIFFTAG_ARTIST},
    {"Copyright", TIFFTAG_COPYRIGHT},
    {"DocumentName", TIFFTAG_DOCUMENTNAME},
    {"ImageDescription", TIFFTAG_IMAGEDESCRIPTION},
    {"HostComputer", TIFFTAG_HOSTCOMPUTER},
    {"Make", TIFFTAG_MAKE},
    {"Model", TIFFTAG_MODEL},
};

struct CompressionChoice {
  std::uint16_t tag = COMPRESSION_NONE;
  // Used for deflate alone; the other compressions carry it unread.
  int level = kDefaultZipLevel;
};

// "zip" gives deflate at level 6 and "zip:9" at level 9. "zip:", "zip:12" and "lzw:5" give
// nothing, since a level is one digit from 1 to 9 and belongs to deflate only.
std::optional<CompressionChoice> CompressionNamed(const std::string& text) {
  const auto colon = text.find(':');
  // Without a colon, find returns npos and substr takes the whole text.
  const std::string name = text.substr(0, colon);
  CompressionChoice choice;
  if (name.empty() || name == "none")
    choice.tag = COMPRESSION_NONE;
  else if (name == "zip")
    choice.tag = COMPRESSION_ADOBE_DEFLATE;
  else if (name == "lzw")
    choice.tag = COMPRESSION_LZW;
  else if (name == "packbits")
    choice.tag = COMPRESSION_PACKBITS;
  else
    return std::nullopt;
  if (colon != std::string::npos) {
    if (choice.tag != COMPRESSION_ADOBE_DEFLATE) return std::nullopt;
    const std::string level = text.substr(colon + 1);
    if (level.size() != 1 || level[0] < '1' || level[0] > '9') return std::nullopt;
    choice.level = level[0] - '0';
  }
  return choice;
}

std::optional<std::uint16_t> ResolutionUnitNamed(const std::string& name) {
  if (name == "in" || name == "inch") return RESUNIT_INCH;
  if (name == "cm") return RESUNIT_CENTIMETER;
  if (name == "none") return RESUNIT_NONE;
  return std::nullopt;
}

// The resolution OpenImageIO's writer writes: the horizontal one (1 when
// none is given), and the vertical one as that times the pixels' aspect,
// when either or the aspect is given.
struct ResolutionTags {
  bool given = false;
  float x = 1.0f;
  float y = 1.0f;
};
// An XResolution of 300 with an aspect of 2 gives 300 by 600. YResolution alone, of whatever type,
// makes the tags given but leaves both at 1; its own value is compared in TiffWriterRefuses.
ResolutionTags Resolution(const Header& header) {
  ResolutionTags tags;
  const Attribute* x = header.find_attribute("XResolution", TypeDesc::FLOAT);
  const Attribute* aspect = header.find_attribute("PixelAspectRatio", TypeDesc::FLOAT);
  tags.given = x || aspect || header.find_attribute("YResolution");
  tags.x = x ? x->get_float() : 1.0f;
  tags.y = tags.x * (aspect ? aspect->get_float() : 1.0f);
  return tags;
}

bool IsText(const Attribute& value) {
  return value.type() == TypeDesc::STRING && value.nvalues() == 1;
}
bool IsInt(const Attribute& value) { return value.type() == TypeDesc::INT && value.nvalues() == 1; }
bool IsFloat(const Attribute& value) {
  return value.type() == TypeDesc::FLOAT && value.nvalues() == 1;
}

// The deflate compressor of a thread, made once for each level it uses.
class ThreadCompressor {
 public:
  ~ThreadCompressor() {
    if (compressor_) libdeflate_free_compressor(compressor_);
  }
  // Holds one compressor at a time: another level frees the old one, so a pointer returned earlier
  // is then dead. When the allocation fails this returns null, and the next call tries again. The
  // caller must not free what it gets.
  libdeflate_compressor* At(int level) {
    if (compressor_ && level_ != level) {
      libdeflate_free_compressor(compressor_);
      compressor_ = nullptr;
    }
    if (!compressor_) compressor_ = libdeflate_alloc_compressor(level);
    level_ = level;
    return compressor_;
  }

 private:
  libdeflate_compressor* compressor_ = nullptr;
  int level_ = 0;
};

// The threads strips are compressed on, shared by every writer.
parts::PartPool& CompressionPool() {
  // Made at the first use, so a run that writes only uncompressed strips never creates it.
  static parts::PartPool pool(0);
  return pool;
}

// libtiff's horizontal differencing, applied before the strip is deflated
// by the tool rather than by libtiff.
template <typename T>
void DifferenceRows(std::byte* strip, std::size_t rows, std::size_t rowValues, std::size_t stride) {
  for (std::size_t y = 0; y < rows; ++y) {
    T* row = reinterpret_cast<T*>(strip) + y * rowValues;
    // Runs from the end of the row, so that each value has its left neighbour's original
    // subtracted: 10, 13, 15 in grey become 10, 3, 2. The stride is the values of a pixel, so red
    // is taken from red, and the first pixel stays whole. Differences wrap at the type's width,
    // which a reader's additions undo.
    for (std::size_t i = rowValues; i-- > stride;)
      row[i] = static_cast<T>(row[i] - row[i - stride]);
  }
}

// libtiff's floating-point predictor: each row's bytes by significance,
// most significant first, then differenced.
void DifferenceFloatRows(std::byte* strip, std::size_t rows, std::size_t rowValues,
                         std::size_t stride, std::vector<std::byte>& scratch) {
  constexpr std::size_t kBytes = sizeof(float);
  const std::size_t rowBytes = rowValues * kBytes;
  scratch.resize(rowBytes);
  for (std::size_t y = 0; y < rows; ++y) {
    auto* row = reinterpret_cast<unsigned char*>(strip + y * rowBytes);
    // The bytes are regrouped across the whole row, so they must be read from a copy while the row
    // is overwritten.
    std::memcpy(scratch.data(), row, rowBytes);
    const auto* in = reinterpret_cast<const unsigned char*>(scratch.data());
    for (std::size_t i = 0; i < rowValues; ++i)
      for (std::size_t b = 0; b < kBytes; ++b) {
        // Two little-endian floats, 1.0 (3F800000) and 2.0 (40000000), become the bytes 3F 40 80
        // 00 00 00 00 00: first the top byte of each value, then the next byte of each.
        const std::size_t significance =
            std::endian::native == std::endian::little ? kBytes - b - 1 : b;
        row[significance * rowValues + i] = in[kBytes * i + b];
      }
    // Differences bytes rather than values, straight across the boundaries between the groups. The
    // example above, at stride 1, becomes 3F 01 40 80 00 00 00 00.
    for (std::size_t i = rowBytes; i-- > stride;)
      row[i] = static_cast<unsigned char>(row[i] - row[i - stride]);
  }
}

// A strip encoded by libtiff's own codec (LZW, PackBits) on another thread:
// written into a TIFF in memory of that strip alone, whose strip's bytes
// are then taken.
struct MemoryFile {
  std::vector<std::byte>* bytes;
  std::uint64_t at = 0;
};

tmsize_t MemoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
  auto& file = *static_cast<MemoryFile*>(handle);
  if (size <= 0) return 0;
  try {
    // Grows only when the write passes the end, so patching bytes written earlier keeps the size.
    // A gap left by a seek is filled with zeros.
    if (file.bytes->size() < file.at + static_cast<std::uint64_t>(size))
      file.bytes->resize(file.at + static_cast<std::uint64_t>(size));
  } catch (const std::bad_alloc&) {
    // The exception must not travel through libtiff's C code, so it becomes a failed write.
    return -1;
  }
  std::memcpy(file.bytes->data() + file.at, buffer, static_cast<std::size_t>(size));
  file.at += static_cast<std::uint64_t>(size);
  return size;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
  auto& file = *static_cast<MemoryFile*>(handle);
  file.at = TiffSeekFrom(file.at, file.bytes->size(), offset, whence);
  return file.at;
}

toff_t MemorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes->size(); }

// What the strips of one output have in common.
struct StripLayout {
  std::uint32_t width;
  std::uint16_t channels;
  std::uint16_t bits;
  std::uint16_t sampleFormat;
  std::uint16_t photometric;
  std::uint16_t compression;
  std::uint16_t predictor;
};

// Encodes `rows` rows at `strip` into `out` from its start; their size, 0
// on a failure.
std::size_t EncodeApart(const StripLayout& layout, std::byte* strip, std::size_t rows,
                        std::size_t rowBytes, std::vector<std::byte>& out) {
  try {
    // The messages and the memory file are declared before the handle, so that they are destroyed
    // after it: libtiff holds pointers to them and may still write while it closes.
    TiffMessages messages;
    const TiffOptions options = TiffOptionsFor(messages);
    std::vector<std::byte> file;
    MemoryFile memory{&file, 0};
    const TiffHandle tiff(TIFFClientOpenExt("strip", "w", &memory, NoReadProc, MemoryWrite,
                                            MemorySeek, TiffNoClose, MemorySize, TiffNoMap,
                                            TiffNoUnmap, options.get()));
    if (!tiff) return 0;
    TIFF* t = tiff.get();
    const auto height = static_cast<std::uint32_t>(rows);
    // The height serves as the rows per strip too, so all the rows form strip 0. The compression
    // is set before the predictor because libtiff knows the predictor tag only once a codec that
    // uses it is chosen.
    if (!TIFFSetField(t, TIFFTAG_IMAGEWIDTH, layout.width) ||
        !TIFFSetField(t, TIFFTAG_IMAGELENGTH, height) ||
        !TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, layout.channels) ||
        !TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, layout.bits) ||
        !TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, layout.sampleFormat) ||
        !TIFFSetField(t, TIFFTAG_PHOTOMETRIC, layout.photometric) ||
        !TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) ||
        !TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height) ||
        !TIFFSetField(t, TIFFTAG_COMPRESSION, layout.compression) ||
        (layout.predictor != PREDICTOR_NONE &&
         !TIFFSetField(t, TIFFTAG_PREDICTOR, layout.predictor)))
      return 0;
    const auto bytes = static_cast<tmsize_t>(rows * rowBytes);
    // Here libtiff applies the predictor itself, so the rows must come in undifferenced, unlike
    // the deflate path, where the tool does it.
    if (TIFFWriteEncodedStrip(t, 0, strip, bytes) != bytes) return 0;
    // The handle already knows where it put the strip, so the bytes are found without reading back
    // a directory. Only they are copied, leaving the small file's header behind.
    const std::uint64_t at = TIFFGetStrileOffset(t, 0);
    const std::uint64_t count = TIFFGetStrileByteCount(t, 0);
    if (count == 0 || at + count > file.size()) return 0;
    out.resize(count);
    std::memcpy(out.data(), file.data() + at, count);
    return count;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace

// Returns in words the first thing this writer would not keep, or an empty text when it takes the
// header. An attribute it does not know is a refusal, so nothing is dropped silently. The
// constructor reads the compression and the resolution unit without testing them again.
std::string TiffWriterRefuses(const Header& header, Depth depth) {
  if (header.tile_width != 0) return "tiles";
  // Strips are made from the caller's bytes without conversion, so the stored type must be that of
  // the depth.
  if (header.format != FileTypeOf(depth)) return "a stored type other than the render's";
  if (header.nchannels < 1 || header.nchannels > 4) return "its channels";
  // Alpha has to be the last channel: index 1 of 2, index 3 of 4, and -1 for 1 or 3 channels.
  if (header.alpha_channel !=
      (header.nchannels == 2 || header.nchannels == 4 ? header.nchannels - 1 : -1))
    return "its alpha channel";
  if (header.x != 0 || header.y != 0 || header.full_x != 0 || header.full_y != 0 ||
      header.full_width != header.width || header.full_height != header.height)
    return "a data window or display window";
  const int bits = static_cast<int>(8 * TiffValueBytes(depth));
  for (const Attribute& value : header.extra_attribs) {
    const std::string name = value.name();
    // A name that is recognised returns its own verdict at once, so a wrong type or value refuses
    // the header and never falls through to the text tags.
    const bool known = [&] {
      if (name == kCompressionAttribute)
        return IsText(value) && CompressionNamed(value.get_string());
      if (name == "planarconfig") return IsText(value) && value.get_string() == "contig";
      if (name == "tiff:PlanarConfiguration")
        return IsInt(value) && value.get_int() == PLANARCONFIG_CONTIG;
      if (name == kRowsPerStrip) return IsInt(value) && value.get_int() >= 1;
      if (name == kBitsPerSample) return IsInt(value) && value.get_int() == bits;
      // The constructor marks any alpha as unassociated, so an attribute may only say the same.
      if (name == "oiio:UnassociatedAlpha" || name == "tiff:UnassociatedAlpha")
        return IsInt(value) && value.get_int() == 1;
      if (name == "Orientation")
        return IsInt(value) && value.get_int() >= 1 && value.get_int() <= 8;
      if (name == "XResolution" || name == "PixelAspectRatio") return IsFloat(value);
      // OpenImageIO writes the vertical resolution from the horizontal one
      // and the pixels' aspect; another one given is not kept.
      if (name == "YResolution") return IsFloat(value) && value.get_float() == Resolution(header).y;
      // A unit alone is refused: it needs a resolution or an aspect beside it.
      if (name == "ResolutionUnit")
        return IsText(value) && ResolutionUnitNamed(value.get_string()).has_value() &&
               Resolution(header).given;
      // The length must be part of the type, since the constructor gives libtiff the type's size
      // as the profile's byte count.
      if (name == kIccProfile)
        return value.type().basetype == TypeDesc::UINT8 && value.type().arraylen > 0;
      // (An empty text is left to OpenImageIO's writer, whatever it makes
      // of it.)
      return IsText(value) && !value.get_string().empty() &&
             std::any_of(std::begin(kTextTags), std::end(kTextTags),
                         [&](const TextTag& tag) { return name == tag.name; });
    }();
    if (!known) return "its attribute " + name;
  }
  return {};
}

// A classic TIFF has 32-bit offsets, and the kind of file is fixed when it is opened, before any
// compressed size is known, so the worst case decides. With 3,000,000,000 bytes of pixels, LZW
// counts as at least 4,500,000,000 and needs BigTIFF, while the same pixels uncompressed in some
// thousands of strips do not.
bool NeedsBigTiff(const TiffSize& size) {
  std::uint64_t payload = size.imageBytes;
  // At worst deflate stores its input with a few bytes a block, LZW codes
  // grow to 12 bits a byte, PackBits adds a byte in every 128.
  if (size.compression == COMPRESSION_ADOBE_DEFLATE)
    payload += size.imageBytes / 1024 + size.strips * 64;
  else if (size.compression == COMPRESSION_LZW)
    payload += size.imageBytes / 2 + size.strips * 64;
  else if (size.compression == COMPRESSION_PACKBITS)
    payload += size.imageBytes / 64 + size.strips * 64;
  // The strips' offsets and counts, the directory, the tags' values.
  constexpr std::uint64_t kDirectoryRoom = 64 << 10;
  // The 8 bytes a strip are a 4-byte offset and a 4-byte count, as a classic TIFF stores them.
  const std::uint64_t total = payload + size.strips * 8 + size.metadataBytes + kDirectoryRoom;
  return total > std::numeric_limits<std::uint32_t>::max();
}

// Also measures headers that TiffWriterRefuses turns down, such as tiled ones or those with
// another compression.
TiffSize SizeOf(const Header& header) {
  TiffSize size;
  size.imageBytes = header.image_bytes();
  if (header.tile_width > 0) {
    // The maximum with 1 keeps a tile size of 0 from dividing by zero.
    size.strips = header.image_bytes() / std::max<std::uint64_t>(1, header.tile_bytes()) + 1;
  } else {
    // A given value of 0 or less counts as 1, so that the division below stays valid.
    const auto rows = static_cast<std::uint64_t>(std::max(
        1, header.get_int_attribute(kRowsPerStrip, static_cast<int>(kDefaultRowsPerStrip))));
    // Rounds up: 100 rows in strips of 32 are 131 / 32, which is 4 strips.
    size.strips = (static_cast<std::uint64_t>(header.height) + rows - 1) / rows;
  }
  // A text counts one byte more for its ending NUL.
  for (const Attribute& value : header.extra_attribs)
    size.metadataBytes +=
        value.type() == TypeDesc::STRING ? value.get_string().size() + 1 : value.type().size();
  // Another compression (JPEG) never grows the pixels.
  const std::optional<CompressionChoice> compression =
      CompressionNamed(header.get_string_attribute(kCompressionAttribute));
  size.compression = compression ? compression->tag : std::uint16_t{COMPRESSION_NONE};
  return size;
}

// The handle is declared after the messages, the options and the target, so it is destroyed before
// them; libtiff keeps the addresses of the messages and the target. Together, rowsWritten and
// rowsHeld are the rows received so far.
struct TiffWriter::State {
  std::string shown;
  std::string cannot;
  TiffMessages messages;
  TiffOptions options;
  Target target;
  TiffHandle tiff;
  CompressionChoice compression;
  std::uint16_t predictor = PREDICTOR_NONE;
  StripLayout layout{};
  Depth depth = Depth::k8;
  std::int32_t height = 0;
  std::size_t rowBytes = 0;
  std::size_t rowValues = 0;
  std::size_t stride = 0;  // values a pixel
  std::uint32_t stripRows = kDefaultRowsPerStrip;
  std::uint32_t nextStrip = 0;
  std::int32_t rowsWritten = 0;  // rows handed to libtiff, in whole strips
  std::int32_t rowsHeld = 0;     // rows in `pending` after those
  std::vector<std::byte> pending;
  // Kept from one call to the next so that the memory is reused. A buffer may be longer than its
  // strip's output; packedSizes says how much of it counts.
  std::vector<std::vector<std::byte>> packed;  // a strip's compressed bytes each
  std::vector<std::size_t> packedSizes;
  bool finished = false;
};

TiffWriter::TiffWriter(CheckedFile& file, const Header& header, const std::string& shown)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.shown = shown;
  s.cannot = "cannot write " + shown;
  // Only a pointer is kept, so the checked file must outlive the writer's use of it.
  s.target.file = &file;
  s.options = TiffOptionsFor(s.messages);
  s.depth = DepthOfFileType(header.format);
  const std::size_t valueBytes = TiffValueBytes(s.depth);
  s.height = header.height;
  s.stride = static_cast<std::size_t>(header.nchannels);
  s.rowValues = static_cast<std::size_t>(header.width) * s.stride;
  s.rowBytes = s.rowValues * valueBytes;
  // Dereferenced untested, which is why the header must have passed TiffWriterRefuses.
  s.compression = *CompressionNamed(header.get_string_attribute(kCompressionAttribute));
  // No strip is taller than the image: 20 rows with the default of 32 make one strip of 20.
  s.stripRows = static_cast<std::uint32_t>(
      std::min(header.get_int_attribute(kRowsPerStrip, static_cast<int>(kDefaultRowsPerStrip)),
               header.height));
  // libtiff's predictors belong to deflate and LZW; PackBits and uncompressed strips go without.
  if (s.compression.tag == COMPRESSION_ADOBE_DEFLATE || s.compression.tag == COMPRESSION_LZW)
    s.predictor = s.depth == Depth::kFloat ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL;

  // EncodeApart builds its small files from these values. They must match the tags set below, or
  // the strips it makes would not decode in this file.
  s.layout = {
      static_cast<std::uint32_t>(header.width),
      static_cast<std::uint16_t>(header.nchannels),
      static_cast<std::uint16_t>(8 * valueBytes),
      static_cast<std::uint16_t>(s.depth == Depth::kFloat ? SAMPLEFORMAT_IEEEFP
                                                          : SAMPLEFORMAT_UINT),
      static_cast<std::uint16_t>(header.nchannels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK),
      s.compression.tag,
      s.predictor};
  // "w8" makes libtiff write a BigTIFF, and "w" a classic one.
  const bool big = NeedsBigTiff(SizeOf(header));
  s.tiff.reset(TIFFClientOpenExt(shown.c_str(), big ? "w8" : "w", &s.target, NoReadProc, WriteProc,
                                 TargetSeekProc, TiffNoClose, TargetSizeProc, TiffNoMap,
                                 TiffNoUnmap, s.options.get()));
  if (!s.tiff) Fail("cannot open");
  TIFF* t = s.tiff.get();
  const bool alpha = header.alpha_channel >= 0;
  const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  // Stops at the first tag libtiff refuses. The order matters: the samples per pixel come before
  // the extra sample that is checked against them, and the compression before the predictor that
  // depends on it.
  bool set =
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(header.width)) &&
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(header.height)) &&
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(header.nchannels)) &&
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8 * valueBytes)) &&
      TIFFSetField(t, TIFFTAG_SAMPLEFORMAT,
                   s.depth == Depth::kFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT) &&
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                   header.nchannels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK) &&
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.stripRows) &&
      TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression.tag) &&
      TIFFSetField(t, TIFFTAG_ORIENTATION,
                   static_cast<std::uint16_t>(header.get_int_attribute("Orientation", 1))) &&
      (!alpha || TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t{1}, &extra)) &&
      (s.predictor == PREDICTOR_NONE || TIFFSetField(t, TIFFTAG_PREDICTOR, s.predictor));
  if (const ResolutionTags resolution = Resolution(header); resolution.given)
    set = set && TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<double>(resolution.x)) &&
          TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<double>(resolution.y));
  // TiffWriterRefuses has accepted this name, so the optional holds a value.
  if (const Attribute* unit = header.find_attribute("ResolutionUnit"))
    set = set && TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, *ResolutionUnitNamed(unit->get_string()));
  for (const TextTag& tag : kTextTags)
    if (const Attribute* text = header.find_attribute(tag.name))
      set = set && TIFFSetField(t, tag.tag, text->get_string().c_str());
  if (const Attribute* icc = header.find_attribute(kIccProfile))
    set = set && TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc->type().size()),
                              icc->data());
  if (!set) Fail("cannot set its tags");
}

// Defined here because destroying the unique_ptr needs the complete State.
TiffWriter::~TiffWriter() = default;

// Does not return. A failure of the checked file is thrown first, being the real cause; after it
// comes libtiff's own message, and `why` serves only when libtiff gave none.
void TiffWriter::Fail(const std::string& why) {
  State& s = *state_;
  s.target.file->ThrowIfFailed();
  throw Failure(s.cannot + ": " + (s.messages.error.empty() ? why : s.messages.error));
}

// Returns the place just behind the rows held: with 10 rows of 300 bytes waiting, 3000 bytes in.
// The resize may move the buffer and Filled may shift it, so the pointer is good only until the
// next call of either. The rows already held are kept.
std::byte* TiffWriter::Room(std::int32_t rows) {
  State& s = *state_;
  s.pending.resize(s.rowBytes * static_cast<std::size_t>(s.rowsHeld + rows));
  return s.pending.data() + s.rowBytes * static_cast<std::size_t>(s.rowsHeld);
}

void TiffWriter::Filled(std::int32_t rows) {
  State& s = *state_;
  s.rowsHeld += rows;
  // With the image's last row in, a final strip that is short goes out as well.
  WriteStrips(s.rowsWritten + s.rowsHeld >= s.height);
}

void TiffWriter::WriteStrips(bool last) {
  State& s = *state_;
  TIFF* t = s.tiff.get();
  const auto stripRows = static_cast<std::int32_t>(s.stripRows);
  // With 70 rows held and strips of 32, this is 2 strips and 6 rows wait; when these are the last
  // rows it is 3 strips, and rowsOf gives the third its 6 rows.
  const std::size_t strips = static_cast<std::size_t>(s.rowsHeld / stripRows) +
                             (last && s.rowsHeld % stripRows != 0 ? 1 : 0);
  if (strips == 0) return;
  const auto rowsOf = [&](std::size_t i) {
    return static_cast<std::size_t>(
        std::min(stripRows, s.rowsHeld - static_cast<std::int32_t>(i) * stripRows));
  };
  const std::size_t stripBytes = s.rowBytes * s.stripRows;
  if (s.compression.tag != COMPRESSION_NONE) {
    // Compressed apart on the pool's threads, written in order.
    s.packed.resize(std::max(s.packed.size(), strips));
    // A size of 0 marks a failure. A task that cannot finish just returns and leaves its 0, so no
    // exception leaves the pool's threads and the writing loop below reports it.
    s.packedSizes.assign(strips, 0);
    const int level = s.compression.level;
    if (s.compression.tag != COMPRESSION_ADOBE_DEFLATE) {
      // Each task has its own strip, buffer and size, and EncodeApart opens its own handle, so the
      // tasks share nothing they write and need no lock.
      CompressionPool().Run(strips, [&](std::size_t i) {
        s.packedSizes[i] = EncodeApart(s.layout, s.pending.data() + i * stripBytes, rowsOf(i),
                                       s.rowBytes, s.packed[i]);
      });
    } else
      CompressionPool().Run(strips, [&](std::size_t i) {
        // A compressor cannot serve two threads at once. One for each thread also saves allocating
        // it again for every strip.
        thread_local ThreadCompressor compressor;
        thread_local std::vector<std::byte> scratch;
        // The strip is differenced in place, so `pending` no longer holds its pixels afterwards;
        // its rows leave `pending` at the end of this call.
        std::byte* strip = s.pending.data() + i * stripBytes;
        const std::size_t rows = rowsOf(i);
        if (s.depth == Depth::k8)
          DifferenceRows<std::uint8_t>(strip, rows, s.rowValues, s.stride);
        else if (s.depth == Depth::k16)
          DifferenceRows<std::uint16_t>(strip, rows, s.rowValues, s.stride);
        else
          try {
            DifferenceFloatRows(strip, rows, s.rowValues, s.stride, scratch);
          } catch (const std::bad_alloc&) {
            return;
          }
        libdeflate_compressor* c = compressor.At(level);
        if (!c) return;
        const std::size_t in = rows * s.rowBytes;
        std::vector<std::byte>& out = s.packed[i];
        try {
          // libdeflate returns 0 when the output does not fit, and the bound rules that out.
          out.resize(libdeflate_zlib_compress_bound(c, in));
        } catch (const std::bad_alloc&) {
          return;  // no size: the strip fails below
        }
        // The zlib form, with its header and checksum, is what the deflate tag of a TIFF stands
        // for; a bare deflate stream would not do.
        s.packedSizes[i] = libdeflate_zlib_compress(c, strip, in, out.data(), out.size());
      });
    // Back on the calling thread, as one libtiff handle must not be used by several at once. The
    // strips go out in their order in the image.
    for (std::size_t i = 0; i < strips; ++i) {
      if (s.packedSizes[i] == 0) Fail("cannot compress a strip");
      // Raw means that libtiff runs neither codec nor predictor, since the bytes are already
      // encoded; it only records where they lie and how many there are.
      if (TIFFWriteRawStrip(t, s.nextStrip++, s.packed[i].data(),
                            static_cast<tmsize_t>(s.packedSizes[i])) < 0)
        Fail("write error");
    }
  } else {
    for (std::size_t i = 0; i < strips; ++i) {
      std::byte* strip = s.pending.data() + i * stripBytes;
      const auto bytes = static_cast<tmsize_t>(rowsOf(i) * s.rowBytes);
      // libtiff does not swap raw bytes, and a file opened without a byte order in its mode takes
      // the machine's own, so the samples can go out as they are.
      if (TIFFWriteRawStrip(t, s.nextStrip++, strip, bytes) < 0) Fail("write error");
    }
  }
  // The minimum allows for a short last strip: 3 strips of 32 cover 96 rows, but only the 70 held
  // are done.
  const std::int32_t done = std::min(s.rowsHeld, static_cast<std::int32_t>(strips) * stripRows);
  s.rowsWritten += done;
  s.rowsHeld -= done;
  // Less than one strip is left. It moves to the front because strips are counted from the first
  // byte of `pending` and Room adds behind the rows held.
  if (s.rowsHeld > 0)
    std::memmove(s.pending.data(), s.pending.data() + s.rowBytes * static_cast<std::size_t>(done),
                 s.rowBytes * static_cast<std::size_t>(s.rowsHeld));
}

void TiffWriter::Finish() {
  State& s = *state_;
  // Rows beyond the image's height are an error here just as missing ones are.
  if (s.rowsWritten + s.rowsHeld != s.height) Fail("not all rows were written");
  // Filled has normally written the last strip already, and then this finds no rows and returns.
  WriteStrips(true);
  if (!TIFFWriteDirectory(s.tiff.get())) Fail("cannot write its directory");
  // Closing can make libtiff flush what it still holds, so it happens here, before the caller goes
  // on with the checked file.
  s.tiff.reset();
  s.finished = true;
}

}  // namespace duskara::cli
