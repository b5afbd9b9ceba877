/*
 * Renders pixel arrays and colour lattices through the tone kernels, cut into parts that a thread
 * pool works off. RenderArrays picks a path by value type, and each path first turns the look into
 * a job and a blend path that all its parts share. 8-bit images go through kernels that take a
 * whole run of packed, red-first bytes, so Render8 chooses among three routes by how the strides
 * lie. 16-bit and float images are loaded, converted, rendered and stored one pixel at a time.
 * Each part writes pixels of its own, so the parts need no lock between them.
 */
#include "python/ArrayRender.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cli/files/Depth.h"
#include "core/ToneKernels.h"
#include "core/ToneRamp.h"

namespace duskara::python {
namespace {

// Pixels in one part: enough that taking one costs nothing beside
// rendering it, few enough that the threads of a busy machine share an
// image evenly (the frei0r filter's figure).
constexpr std::size_t kPartPixels = std::size_t{1} << 15;

template <typename T>
T Load(const std::byte* at) {
  T value;
  std::memcpy(&value, at, sizeof value);  // views need not be aligned
  return value;
}

template <typename T>
void Store(std::byte* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// Where a pixel's red, green, blue and alpha lie, as multiples of the
// channel stride.
struct ChannelOrder {
  std::ptrdiff_t red, green, blue, alpha;
};

ChannelOrder OrderOf(const ImageArrays& image) {
  return image.blueFirst ? ChannelOrder{2, 1, 0, 3} : ChannelOrder{0, 1, 2, 3};
}

// Calls rows(first, end) for bands of rows on the pool's threads.
template <typename Rows>
void InBands(const ImageArrays& image, parts::PartPool& pool, const Rows& rows) {
  // The division by the width below needs it above zero.
  if (image.height == 0 || image.width == 0) return;
  // A row wider than kPartPixels gives a quotient of 0, hence the floor of one row. At a width of
  // 1000 a band is 32768 / 1000 = 32 rows, and 100 rows make (100 + 31) / 32 = 4 parts, the last
  // holding rows 96 to 99.
  const std::size_t band = std::max<std::size_t>(1, kPartPixels / image.width);
  const std::size_t parts = (image.height + band - 1) / band;
  pool.Run(parts, [&](std::size_t part) {
    const std::size_t first = part * band;
    rows(first, std::min(image.height, first + band));
  });
}

// The index turns signed before the product because strides may be negative: with a row stride of
// -12, row 2 lies 24 bytes before `in`. So `in` is the address of pixel (0, 0), not of the lowest
// byte.
const std::byte* InPixel(const ImageArrays& image, std::size_t y, std::size_t x) {
  return image.in + static_cast<std::ptrdiff_t>(y) * image.inStrides.row +
         static_cast<std::ptrdiff_t>(x) * image.inStrides.pixel;
}

std::byte* OutPixel(const ImageArrays& image, std::size_t y, std::size_t x) {
  return image.out + static_cast<std::ptrdiff_t>(y) * image.outStrides.row +
         static_cast<std::ptrdiff_t>(x) * image.outStrides.pixel;
}

// Red, green, blue, alpha bytes one after the other, pixel after pixel.
bool PackedRgba8(const Strides& strides, const ImageArrays& image) {
  // The row stride plays no part here; Render8 compares it separately to tell one unbroken run of
  // pixels from packed rows that lie apart.
  return image.channels == 4 && !image.blueFirst && strides.channel == 1 && strides.pixel == 4;
}

using Row8 = void (*)(const ToneJob8&, const std::uint8_t*, std::uint8_t*, std::size_t);

void Render8(const ImageArrays& image, const Look& look, parts::PartPool& pool) {
  const BlendPath path = BlendPathOf(BlendAmount(look));
  const ToneJob8 job = Job8(look);
  // The Copy path lands on the blend function here too, but each route below tests `copy` before
  // it calls `row`.
  const Row8 row = path == BlendPath::Plain ? ToneRowRgba8 : ToneBlendRowRgba8;
  const bool copy = path == BlendPath::Copy;
  const std::size_t rowBytes = image.width * 4;

  // A whole image of packed rows, each right after the last: parts of the
  // pixels, as the frei0r filter cuts a frame.
  if (PackedRgba8(image.inStrides, image) && PackedRgba8(image.outStrides, image) &&
      image.inStrides.row == static_cast<std::ptrdiff_t>(rowBytes) &&
      image.outStrides.row == static_cast<std::ptrdiff_t>(rowBytes)) {
    const std::size_t pixels = image.height * image.width;
    const auto* in = reinterpret_cast<const std::uint8_t*>(image.in);
    auto* out = reinterpret_cast<std::uint8_t*>(image.out);
    // With no gaps between rows a part may begin in the middle of one. 100000 pixels make (100000
    // + 32767) / 32768 = 4 parts, the last of 100000 - 98304 = 1696 pixels.
    pool.Run((pixels + kPartPixels - 1) / kPartPixels, [&](std::size_t part) {
      const std::size_t first = part * kPartPixels;
      const std::size_t count = std::min(kPartPixels, pixels - first);
      if (copy) {
        // Rendering in place leaves nothing to copy, and memcpy must not be given overlapping
        // memory.
        if (in != out) std::memcpy(out + first * 4, in + first * 4, count * 4);
      } else {
        row(job, in + first * 4, out + first * 4, count);
      }
    });
    return;
  }

  // Packed pixels in rows apart: each row as it is.
  if (PackedRgba8(image.inStrides, image) && PackedRgba8(image.outStrides, image)) {
    InBands(image, pool, [&](std::size_t first, std::size_t end) {
      for (std::size_t y = first; y < end; ++y) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(InPixel(image, y, 0));
        auto* out = reinterpret_cast<std::uint8_t*>(OutPixel(image, y, 0));
        if (!copy)
          row(job, in, out, image.width);
        else if (in != out)
          std::memcpy(out, in, rowBytes);
      }
    });
    return;
  }

  // Anything else through a packed copy of each row.
  const ChannelOrder order = OrderOf(image);
  const Strides in = image.inStrides;
  const Strides out = image.outStrides;
  InBands(image, pool, [&](std::size_t first, std::size_t end) {
    // Each part has a buffer of its own, reused for its rows, so that threads do not write over
    // each other's pixels.
    std::vector<std::uint8_t> rgba(rowBytes);
    for (std::size_t y = first; y < end; ++y) {
      for (std::size_t x = 0; x < image.width; ++x) {
        const std::byte* p = InPixel(image, y, x);
        std::uint8_t* q = rgba.data() + x * 4;
        // With blueFirst and a channel stride of 1, red is read from byte 2 and blue from byte 0.
        // The buffer is red first either way, as the row kernels take it, and the same order puts
        // the results back below.
        q[0] = Load<std::uint8_t>(p + order.red * in.channel);
        q[1] = Load<std::uint8_t>(p + order.green * in.channel);
        q[2] = Load<std::uint8_t>(p + order.blue * in.channel);
        q[3] = image.channels == 4 ? Load<std::uint8_t>(p + order.alpha * in.channel) : 255;
      }
      if (!copy) row(job, rgba.data(), rgba.data(), image.width);
      // Writing starts only when the whole row has been read, so `in` and `out` may be the same
      // memory.
      for (std::size_t x = 0; x < image.width; ++x) {
        std::byte* p = OutPixel(image, y, x);
        const std::uint8_t* q = rgba.data() + x * 4;
        Store(p + order.red * out.channel, q[0]);
        Store(p + order.green * out.channel, q[1]);
        Store(p + order.blue * out.channel, q[2]);
        if (image.channels == 4) Store(p + order.alpha * out.channel, q[3]);
      }
    }
  });
}

// 16-bit and float values, pixel by pixel through the per-pixel kernels.
struct Values16 {
  using Value = std::uint16_t;
  using Pixel = Pixel16;
  using Job = ToneJob16;
  // Full alpha in the effect's range, not the file's, since RenderPixels puts it into the source
  // pixel without passing it through In.
  static constexpr Value kFull = cli::kHostFull16;
  static Value In(Value v) { return cli::HostFromFile16(v); }
  static Value Out(Value h) { return cli::FileFromHost16(h); }
  static constexpr auto kPlain = ToneKernel16;
  static constexpr auto kBlend = ToneBlendKernel16;
  static Job MakeJob(const Look& look) { return Job16(look); }
};

struct ValuesF32 {
  using Value = float;
  using Pixel = PixelF32;
  using Job = ToneJobF32;
  static constexpr Value kFull = 1.0f;
  // Floats pass unchanged both ways, so values outside 0..1 reach the kernel and the output as
  // they are.
  static Value In(Value v) { return v; }
  static Value Out(Value h) { return h; }
  static constexpr auto kPlain = ToneKernelF32;
  static constexpr auto kBlend = ToneBlendKernelF32;
  static Job MakeJob(const Look& look) { return JobF32(look); }
};

// One loop serves both depths: Values names the types, the range mapping, the two kernels and the
// maker of the job.
template <typename Values>
void RenderPixels(const ImageArrays& image, const Look& look, parts::PartPool& pool) {
  using Value = typename Values::Value;
  using Pixel = typename Values::Pixel;
  const BlendPath path = BlendPathOf(BlendAmount(look));
  typename Values::Job job = Values::MakeJob(look);
  const auto kernel = path == BlendPath::Plain ? Values::kPlain : Values::kBlend;
  const bool copy = path == BlendPath::Copy;
  const ChannelOrder order = OrderOf(image);
  const std::ptrdiff_t in = image.inStrides.channel;
  const std::ptrdiff_t out = image.outStrides.channel;
  const bool alpha = image.channels == 4;
  InBands(image, pool, [&](std::size_t first, std::size_t end) {
    for (std::size_t y = first; y < end; ++y) {
      for (std::size_t x = 0; x < image.width; ++x) {
        const std::byte* p = InPixel(image, y, x);
        Pixel source;
        source.red = Values::In(Load<Value>(p + order.red * in));
        source.green = Values::In(Load<Value>(p + order.green * in));
        source.blue = Values::In(Load<Value>(p + order.blue * in));
        source.alpha = alpha ? Values::In(Load<Value>(p + order.alpha * in)) : Values::kFull;
        // Starting from the source gives the copy path its result when the kernel is skipped.
        Pixel result = source;
        // The copy is the host's copy of its own pixels: 16-bit values
        // still go to the effect's range and back, as the tool's do.
        if (!copy) kernel(&job, 0, 0, &source, &result);
        // All channels of the source were read above, so storing here cannot spoil this pixel when
        // rendering in place.
        std::byte* q = OutPixel(image, y, x);
        Store(q + order.red * out, Values::Out(result.red));
        Store(q + order.green * out, Values::Out(result.green));
        Store(q + order.blue * out, Values::Out(result.blue));
        if (alpha) Store(q + order.alpha * out, Values::Out(result.alpha));
      }
    }
  });
}

}  // namespace

void RenderArrays(const ImageArrays& image, ValueType type, const Look& look,
                  parts::PartPool& pool) {
  switch (type) {
    case ValueType::kUint8:
      return Render8(image, look, pool);
    case ValueType::kUint16:
      return RenderPixels<Values16>(image, look, pool);
    case ValueType::kFloat32:
      return RenderPixels<ValuesF32>(image, look, pool);
  }
}

std::vector<float> RenderLattice(const Look& look, const std::vector<float>& coordinates,
                                 parts::PartPool& pool) {
  const std::size_t n = coordinates.size();
  // Three floats for each of n * n * n points: 65 points a side make 823875 values.
  std::vector<float> rgb(n * n * n * 3);
  const BlendPath path = BlendPathOf(BlendAmount(look));
  ToneJobF32 job = JobF32(look);
  const auto kernel = path == BlendPath::Plain ? ToneKernelF32 : ToneBlendKernelF32;
  // One part for each plane of equal blue. With n = 2, plane 1 starts at float 1 * 2 * 2 * 3 = 12,
  // and its point of red 1, green 0 at float 15.
  pool.Run(n, [&](std::size_t blue) {
    float* out = rgb.data() + blue * n * n * 3;
    for (std::size_t green = 0; green < n; ++green) {
      for (std::size_t red = 0; red < n; ++red) {
        const PixelF32 point{1.0f, coordinates[red], coordinates[green], coordinates[blue]};
        PixelF32 value = point;
        // On the copy path the entries are the points' own coordinates.
        if (path != BlendPath::Copy) kernel(&job, 0, 0, &point, &value);
        *out++ = value.red;
        *out++ = value.green;
        *out++ = value.blue;
      }
    }
  });
  return rgb;
}

}  // namespace duskara::python
