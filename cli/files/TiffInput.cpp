/*
 * Decodes TIFF pixels through libtiff straight into a sink's bands, for layouts that need no
 * conversion. ReadsTiffDirectly judges a header alone; TiffRows::Open then opens the file, and
 * Check compares what libtiff finds with that header and tests that the strips or tiles lie inside
 * the file. Up to there a mismatch gives false or null, leaving the file to another reader; later
 * a decoding error throws Failure. A row of tiles is treated as a strip of stripRows_ rows, so
 * Read serves both layouts.
 */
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

// T must be exactly the type libtiff stores for the tag: the pointer goes through variable
// arguments, so the compiler cannot catch a wrong width.
template <typename T>
T Field(TIFF* tiff, ttag_t tag) {
  T value{};
  TIFFGetFieldDefaulted(tiff, tag, &value);
  return value;
}

}  // namespace

bool ReadsTiffDirectly(const InputHeader& input, Depth depth) {
  const Header& header = input.header;
  // The depth asked for must be the file's own, since samples are copied out without conversion.
  if (input.format != "tiff" || depth != input.depth) return false;
  if (header.deep || header.depth > 1) return false;
  const bool tiled = header.tile_width != 0;
  if (tiled && (header.tile_height < 1 || header.tile_depth != 1)) return false;
  if (header.format != FileTypeOf(depth)) return false;
  if (header.get_int_attribute("tiff:PlanarConfiguration", 1) != PLANARCONFIG_CONTIG) return false;
  const int photometric = header.get_int_attribute("tiff:PhotometricInterpretation", -1);
  // One or two channels count as grey, the second being an extra sample; three or more must be
  // RGB.
  const bool grey = header.nchannels <= 2;
  if (photometric != (grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB)) return false;
  // A missing attribute gives -1, which the cast turns into 65535, a code IsCompressionRead
  // refuses.
  if (!IsCompressionRead(
          static_cast<std::uint16_t>(header.get_int_attribute("tiff:Compression", -1))))
    return false;
  // The rows-per-strip attribute must agree with the layout: absent for tiles, at least 1 for
  // strips, where a missing one reads as 0 and declines.
  return tiled ? !header.find_attribute(kRowsPerStrip)
               : header.get_int_attribute(kRowsPerStrip, 0) >= 1;
}

std::int32_t TiffBandRows(const Header& header, std::size_t rowBytes) {
  if (header.tile_width > 0) return BlockBandRows(header.height, header.tile_height, rowBytes);
  return BandRows(header, "tiff", rowBytes);
}

// Borrows the bytes the caller already opened, or opens and owns them. If that fails bytes_ stays
// null, which Check turns into a refusal.
TiffRows::TiffRows(const OpenedInput& input) : cannot_("cannot read " + input.path) {
  bytes_ = input.bytes;
  if (!bytes_) {
    own_.emplace(input.path);
    if (own_->opened()) bytes_ = &*own_;
  }
  options_ = TiffOptionsFor(messages_);
  source_.bytes = bytes_;
}

TiffRows::~TiffRows() = default;

std::unique_ptr<TiffRows> TiffRows::Open(const OpenedInput& input, const InputHeader& header,
                                         Depth depth) {
  std::unique_ptr<TiffRows> rows(new TiffRows(input));
  return rows->Check(input.path, header, depth) ? std::move(rows) : nullptr;
}

