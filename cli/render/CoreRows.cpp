/*
 * Renders images from the controls' values without calling the effect. CoreJobAt reads the
 * controls at one time into a job with the stops of all three depths and the blend path;
 * RenderCoreImage cuts an image into bands of rows for the pool, and RenderCoreBand picks the row
 * code by pixel format. Rendering only reads the job, so the bands share one.
 */
#include "cli/render/CoreRows.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/ControlSet.h"
#include "core/StopColors.h"
#include "core/ToneKernels.h"

namespace duskara::cli {
namespace {

// A part of an image is at least this many pixels: enough that taking one
// costs nothing beside rendering it, few enough that the threads of a busy
// machine share an image evenly. The frei0r filter's parts are as large.
constexpr std::size_t kPartPixels = std::size_t{1} << 15;

ControlRecord Read(const hostsim::ControlStore& controls, ControlIndex index, std::int32_t time,
                   std::int32_t timeScale) {
  ControlRecord record{};
  controls.ValueAt(static_cast<std::int32_t>(index), time, timeScale, &record);
  return record;
}

// The per-pixel kernels of a depth over a row.
template <typename Pixel, typename Job>
void KernelRow(ErrorCode (*kernel)(void*, std::int32_t, std::int32_t, const Pixel*, Pixel*),
               const Job& job, const std::byte* in, std::byte* out, std::size_t width) {
  // The kernels only read the job; their signature is the host's callback's.
  void* context = const_cast<Job*>(&job);
  const auto* source = reinterpret_cast<const Pixel*>(in);
  auto* target = reinterpret_cast<Pixel*>(out);
  if (source != target) {
    // Both integers are 0 for every pixel, so this suits only kernels whose result depends on the
    // pixel alone.
    for (std::size_t x = 0; x < width; ++x) kernel(context, 0, 0, source + x, target + x);
    return;
  }
  // A kernel takes two different pixels: in place, each is read first.
  for (std::size_t x = 0; x < width; ++x) {
    // The copy keeps the kernel's input unchanged while it writes to the same address.
    const Pixel pixel = source[x];
    kernel(context, 0, 0, &pixel, target + x);
  }
}

}  // namespace

CoreJob CoreJobAt(const hostsim::ControlStore& controls, std::int32_t time,
                  std::int32_t timeScale) {
  const auto read = [&](ControlIndex index) { return Read(controls, index, time, timeScale); };
  // 16.16 to double exactly, then float, as the effect reads its slider.
  const float blend = static_cast<float>(
      static_cast<double>(read(ControlIndex::Blend).value.fixedSlider.value) * 0x1p-16);
  // The Tones choice selects the ramp, and the ramp's stop count selects the shape for each depth
  // below.
  const RampStops& ramp = StopsForMode(read(ControlIndex::Tones).value.popup.value);
  CoreJob job;
  // Decided once from the blend, so every depth and band of a render takes the same path.
  job.path = BlendPathOf(blend);
  // 8-bit stops are made opaque, whatever alpha the control holds.
  const auto color8 = [&](ControlIndex index) {
    Pixel8 color = read(index).value.color.value;
    color.alpha = 255;
    return color;
  };
  // The two deeper formats start from the float color, not from the 8-bit one above; Stop16
  // converts it for 16 bits.
  const auto colorF32 = [&](ControlIndex index) {
    return controls.FloatColorAt(static_cast<std::int32_t>(index), time, timeScale);
  };
  // All three depths are filled, because the pixel format is known only when RenderCoreBand is
  // called.
  FillToneJob(job.job8, ramp, ToneRampShape8(ramp.count), blend, color8);
  FillToneJob(job.job16, ramp, ToneRampShape16(ramp.count), blend,
              [&](ControlIndex index) { return Stop16(colorF32(index)); });
  FillToneJob(job.jobF32, ramp, ToneRampShapeF32(ramp.count), blend, colorF32);
  return job;
}

void RenderCoreBand(const CoreJob& job, PixelFormat format, const std::byte* in,
                    std::size_t inRowBytes, std::byte* out, std::size_t outRowBytes,
                    std::size_t width, std::size_t rows) {
  const bool plain = job.path == BlendPath::Plain;
  for (std::size_t y = 0; y < rows; ++y, in += inRowBytes, out += outRowBytes) {
    if (job.path == BlendPath::Copy) {
      // memcpy must not be given overlapping rows, so rendering in place skips it. Only the row's
      // pixels are copied, which leaves the padding of `out` alone.
      if (in != out) std::memcpy(out, in, width * hostsim::PixelBytes(format));
      continue;
    }
    switch (format) {
      case kPixelFormatArgb8: {
        const auto* source = reinterpret_cast<const Pixel8*>(in);
        auto* target = reinterpret_cast<Pixel8*>(out);
        if (plain)
          ToneRow8(job.job8, source, target, width);
        else
          ToneBlendRow8(job.job8, source, target, width);
        break;
      }
      case kPixelFormatArgb16:
        KernelRow<Pixel16>(plain ? ToneKernel16 : ToneBlendKernel16, job.job16, in, out, width);
        break;
      case kPixelFormatArgbF32:
        KernelRow<PixelF32>(plain ? ToneKernelF32 : ToneBlendKernelF32, job.jobF32, in, out, width);
        break;
      default:
        throw std::invalid_argument("RenderCoreBand: not a pixel format of the host");
    }
  }
}

void RenderCoreImage(const CoreJob& job, const hostsim::Image& source, hostsim::Image& result,
                     parts::PartPool& pool, const std::stop_token& stop) {
  if (source.format() != result.format() || source.width() != result.width() ||
      source.height() != result.height())
    throw std::invalid_argument("RenderCoreImage: the result differs from the source in size");
  // Checked before any part runs: RenderCoreBand looks at the format only when it has kernels to
  // run, so a Copy job would get past its check.
  if (hostsim::PixelBytes(source.format()) == 0)
    throw std::invalid_argument("RenderCoreImage: not a pixel format of the host");
  const auto width = static_cast<std::size_t>(source.width());
  const auto height = static_cast<std::size_t>(source.height());
  // An empty image has nothing to render, and a width of 0 would divide by zero below.
  if (width == 0 || height == 0) return;
  // At 1920 by 1080 a part is 32768 / 1920 = 17 rows, which makes (1080 + 16) / 17 = 64 parts. A
  // row wider than kPartPixels would give 0, hence the least of 1.
  const std::size_t partRows = std::max<std::size_t>(1, kPartPixels / width);
  const std::size_t parts = (height + partRows - 1) / partRows;
  const auto inRowBytes = static_cast<std::size_t>(source.buffer().rowBytes);
  const auto outRowBytes = static_cast<std::size_t>(result.buffer().rowBytes);
  const auto* in = reinterpret_cast<const std::byte*>(source.bytes().data());
  auto* out = reinterpret_cast<std::byte*>(result.bytes().data());
  const PixelFormat format = source.format();
  pool.Run(parts, [&](std::size_t part) {
    // Asked once a part, so a part already begun is finished in full.
    if (stop.stop_requested()) return;
    // Parts cover separate rows, so they write without locking. In the example above the last one
    // starts at row 63 * 17 = 1071 and takes the 9 rows left.
    const std::size_t first = part * partRows;
    RenderCoreBand(job, format, in + first * inRowBytes, inRowBytes, out + first * outRowBytes,
                   outRowBytes, width, std::min(partRows, height - first));
  });
}

}  // namespace duskara::cli
