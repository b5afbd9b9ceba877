#include "cli/files/TiffInput.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/files/DataTypes.h"
#include "cli/files/PixelMaps.h"
#include "cli/files/TiffLibrary.h"

namespace duskara::cli {
namespace {

bool IsCompressionRead(std::uint16_t compression) {
  return compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
         compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ||
         compression == COMPRESSION_PACKBITS;
}

template <typename T>
T Field(TIFF* tiff, ttag_t tag) {
  T value{};
  TIFFGetFieldDefaulted(tiff, tag, &value);
  return value;
}

}  // namespace

bool ReadsTiffDirectly(const InputHeader& input, Depth depth) {
  const Header& header = input.header;
  if (input.format != "tiff" || depth != input.depth) return false;
  if (header.tile_width != 0 || header.deep || header.depth > 1) return false;
  if (header.format != FileTypeOf(depth)) return false;
  if (header.get_int_attribute("tiff:PlanarConfiguration", 1) != PLANARCONFIG_CONTIG) return false;
  const int photometric = header.get_int_attribute("tiff:PhotometricInterpretation", -1);
  const bool grey = header.nchannels <= 2;
  if (photometric != (grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB)) return false;
  if (!IsCompressionRead(
          static_cast<std::uint16_t>(header.get_int_attribute("tiff:Compression", -1))))
    return false;
  return header.get_int_attribute(kRowsPerStrip, 0) >= 1;
}

bool DecodeTiff(const OpenedInput& input, const InputHeader& header, Depth depth, std::int32_t band,
                BandSink& sink) {
  const std::string cannot = "cannot read " + input.path;
  std::optional<InputBytes> own;
  InputBytes* bytes = input.bytes;
  if (!bytes) {
    own.emplace(input.path);
    if (!own->opened()) return false;
    bytes = &*own;
  }
  TiffMessages messages;
  const auto options = TiffOptionsFor(messages);
  TiffSource source{bytes, 0};
  const TiffHandle tiff = OpenTiffSource(input.path, source, options.get());
  if (!tiff) return false;
  TIFF* t = tiff.get();
  const Header& image = header.header;
  const std::size_t valueBytes = TiffValueBytes(depth);
  const auto channels = static_cast<std::uint16_t>(image.nchannels);
  // What the header said, as libtiff finds it.
  if (TIFFIsTiled(t) || Field<std::uint32_t>(t, TIFFTAG_IMAGEWIDTH) != std::uint32_t(image.width) ||
      Field<std::uint32_t>(t, TIFFTAG_IMAGELENGTH) != std::uint32_t(image.height) ||
      Field<std::uint16_t>(t, TIFFTAG_SAMPLESPERPIXEL) != channels ||
      Field<std::uint16_t>(t, TIFFTAG_BITSPERSAMPLE) != 8 * valueBytes ||
      Field<std::uint16_t>(t, TIFFTAG_SAMPLEFORMAT) !=
          (depth == Depth::kFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT) ||
      Field<std::uint16_t>(t, TIFFTAG_PLANARCONFIG) != PLANARCONFIG_CONTIG ||
      Field<std::uint16_t>(t, TIFFTAG_FILLORDER) != FILLORDER_MSB2LSB ||
      !IsCompressionRead(Field<std::uint16_t>(t, TIFFTAG_COMPRESSION)) ||
      !TIFFIsCODECConfigured(Field<std::uint16_t>(t, TIFFTAG_COMPRESSION)))
    return false;
  const std::size_t rowBytes =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(channels) * valueBytes;
  if (TIFFScanlineSize64(t) != rowBytes) return false;
  const std::uint32_t stripRows = std::min<std::uint32_t>(
      Field<std::uint32_t>(t, TIFFTAG_ROWSPERSTRIP), static_cast<std::uint32_t>(image.height));
  if (stripRows < 1 || TIFFNumberOfStrips(t) !=
                           (static_cast<std::uint32_t>(image.height) + stripRows - 1) / stripRows)
    return false;

  // OpenImageIO reads past a strip outside the file (or cut short), with a
  // warning; such a file is left to it.
  const std::uint64_t fileBytes = bytes->size();
  for (std::uint32_t strip = 0; strip < TIFFNumberOfStrips(t); ++strip) {
    const std::uint64_t at = TIFFGetStrileOffset(t, strip);
    const std::uint64_t count = TIFFGetStrileByteCount(t, strip);
    const std::uint64_t rows = std::min<std::uint64_t>(
        stripRows, static_cast<std::uint64_t>(image.height) - std::uint64_t{strip} * stripRows);
    if (count == 0 || at > fileBytes || count > fileBytes - at ||
        (Field<std::uint16_t>(t, TIFFTAG_COMPRESSION) == COMPRESSION_NONE &&
         count < rows * rowBytes))
      return false;
  }

  const auto fail = [&](const std::string& fallback) {
    throw Failure(cannot + ": " + (messages.error.empty() ? fallback : messages.error));
  };
  sink.Start(header, depth, band, rowBytes * static_cast<std::size_t>(band));
  // A strip that crosses a band's edge is decoded once, here.
  std::vector<std::byte> held;
  std::uint32_t heldStrip = std::numeric_limits<std::uint32_t>::max();
  for (std::int32_t y = 0; y < image.height; y += band) {
    const std::int32_t end = std::min(image.height, y + band);
    std::byte* room = sink.Room();
    for (std::uint32_t strip = static_cast<std::uint32_t>(y) / stripRows;
         strip * stripRows < static_cast<std::uint32_t>(end); ++strip) {
      const auto first = static_cast<std::int32_t>(strip * stripRows);
      const std::int32_t last = std::min(
          image.height, static_cast<std::int32_t>(first + static_cast<std::int32_t>(stripRows)));
      const std::size_t bytes = rowBytes * static_cast<std::size_t>(last - first);
      if (first >= y && last <= end) {
        std::byte* into = room + rowBytes * static_cast<std::size_t>(first - y);
        if (TIFFReadEncodedStrip(t, strip, into, static_cast<tmsize_t>(bytes)) !=
            static_cast<tmsize_t>(bytes))
          fail("strip " + std::to_string(strip) + " is cut short");
        continue;
      }
      if (heldStrip != strip) {
        held.resize(bytes);
        if (TIFFReadEncodedStrip(t, strip, held.data(), static_cast<tmsize_t>(bytes)) !=
            static_cast<tmsize_t>(bytes))
          fail("strip " + std::to_string(strip) + " is cut short");
        heldStrip = strip;
      }
      const std::int32_t from = std::max(first, y), to = std::min(last, end);
      std::memcpy(room + rowBytes * static_cast<std::size_t>(from - y),
                  held.data() + rowBytes * static_cast<std::size_t>(from - first),
                  rowBytes * static_cast<std::size_t>(to - from));
    }
    sink.Filled(y, end);
  }
  return true;
}

}  // namespace duskara::cli
