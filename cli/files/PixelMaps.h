// File values of one depth as the host's pixels and back, a band of rows
// at a time. Values go across as the file stores them: files are RGBA, the
// host's pixels ARGB; grey images become R = G = B; an image without alpha
// gets full alpha; 16-bit values map as in Depth.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/files/Depth.h"
#include "cli/files/Header.h"
#include "hostsim/Image.h"
#include "parts/PartPool.h"

namespace duskara::cli {

// The TIFF reader's strip height, which OpenImageIO's reading and writing
// of every format rounds its chunks of rows to.
inline constexpr const char* kRowsPerStrip = "tiff:RowsPerStrip";

// File values of one depth as host channels, and back.
struct Map8 {
  using File = std::uint8_t;
  using Pixel = Pixel8;
  static constexpr std::uint8_t kFull = 255;
  static std::uint8_t ToHost(File v) { return v; }
  static File ToFile(std::uint8_t h) { return h; }
};
struct Map16 {
  using File = std::uint16_t;
  using Pixel = Pixel16;
  static constexpr std::uint16_t kFull = kHostFull16;
  static std::uint16_t ToHost(File v) { return HostFromFile16(v); }
  static File ToFile(std::uint16_t h) { return FileFromHost16(h); }
};
struct MapF32 {
  using File = float;
  using Pixel = PixelF32;
  static constexpr float kFull = 1.0f;
  static float ToHost(File v) { return v; }
  static File ToFile(float h) { return h; }
};

// Calls `f` with the map of a depth.
template <typename F>
decltype(auto) WithMap(Depth depth, F&& f) {
  switch (depth) {
    case Depth::k8:
      return f(Map8{});
    case Depth::k16:
      return f(Map16{});
    case Depth::kFloat:
      break;
  }
  return f(MapF32{});
}

// Rows [first, end) of the image from file values that begin at row
// `first`.
template <typename Map>
void Fill(hostsim::Image& image, const typename Map::File* v, int channels, std::int32_t first,
          std::int32_t end) {
  const bool grey = channels < 3;
  const bool alpha = channels == 2 || channels == 4;
  for (std::int32_t y = first; y < end; ++y) {
    auto* row = image.Row<typename Map::Pixel>(y);
    for (std::int32_t x = 0; x < image.width(); ++x, v += channels) {
      auto& p = row[x];
      p.red = Map::ToHost(v[0]);
      p.green = grey ? p.red : Map::ToHost(v[1]);
      p.blue = grey ? p.red : Map::ToHost(v[2]);
      p.alpha = alpha ? Map::ToHost(v[channels - 1]) : Map::kFull;
    }
  }
}

// File values of rows [first, end) of the image.
template <typename Map>
void Pack(const hostsim::Image& image, int channels, std::int32_t first, std::int32_t end,
          typename Map::File* v) {
  for (std::int32_t y = first; y < end; ++y) {
    const auto* row = image.Row<typename Map::Pixel>(y);
    for (std::int32_t x = 0; x < image.width(); ++x) {
      const auto& p = row[x];
      *v++ = Map::ToFile(p.red);
      *v++ = Map::ToFile(p.green);
      *v++ = Map::ToFile(p.blue);
      if (channels == 4) *v++ = Map::ToFile(p.alpha);
    }
  }
}

// Calls rows(from, to) over [first, end) in parts of a few rows, shared out
// among the threads of `pool`, or once on this thread without one. A band
// of rows is copied between the file's values and the host's pixels by
// every thread the render has, rather than by the one that reads or writes
// it. `rows` must not throw.
template <typename Rows>
void ShareRows(parts::PartPool* pool, std::int32_t first, std::int32_t end, std::size_t rowBytes,
               const Rows& rows) {
  // Parts of about this many bytes of values: each thread's part stays in
  // its cache between the two layouts.
  constexpr std::size_t kPartBytes = std::size_t{128} << 10;
  if (end <= first) return;
  const auto count = static_cast<std::size_t>(end - first);
  const std::size_t partRows =
      std::max<std::size_t>(1, kPartBytes / std::max<std::size_t>(1, rowBytes));
  if (!pool || count <= partRows) {
    rows(first, end);
    return;
  }
  pool->Run((count + partRows - 1) / partRows, [&](std::size_t part) {
    const auto from = static_cast<std::int32_t>(first + part * partRows);
    rows(from, static_cast<std::int32_t>(std::min<std::size_t>(end, from + partRows)));
  });
}

// The rows read or written at a time. A band of a few megabytes stays in
// the processor's cache between the file's values and the host's pixels,
// where whole frames would be copied through memory; it holds whole blocks
// of the format's own rows (a TIFF strip, up to 256 lines of an OpenEXR
// chunk), so that none is decoded twice. Tiled images go whole.
std::int32_t BandRows(const Header& header, const std::string& format, std::size_t rowBytes);
// Such a band of whole blocks of `block` rows, for an image `height` rows
// tall.
std::int32_t BlockBandRows(std::int32_t height, std::int32_t block, std::size_t rowBytes);

// `values` as room for `count` values of T.
template <typename T>
T* Room(std::vector<std::byte>& values, std::size_t count) {
  values.resize(count * sizeof(T));
  return reinterpret_cast<T*>(values.data());
}

// Makes `image` one of `format` and the size given, keeping what it holds
// when it is one already.
void Ensure(std::optional<hostsim::Image>& image, PixelFormat format, std::int32_t width,
            std::int32_t height);

// A host buffer of any depth as normalised float RGBA (8-bit / 255, 16-bit
// / 32768), for pictures made from renders.
std::vector<float> NormalisedRgba(const hostsim::Image& image);

}  // namespace duskara::cli
