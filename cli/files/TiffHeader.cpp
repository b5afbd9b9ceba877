#include "cli/files/TiffHeader.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/files/DataTypes.h"
#include "cli/files/Formats.h"
#include "cli/files/IccProfile.h"
#include "cli/files/PixelMaps.h"
#include "cli/files/TiffInput.h"
#include "cli/files/TiffLibrary.h"

namespace duskara::cli {
namespace {

using TypeDesc = ValueType;

constexpr std::uint16_t kAscii = 2;
constexpr std::uint16_t kUndefined = 7;

// The tags a taken file may hold: the image's own, those whose attributes
// are made below (the ICC profile's too), and the few OpenImageIO reads
// nothing of (sample limits, a page number, the white point and primaries
// ImageMagick writes). Any other may be one OpenImageIO turns into an
// attribute, or a directory of more (Exif, GPS, IPTC, XMP, Photoshop).
constexpr std::array<std::uint16_t, 37> kTakenTags = {
    TIFFTAG_SUBFILETYPE,
    TIFFTAG_IMAGEWIDTH,
    TIFFTAG_IMAGELENGTH,
    TIFFTAG_BITSPERSAMPLE,
    TIFFTAG_COMPRESSION,
    TIFFTAG_PHOTOMETRIC,
    TIFFTAG_FILLORDER,
    TIFFTAG_DOCUMENTNAME,
    TIFFTAG_IMAGEDESCRIPTION,
    TIFFTAG_MAKE,
    TIFFTAG_MODEL,
    TIFFTAG_STRIPOFFSETS,
    TIFFTAG_ORIENTATION,
    TIFFTAG_SAMPLESPERPIXEL,
    TIFFTAG_ROWSPERSTRIP,
    TIFFTAG_STRIPBYTECOUNTS,
    TIFFTAG_MINSAMPLEVALUE,
    TIFFTAG_MAXSAMPLEVALUE,
    TIFFTAG_XRESOLUTION,
    TIFFTAG_YRESOLUTION,
    TIFFTAG_PLANARCONFIG,
    TIFFTAG_PAGENAME,
    TIFFTAG_RESOLUTIONUNIT,
    TIFFTAG_PAGENUMBER,
    TIFFTAG_SOFTWARE,
    TIFFTAG_DATETIME,
    TIFFTAG_ARTIST,
    TIFFTAG_HOSTCOMPUTER,
    TIFFTAG_PREDICTOR,
    TIFFTAG_TILEWIDTH,
    TIFFTAG_TILELENGTH,
    TIFFTAG_TILEOFFSETS,
    TIFFTAG_TILEBYTECOUNTS,
    TIFFTAG_EXTRASAMPLES,
    TIFFTAG_SAMPLEFORMAT,
    TIFFTAG_COPYRIGHT,
    TIFFTAG_ICCPROFILE,
};

// One entry of the directory as the file holds it.
struct Entry {
  std::uint16_t type;
  std::uint64_t count;
};

// The first directory's tags by number, read from the bytes alone: only
// when it is the file's one directory, its tags in order and each one of
// kTakenTags.
std::optional<std::map<std::uint16_t, Entry>> DirectoryTags(InputBytes& bytes) {
  const std::uint64_t size = bytes.size();
  std::array<unsigned char, 16> head{};
  if (size < 8 || bytes.pread(head.data(), head.size(), 0) < 8) return std::nullopt;
  const bool big = head[0] == 'M';
  if (head[0] != head[1] || (head[0] != 'I' && head[0] != 'M')) return std::nullopt;
  const auto number = [big](const unsigned char* at, int length) {
    std::uint64_t value = 0;
    for (int i = 0; i < length; ++i)
      value |= std::uint64_t{at[big ? length - 1 - i : i]} << (8 * i);
    return value;
  };
  const std::uint64_t magic = number(&head[2], 2);
  if (magic != 42 && magic != 43) return std::nullopt;
  const bool bigTiff = magic == 43;
  if (bigTiff && (size < 16 || number(&head[4], 2) != 8 || number(&head[6], 2) != 0))
    return std::nullopt;
  const int countBytes = bigTiff ? 8 : 2;
  const int valueBytes = bigTiff ? 8 : 4;
  const std::uint64_t entryBytes = bigTiff ? 20 : 12;
  const std::uint64_t at = bigTiff ? number(&head[8], 8) : number(&head[4], 4);
  std::array<unsigned char, 8> count{};
  if (at < (bigTiff ? 16u : 8u) || at > size - static_cast<std::uint64_t>(countBytes) ||
      bytes.pread(count.data(), static_cast<std::size_t>(countBytes), static_cast<int64_t>(at)) !=
          static_cast<std::size_t>(countBytes))
    return std::nullopt;
  const std::uint64_t entries = number(count.data(), countBytes);
  if (entries < 1 || entries > kTakenTags.size()) return std::nullopt;
  const std::uint64_t length = entries * entryBytes + static_cast<std::uint64_t>(valueBytes);
  if (length > size - at - static_cast<std::uint64_t>(countBytes)) return std::nullopt;
  std::vector<unsigned char> directory(length);
  if (bytes.pread(directory.data(), directory.size(),
                  static_cast<int64_t>(at + static_cast<std::uint64_t>(countBytes))) != length)
    return std::nullopt;
  // Several images: left to OpenImageIO, which counts them.
  if (number(&directory[entries * entryBytes], valueBytes) != 0) return std::nullopt;
  std::map<std::uint16_t, Entry> tags;
  int last = -1;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const unsigned char* entry = &directory[i * entryBytes];
    const auto tag = static_cast<std::uint16_t>(number(entry, 2));
    if (tag <= last || std::find(kTakenTags.begin(), kTakenTags.end(), tag) == kTakenTags.end())
      return std::nullopt;
    last = tag;
    tags[tag] = {static_cast<std::uint16_t>(number(entry + 2, 2)), number(entry + 4, valueBytes)};
  }
  return tags;
}

template <typename T>
std::optional<T> Tag(TIFF* tiff, ttag_t tag) {
  T value{};
  if (TIFFGetField(tiff, tag, &value) != 1) return std::nullopt;
  return value;
}

template <typename T>
T Defaulted(TIFF* tiff, ttag_t tag) {
  T value{};
  TIFFGetFieldDefaulted(tiff, tag, &value);
  return value;
}

// A text tag's value, when it is one whole string of text: OpenImageIO
// reads the first string of several, and libtiff ends a string the file
// left open.
struct Text {
  bool whole = true;
  std::string value;
};

Text TextTag(TIFF* tiff, const std::map<std::uint16_t, Entry>& tags, std::uint16_t tag) {
  const auto found = tags.find(tag);
  if (found == tags.end()) return {};
  const char* value = nullptr;
  if (found->second.type != kAscii || TIFFGetField(tiff, tag, &value) != 1 || value == nullptr)
    return {false, {}};
  const std::string text(value);
  return {found->second.count == text.size() + 1, text};
}

std::string CompressionName(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return "none";
    case COMPRESSION_LZW:
      return "lzw";
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return "zip";
    case COMPRESSION_PACKBITS:
      return "packbits";
    default:
      return {};
  }
}

