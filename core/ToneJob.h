// The ramp one render hands to its tone kernels: up to five colour stops,
// darkest first, and the numbers that turn a luminance into a place on the
// ramp. The driver fills one per render; the kernels only read it, from
// several threads at once.
#pragma once

#include <array>
#include <cstdint>

#include "host/Types.h"

namespace duskara {

// Five real stops at most, plus a repeat of the last real one so that the
// top segment's upper stop is always in the table.
inline constexpr int32_t kToneTableSize = 6;

using ToneTable8 = std::array<Pixel8, kToneTableSize>;
using ToneTable16 = std::array<Pixel16, kToneTableSize>;
using ToneTableF32 = std::array<PixelF32, kToneTableSize>;

// One layout per depth, identical but for the pixel type of the stops.
template <typename Table>
struct BasicToneJob {
  float blendAmount;    // share of the input mixed back; read by the blending kernels only
  Table stops;          // entries 0..stopCount-1 real, entry stopCount repeats the last
  int32_t stopCount;    // 1, 2, 3 or 5
  int32_t lastSegment;  // highest segment a pixel may use: stopCount - 2, at least 0
  float positionScale;  // luminance to ramp position: (stopCount - 1) / full scale
};

using ToneJob8 = BasicToneJob<ToneTable8>;
using ToneJob16 = BasicToneJob<ToneTable16>;
using ToneJobF32 = BasicToneJob<ToneTableF32>;

// The ramp's shape for a stop count. Each scale is computed in single
// precision exactly this way: the 8-bit one is a rounded quotient (slightly
// above n-1 over 255), which the kernels' exact results depend on.
struct ToneRampShape {
  int32_t stopCount;
  int32_t lastSegment;
  float positionScale;
};

namespace tone_detail {
constexpr int32_t LastSegment(int32_t stopCount) { return stopCount > 2 ? stopCount - 2 : 0; }
}  // namespace tone_detail

constexpr ToneRampShape ToneRampShape8(int32_t stopCount) {
  return {stopCount, tone_detail::LastSegment(stopCount),
          (static_cast<float>(stopCount) - 1.0f) / 255.0f};
}

constexpr ToneRampShape ToneRampShape16(int32_t stopCount) {
  return {stopCount, tone_detail::LastSegment(stopCount),
          (static_cast<float>(stopCount) - 1.0f) * 0x1p-15f};
}

constexpr ToneRampShape ToneRampShapeF32(int32_t stopCount) {
  return {stopCount, tone_detail::LastSegment(stopCount), static_cast<float>(stopCount) - 1.0f};
}

// Sets stopCount, lastSegment and positionScale; leaves the stops and the
// blend amount alone.
template <typename Table>
constexpr void SetToneRampShape(BasicToneJob<Table>& job, const ToneRampShape& shape) {
  job.stopCount = shape.stopCount;
  job.lastSegment = shape.lastSegment;
  job.positionScale = shape.positionScale;
}

}  // namespace duskara
