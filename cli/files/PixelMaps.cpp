/*
 * Works out how many rows to move at a time, reuses host images between frames of one shape, and
 * turns a host image into float RGBA. Band sizes depend on the format's block of rows and on the
 * bytes in a row, with tiled images taken whole.
 */
#include "cli/files/PixelMaps.h"

#include <algorithm>

namespace duskara::cli {
namespace {

using hostsim::Image;

// Each factor is widened before multiplying, so the product is not computed in int.
std::size_t ValueCount(const Image& image, int channels) {
  return static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) *
         static_cast<std::size_t>(channels);
}

}  // namespace

std::int32_t BandRows(const Header& header, const std::string& format, std::size_t rowBytes) {
  if (header.tile_width > 0) return header.height;
  const std::int32_t block = format == "openexr" ? 256
                             : format == "tiff"
                                 ? std::max(1, header.get_int_attribute(kRowsPerStrip, 1))
                                 : 1;
  return BlockBandRows(header.height, block, rowBytes);
}

// At 15360 bytes a row and blocks of 1, 4 MiB holds 273 rows. At 61440 bytes and blocks of 256 it
// holds only 68, less than a block, so one whole block of 256 is taken. The last step caps the
// band at the image's height.
std::int32_t BlockBandRows(std::int32_t height, std::int32_t block, std::size_t rowBytes) {
  constexpr std::size_t kBandBytes = std::size_t{4} << 20;
  // Also keeps the later cast of `block` within the height; a block of zero or less is raised to 1
  // next.
  if (block >= height) return height;
  block = std::max(block, 1);
  // Divided in turn, which cannot overflow as a product of the two might.
  const auto blocks = std::max<std::size_t>(
      1, kBandBytes / std::max<std::size_t>(1, rowBytes) / static_cast<std::size_t>(block));
  const std::size_t rows = blocks * static_cast<std::size_t>(block);
  return static_cast<std::int32_t>(std::min<std::size_t>(rows, static_cast<std::size_t>(height)));
}

// An image that already fits is not cleared, so callers must overwrite old pixels.
void Ensure(std::optional<Image>& image, PixelFormat format, std::int32_t width,
            std::int32_t height) {
  if (!image || image->format() != format || image->width() != width || image->height() != height)
    image.emplace(format, width, height);
}

// Pixels go row by row from y = 0, four floats each. A 16-bit 16384 becomes 0.5; float values are
// not clamped.
std::vector<float> NormalisedRgba(const Image& image) {
  std::vector<float> rgba;
  rgba.reserve(ValueCount(image, 4));
  const auto add = [&](auto& p, float scale) {
    rgba.push_back(static_cast<float>(p.red) * scale);
    rgba.push_back(static_cast<float>(p.green) * scale);
    rgba.push_back(static_cast<float>(p.blue) * scale);
    rgba.push_back(static_cast<float>(p.alpha) * scale);
  };
  for (std::int32_t y = 0; y < image.height(); ++y) {
    for (std::int32_t x = 0; x < image.width(); ++x) {
      switch (image.format()) {
        case kPixelFormatArgb8:
          add(image.At<Pixel8>(x, y), 1.0f / 255.0f);
          break;
        case kPixelFormatArgb16:
          add(image.At<Pixel16>(x, y), 1.0f / kHostFull16);
          break;
        default:
          add(image.At<PixelF32>(x, y), 1.0f);
          break;
      }
    }
  }
  return rgba;
}

}  // namespace duskara::cli