// OpenImageIO reads hints of its own out of the description (a constant or
// average colour, a hash of the pixels) and keeps the rest.
bool HoldsReaderHints(std::string_view description) {
  for (const std::string_view hint : {"oiio:", "SHA-1", "ConstantColor", "AverageColor"})
    if (description.find(hint) != std::string_view::npos) return true;
  return false;
}

// The header of an open file of taken tags; nothing for one to decline.
std::optional<InputHeader> HeaderOf(const std::string& path, TIFF* t,
                                    const std::map<std::uint16_t, Entry>& tags) {
  // Strips or tiles, each as the file says alone.
  const bool tiled = TIFFIsTiled(t) != 0;
  if (tiled != tags.contains(TIFFTAG_TILEWIDTH) || tiled != tags.contains(TIFFTAG_TILELENGTH) ||
      tiled == tags.contains(TIFFTAG_ROWSPERSTRIP) || tiled == tags.contains(TIFFTAG_STRIPOFFSETS))
    return std::nullopt;
  const auto width = Defaulted<std::uint32_t>(t, TIFFTAG_IMAGEWIDTH);
  const auto height = Defaulted<std::uint32_t>(t, TIFFTAG_IMAGELENGTH);
  const auto samples = Defaulted<std::uint16_t>(t, TIFFTAG_SAMPLESPERPIXEL);
  const auto bits = Defaulted<std::uint16_t>(t, TIFFTAG_BITSPERSAMPLE);
  const auto sampleFormat = Defaulted<std::uint16_t>(t, TIFFTAG_SAMPLEFORMAT);
  const auto photometric = Tag<std::uint16_t>(t, TIFFTAG_PHOTOMETRIC);
  const auto planar = Defaulted<std::uint16_t>(t, TIFFTAG_PLANARCONFIG);
  const auto compression = Defaulted<std::uint16_t>(t, TIFFTAG_COMPRESSION);
  const auto rowsPerStrip = Defaulted<std::uint32_t>(t, TIFFTAG_ROWSPERSTRIP);
  if (width < 1 || height < 1 || width > std::uint32_t{INT32_MAX} ||
      height > std::uint32_t{INT32_MAX})
    return std::nullopt;

  TypeDesc type;
  if (bits == 8 && sampleFormat == SAMPLEFORMAT_UINT)
    type = TypeDesc::UINT8;
  else if (bits == 16 && sampleFormat == SAMPLEFORMAT_UINT)
    type = TypeDesc::UINT16;
  else if (bits == 32 && sampleFormat == SAMPLEFORMAT_IEEEFP)
    type = TypeDesc::FLOAT;
  else
    return std::nullopt;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK;
  if (!photometric || (!grey && *photometric != PHOTOMETRIC_RGB)) return std::nullopt;
  const int colours = grey ? 1 : 3;
  if (samples != colours && samples != colours + 1) return std::nullopt;
  if (planar != PLANARCONFIG_CONTIG ||
      Defaulted<std::uint16_t>(t, TIFFTAG_FILLORDER) != FILLORDER_MSB2LSB)
    return std::nullopt;
  const std::string compressionName = CompressionName(compression);
  if (compressionName.empty() || !TIFFIsCODECConfigured(compression)) return std::nullopt;
  if (tags.contains(TIFFTAG_PREDICTOR)) {
    // Known to libtiff's LZW and deflate codecs alone.
    const bool predicts = compression != COMPRESSION_NONE && compression != COMPRESSION_PACKBITS;
    const auto predictor = predicts ? Tag<std::uint16_t>(t, TIFFTAG_PREDICTOR) : std::nullopt;
    if (!predictor || (*predictor != PREDICTOR_NONE && *predictor != PREDICTOR_HORIZONTAL &&
                       !(*predictor == PREDICTOR_FLOATINGPOINT && type == TypeDesc::FLOAT)))
      return std::nullopt;
  }

  // The sample past the colours, which the file must say the kind of: alpha
  // associated or not, or of no stated meaning, a channel of its own.
  std::uint16_t extra = EXTRASAMPLE_UNSPECIFIED;
  if (tags.contains(TIFFTAG_EXTRASAMPLES) != (samples > colours)) return std::nullopt;
  if (samples > colours) {
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &kinds) != 1 || count != 1 ||
        kinds == nullptr || kinds[0] > EXTRASAMPLE_UNASSALPHA)
      return std::nullopt;
    extra = kinds[0];
  }
  // OpenImageIO refuses more than this of pixels (its limits:imagesize_MB)
  // with a message of its own.
  constexpr std::uint64_t kMostPixelBytes = std::uint64_t{32768} << 20;
  if (std::uint64_t{width} * height * samples * type.size() > kMostPixelBytes) return std::nullopt;
  Header header(static_cast<int>(width), static_cast<int>(height), samples, type);
  if (tiled) {
    const auto tileWidth = Defaulted<std::uint32_t>(t, TIFFTAG_TILEWIDTH);
    const auto tileHeight = Defaulted<std::uint32_t>(t, TIFFTAG_TILELENGTH);
    if (tileWidth < 1 || tileHeight < 1 || tileWidth > std::uint32_t{INT32_MAX} ||
        tileHeight > std::uint32_t{INT32_MAX})
      return std::nullopt;
    header.tile_width = static_cast<int>(tileWidth);
    header.tile_height = static_cast<int>(tileHeight);
  } else {
    header.tile_depth = 0;  // as OpenImageIO leaves it for strips
  }
  const bool alpha = samples > colours && extra != EXTRASAMPLE_UNSPECIFIED;
  if (grey) {
    // Grey and a sample that is not alpha are named as the first two of RGB.
    header.channelnames = samples == 1 ? std::vector<std::string>{"Y"}
                          : alpha      ? std::vector<std::string>{"Y", "A"}
                                       : std::vector<std::string>{"R", "G"};
  } else {
    header.channelnames = {"R", "G", "B"};
    if (samples == 4) header.channelnames.emplace_back(alpha ? "A" : "channel3");
  }
  header.alpha_channel = alpha ? samples - 1 : -1;

  header.attribute("oiio:BitsPerSample", static_cast<int>(bits));
  std::vector<std::pair<const char*, Text>> texts;
  for (const auto& [tag, name] : std::initializer_list<std::pair<std::uint16_t, const char*>>{
           {TIFFTAG_IMAGEDESCRIPTION, "ImageDescription"},
           {TIFFTAG_MAKE, "Make"},
           {TIFFTAG_MODEL, "Model"},
           {TIFFTAG_SOFTWARE, "Software"},
           {TIFFTAG_ARTIST, "Artist"},
           {TIFFTAG_COPYRIGHT, "Copyright"},
           {TIFFTAG_DATETIME, "DateTime"},
           {TIFFTAG_DOCUMENTNAME, "DocumentName"},
           {TIFFTAG_PAGENAME, "tiff:PageName"},
           {TIFFTAG_HOSTCOMPUTER, "HostComputer"}}) {
    Text text = TextTag(t, tags, tag);
    if (!text.whole) return std::nullopt;
    texts.emplace_back(name, std::move(text));
  }
  if (HoldsReaderHints(texts.front().second.value)) return std::nullopt;
  const auto addText = [&header](const std::pair<const char*, Text>& text) {
    if (!text.second.value.empty()) header.attribute(text.first, text.second.value);
  };
  addText(texts.front());
  if (tags.contains(TIFFTAG_ORIENTATION)) {
    const auto orientation = Tag<std::uint16_t>(t, TIFFTAG_ORIENTATION);
    if (!orientation || *orientation < ORIENTATION_TOPLEFT || *orientation > ORIENTATION_LEFTBOT)
      return std::nullopt;
    header.attribute("Orientation", static_cast<int>(*orientation));
  }
  // Both resolutions when the file has either, the other as 0.
  float xResolution = 0.0f, yResolution = 0.0f;
  const bool resolution = tags.contains(TIFFTAG_XRESOLUTION) || tags.contains(TIFFTAG_YRESOLUTION);
  if (resolution) {
    if ((tags.contains(TIFFTAG_XRESOLUTION) && !Tag<float>(t, TIFFTAG_XRESOLUTION)) ||
        (tags.contains(TIFFTAG_YRESOLUTION) && !Tag<float>(t, TIFFTAG_YRESOLUTION)))
      return std::nullopt;
    xResolution = Tag<float>(t, TIFFTAG_XRESOLUTION).value_or(0.0f);
    yResolution = Tag<float>(t, TIFFTAG_YRESOLUTION).value_or(0.0f);
    if (!std::isfinite(xResolution) || !std::isfinite(yResolution)) return std::nullopt;
    header.attribute("XResolution", xResolution);
    header.attribute("YResolution", yResolution);
  }
  if (tags.contains(TIFFTAG_RESOLUTIONUNIT)) {
    const auto unit = Tag<std::uint16_t>(t, TIFFTAG_RESOLUTIONUNIT);
    if (!unit || *unit < RESUNIT_NONE || *unit > RESUNIT_CENTIMETER) return std::nullopt;
    header.attribute("ResolutionUnit", *unit == RESUNIT_NONE   ? "none"
                                       : *unit == RESUNIT_INCH ? "in"
                                                               : "cm");
  }
  std::for_each(texts.begin() + 1, texts.end(), addText);
  header.attribute("tiff:PhotometricInterpretation", static_cast<int>(*photometric));
  header.attribute("tiff:PlanarConfiguration", static_cast<int>(planar));
  header.attribute("planarconfig", "contig");
  header.attribute("tiff:Compression", static_cast<int>(compression));
  header.attribute("compression", compressionName);
  if (!tiled) header.attribute(kRowsPerStrip, static_cast<int>(rowsPerStrip));
  if (extra == EXTRASAMPLE_UNASSALPHA) {
    header.attribute(kUnassociatedAlpha, 1);
    header.attribute("tiff:UnassociatedAlpha", 1);
  }
  if (xResolution != 0.0f && yResolution != 0.0f)
    header.attribute("PixelAspectRatio", yResolution / xResolution);
  if (tags.contains(TIFFTAG_SUBFILETYPE)) {
    // Reduced images and masks mean more to OpenImageIO than one attribute.
    const auto kind = Tag<std::uint32_t>(t, TIFFTAG_SUBFILETYPE);
    if (!kind || *kind != 0) return std::nullopt;
    header.attribute("tiff:subfiletype", 0);
  }
  if (const auto icc = tags.find(TIFFTAG_ICCPROFILE); icc != tags.end()) {
    std::uint32_t length = 0;
    const void* profile = nullptr;
    if (icc->second.type != kUndefined || icc->second.count == 0 ||
        TIFFGetField(t, TIFFTAG_ICCPROFILE, &length, &profile) != 1 || profile == nullptr ||
        length != icc->second.count)
      return std::nullopt;
    if (!AddIccProfile(header, {static_cast<const std::uint8_t*>(profile), length}))
      throw Failure("cannot read " + path + ": " + kIccPastItsEnd);
  }
  InputHeader input{header, "tiff", DepthOfFileType(header.format),
                    header.nchannels == 2 || header.nchannels == 4};
  if (!ReadsTiffDirectly(input, input.depth)) return std::nullopt;
  return input;
}

}  // namespace

std::optional<InputHeader> ReadTiffHeader(const OpenedInput& input) {
  if (FormatOfExtension(input.path) != "tiff") return std::nullopt;
  std::optional<InputBytes> own;
  InputBytes* bytes = input.bytes;
  if (!bytes) {
    // Only a file of the disk: a FIFO or a device is left to the reader
    // that reports it.
    struct stat info {};
    if (stat(input.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    own.emplace(input.path);
    if (!own->opened()) return std::nullopt;
    bytes = &*own;
  }
  try {
    const auto tags = DirectoryTags(*bytes);
    if (!tags) return std::nullopt;
    TiffMessages messages;
    const auto options = TiffOptionsFor(messages);
    TiffSource source{bytes, 0};
    const TiffHandle tiff = OpenTiffSource(input.path, source, options.get());
    if (!tiff || !messages.error.empty() || messages.warned) return std::nullopt;
    std::optional<InputHeader> header = HeaderOf(input.path, tiff.get(), *tags);
    if (!messages.error.empty() || messages.warned) return std::nullopt;
    return header;
  } catch (const Failure&) {
    throw;
  } catch (const std::exception&) {  // out of memory: OpenImageIO says it
    return std::nullopt;
  }
}

}  // namespace duskara::cli