// Read sizes its writes from the fields set here, so they must match the header from which the
// caller sized its room. Nothing is decoded yet.
bool TiffRows::Check(const std::string& path, const InputHeader& header, Depth depth) {
  if (!bytes_) return false;
  tiff_ = OpenTiffSource(path, source_, options_.get());
  if (!tiff_) return false;
  TIFF* t = tiff_.get();
  const Header& image = header.header;
  height_ = image.height;
  const std::size_t valueBytes = TiffValueBytes(depth);
  const auto channels = static_cast<std::uint16_t>(image.nchannels);
  // What the header said, as libtiff finds it.
  if ((TIFFIsTiled(t) != 0) != (image.tile_width != 0) ||
      Field<std::uint32_t>(t, TIFFTAG_IMAGEWIDTH) != std::uint32_t(image.width) ||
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
  // Rows are packed without padding: 100 pixels of 3 channels at 2 bytes each make 600 bytes.
  rowBytes_ =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(channels) * valueBytes;
  if (image.tile_width != 0)
    return CheckTiles(image, static_cast<std::size_t>(channels) * valueBytes);
  if (TIFFScanlineSize64(t) != rowBytes_) return false;
  // A file may give more rows per strip than it has, and libtiff's default is the largest 32-bit
  // number; clamping makes that one strip of the image's height.
  stripRows_ = std::min<std::uint32_t>(Field<std::uint32_t>(t, TIFFTAG_ROWSPERSTRIP),
                                       static_cast<std::uint32_t>(image.height));
  // The division rounds up: 100 rows in strips of 32 need (100 + 31) / 32 = 4 strips, the last
  // holding 4 rows.
  if (stripRows_ < 1 ||
      TIFFNumberOfStrips(t) !=
          (static_cast<std::uint32_t>(image.height) + stripRows_ - 1) / stripRows_)
    return false;

  // OpenImageIO reads past a strip outside the file (or cut short), with a
  // warning; such a file is left to it.
  const std::uint64_t fileBytes = bytes_->size();
  for (std::uint32_t strip = 0; strip < TIFFNumberOfStrips(t); ++strip) {
    const std::uint64_t at = TIFFGetStrileOffset(t, strip);
    const std::uint64_t count = TIFFGetStrileByteCount(t, strip);
    const std::uint64_t rows = std::min<std::uint64_t>(
        stripRows_, static_cast<std::uint64_t>(image.height) - std::uint64_t{strip} * stripRows_);
    // Testing the offset first keeps the subtraction from wrapping below zero. Only uncompressed
    // strips have a known least size; a compressed one that decodes short is found in Read.
    if (count == 0 || at > fileBytes || count > fileBytes - at ||
        (Field<std::uint16_t>(t, TIFFTAG_COMPRESSION) == COMPRESSION_NONE &&
         count < rows * rowBytes_))
      return false;
  }
  return true;
}

// Leaves tileWidth_ non-zero, which is how Read knows to go through ReadTileRow, and puts the tile
// height in stripRows_.
bool TiffRows::CheckTiles(const Header& image, std::size_t pixelBytes) {
  TIFF* t = tiff_.get();
  const auto width = static_cast<std::uint32_t>(image.width);
  const auto height = static_cast<std::uint32_t>(image.height);
  tileWidth_ = Field<std::uint32_t>(t, TIFFTAG_TILEWIDTH);
  stripRows_ = Field<std::uint32_t>(t, TIFFTAG_TILELENGTH);
  pixelBytes_ = pixelBytes;
  if (tileWidth_ != std::uint32_t(image.tile_width) ||
      stripRows_ != std::uint32_t(image.tile_height) ||
      Field<std::uint32_t>(t, TIFFTAG_TILEDEPTH) != 1)
    return false;
  // A tile is held whole while its rows are cut out: one far larger than
  // the image it covers is a damaged file's, left to the other reader.
  constexpr std::uint64_t kMostTileBytes = std::uint64_t{256} << 20;
  const std::uint64_t tileBytes = std::uint64_t{tileWidth_} * stripRows_ * pixelBytes;
  if (tileBytes > kMostTileBytes || TIFFTileSize64(t) != tileBytes) return false;
  // Partial tiles at the right and bottom count as whole ones: 1000 by 600 pixels in tiles of 256
  // by 256 make 4 across and 3 down, 12 in all.
  const std::uint64_t across = (std::uint64_t{width} + tileWidth_ - 1) / tileWidth_;
  const std::uint64_t down = (std::uint64_t{height} + stripRows_ - 1) / stripRows_;
  if (TIFFNumberOfTiles(t) != across * down) return false;
  // As for strips: every tile inside the file, none empty, an uncompressed
  // one whole.
  const std::uint64_t fileBytes = bytes_->size();
  const bool uncompressed = Field<std::uint16_t>(t, TIFFTAG_COMPRESSION) == COMPRESSION_NONE;
  for (std::uint32_t tile = 0; tile < TIFFNumberOfTiles(t); ++tile) {
    const std::uint64_t at = TIFFGetStrileOffset(t, tile);
    const std::uint64_t count = TIFFGetStrileByteCount(t, tile);
    // Edge tiles are stored padded to full size, so the uncompressed minimum is the same for each
    // tile, unlike the last strip's.
    if (count == 0 || at > fileBytes || count > fileBytes - at ||
        (uncompressed && count < tileBytes))
      return false;
  }
  return true;
}

// Assembles one row of tiles into packed image rows at `room`, which must hold rowBytes_ for each
// image row the tiles cover.
void TiffRows::ReadTileRow(std::uint32_t row, std::byte* room) {
  TIFF* t = tiff_.get();
  const auto width = static_cast<std::uint32_t>(rowBytes_ / pixelBytes_);
  const std::uint32_t first = row * stripRows_;
  // The bottom tiles may reach past the image: with 600 rows and tiles of 256, row 2 starts at 512
  // and gives 88 rows.
  const std::uint32_t rows = std::min(stripRows_, static_cast<std::uint32_t>(height_) - first);
  const std::size_t tileRowBytes = std::size_t{tileWidth_} * pixelBytes_;
  tile_.resize(tileRowBytes * stripRows_);
  for (std::uint32_t x = 0; x < width; x += tileWidth_) {
    const ttile_t tile = TIFFComputeTile(t, x, first, 0, 0);
    if (TIFFReadEncodedTile(t, tile, tile_.data(), static_cast<tmsize_t>(tile_.size())) !=
        static_cast<tmsize_t>(tile_.size()))
      throw Failure(cannot_ + ": " +
                    (messages_.error.empty() ? "tile " + std::to_string(tile) + " is cut short"
                                             : messages_.error));
    // The edge tiles' columns past the image are dropped.
    const std::size_t across = std::size_t{std::min(tileWidth_, width - x)} * pixelBytes_;
    // Tile rows are tileRowBytes apart but image rows rowBytes_ apart, so each is copied by
    // itself. In an image 1000 wide, the tile at x = 768 gives 232 pixels a row.
    for (std::uint32_t y = 0; y < rows; ++y)
      std::memcpy(room + rowBytes_ * y + std::size_t{x} * pixelBytes_,
                  tile_.data() + tileRowBytes * y, across);
  }
}

// Fills `room` with rows y up to but not including `end`, row y at its start. With 100 rows,
// strips of 32 and bands of 50, the first call decodes strip 0 in place and strip 1 into held_,
// copying rows 32 to 49; the second copies rows 50 to 63 from held_ and decodes strips 2 and 3 in
// place.
void TiffRows::Read(std::int32_t y, std::int32_t end, std::byte* room) {
  const auto fail = [&](const std::string& fallback) {
    throw Failure(cannot_ + ": " + (messages_.error.empty() ? fallback : messages_.error));
  };
  TIFF* t = tiff_.get();
  // A strip (or row of tiles) that crosses a band's edge is decoded once,
  // into `held_`.
  for (std::uint32_t strip = static_cast<std::uint32_t>(y) / stripRows_;
       strip * stripRows_ < static_cast<std::uint32_t>(end); ++strip) {
    const auto first = static_cast<std::int32_t>(strip * stripRows_);
    const std::int32_t last =
        std::min(height_, static_cast<std::int32_t>(first + static_cast<std::int32_t>(stripRows_)));
    const std::size_t bytes = rowBytes_ * static_cast<std::size_t>(last - first);
    // A strip wholly inside the band is decoded straight into its place, saving a copy.
    if (first >= y && last <= end) {
      std::byte* into = room + rowBytes_ * static_cast<std::size_t>(first - y);
      if (tileWidth_ != 0) {
        ReadTileRow(strip, into);
        continue;
      }
      if (TIFFReadEncodedStrip(t, strip, into, static_cast<tmsize_t>(bytes)) !=
          static_cast<tmsize_t>(bytes))
        fail("strip " + std::to_string(strip) + " is cut short");
      continue;
    }
    // One held strip is enough while bands are read from top to bottom, as the strip cut by one
    // band's end is the first the next band needs.
    if (heldStrip_ != strip) {
      held_.resize(bytes);
      if (tileWidth_ != 0)
        ReadTileRow(strip, held_.data());
      else if (TIFFReadEncodedStrip(t, strip, held_.data(), static_cast<tmsize_t>(bytes)) !=
               static_cast<tmsize_t>(bytes))
        fail("strip " + std::to_string(strip) + " is cut short");
      heldStrip_ = strip;
    }
    const std::int32_t from = std::max(first, y), to = std::min(last, end);
    std::memcpy(room + rowBytes_ * static_cast<std::size_t>(from - y),
                held_.data() + rowBytes_ * static_cast<std::size_t>(from - first),
                rowBytes_ * static_cast<std::size_t>(to - from));
  }
}

// Returns false only before sink.Start, so the caller can still use another reader with an
// untouched sink. `band` must be at least 1 or the loop would not advance.
bool DecodeTiff(const OpenedInput& input, const InputHeader& header, Depth depth, std::int32_t band,
                BandSink& sink) {
  const std::unique_ptr<TiffRows> rows = TiffRows::Open(input, header, depth);
  if (!rows) return false;
  sink.Start(header, depth, band, rows->rowBytes() * static_cast<std::size_t>(band));
  for (std::int32_t y = 0; y < header.header.height; y += band) {
    // The last band may be short, so Filled is told the real end: 100 rows in bands of 32 finish
    // with rows 96 to 99.
    const std::int32_t end = std::min(header.header.height, y + band);
    rows->Read(y, end, sink.Room());
    sink.Filled(y, end);
  }
  return true;
}

}  // namespace duskara::cli
