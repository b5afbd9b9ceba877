// TIFF read through libtiff itself, for the files it decodes exactly as
// OpenImageIO's TIFF reader does; any other TIFF goes through OpenImageIO.
//
// Read directly: strips or tiles of contiguous 8-bit, 16-bit unsigned or
// 32-bit float samples, grey or RGB with or without alpha, uncompressed,
// LZW, deflate or PackBits, read at the file's own depth, every strip or
// tile within the file. Tiles are decoded a row of them at a time. The header and the metadata come
// from libtiff too when TiffHeader.h takes the file, else from OpenImageIO's reader; libtiff
// decodes the strips, straight into the band.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/files/Decoder.h"
#include "cli/files/Depth.h"
#include "cli/files/TiffLibrary.h"

namespace duskara::cli {

// Whether the direct reader takes `input`, as its header says, read at
// `depth`.
bool ReadsTiffDirectly(const InputHeader& input, Depth depth);

// The rows of a band of a file ReadsTiffDirectly took, whole strips or
// rows of tiles of about 4 MB (BlockBandRows).
std::int32_t TiffBandRows(const Header& header, std::size_t rowBytes);

// The rows of a file ReadsTiffDirectly took, read in order by libtiff.
class TiffRows {
 public:
  // Nothing when libtiff finds the file other than its header said, or
  // strips or tiles outside it (the caller reads it the other way).
  static std::unique_ptr<TiffRows> Open(const OpenedInput& input, const InputHeader& header,
                                        Depth depth);
  ~TiffRows();
  TiffRows(const TiffRows&) = delete;
  TiffRows& operator=(const TiffRows&) = delete;

  std::size_t rowBytes() const { return rowBytes_; }
  // Rows [first, end), after those read before, into `room`. Throws Failure.
  void Read(std::int32_t first, std::int32_t end, std::byte* room);

 private:
  explicit TiffRows(const OpenedInput& input);
  bool Check(const std::string& path, const InputHeader& header, Depth depth);
  bool CheckTiles(const Header& image, std::size_t pixelBytes);
  // The rows of tile row `row`, cropped to the image, into `room`.
  void ReadTileRow(std::uint32_t row, std::byte* room);

  std::string cannot_;
  std::optional<InputBytes> own_;
  InputBytes* bytes_ = nullptr;
  TiffMessages messages_;
  TiffOptions options_;
  TiffSource source_{nullptr, 0};
  TiffHandle tiff_;
  std::int32_t height_ = 0;
  std::size_t rowBytes_ = 0;
  std::uint32_t stripRows_ = 1;  // of a tile row, for tiles
  std::uint32_t tileWidth_ = 0;  // 0: strips
  std::size_t pixelBytes_ = 0;
  std::vector<std::byte> tile_;
  std::vector<std::byte> held_;
  std::uint32_t heldStrip_ = std::numeric_limits<std::uint32_t>::max();
};

// Decodes the pixels of a file ReadsTiffDirectly took into `sink`, `band`
// rows at a time. Returns false, before anything reaches the sink, when
// libtiff finds the file other than its header said, or strips or tiles
// outside it (the caller reads it the other way). Throws Failure.
bool DecodeTiff(const OpenedInput& input, const InputHeader& header, Depth depth, std::int32_t band,
                BandSink& sink);

}  // namespace duskara::cli
