// Every 8-bit colour through the Pentone ramp, plain and blended, against a
// formulation written straight from the arithmetic: each operation on its
// own line, the luma products multiplied out, the segment by floor and
// clamp. Whatever scheduling the kernels use, not one result may differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "render/ToneJob.h"
#include "render/ToneKernels.h"

namespace duskara {
namespace {

uint8_t ReferenceLerp(int32_t a, int32_t b, float t) {
  const int32_t difference = b - a;
  float v = static_cast<float>(difference) * t;
  v = v + static_cast<float>(a);
  // For these inputs v lies between a and b, so the conversion is defined.
  const int32_t truncated = static_cast<int32_t>(v);
  return static_cast<uint8_t>(truncated & 0xFF);
}

Pixel8 Reference(const ToneJob8& job, const Pixel8& in, bool blend) {
  const float red = static_cast<float>(in.red) * 0.299f;
  const float green = static_cast<float>(in.green) * 0.587f;
  const float blue = static_cast<float>(in.blue) * 0.114f;
  float luminance = red + green;
  luminance = luminance + blue;
  const float position = luminance * job.positionScale;
  int32_t segment = static_cast<int32_t>(std::floor(position));
  segment = std::min(segment, job.lastSegment);
  segment = std::max(segment, 0);
  const float t = position - static_cast<float>(segment);
  const Pixel8& from = job.stops[segment];
  const Pixel8& to = job.stops[segment + 1];
  Pixel8 out{in.alpha, ReferenceLerp(from.red, to.red, t), ReferenceLerp(from.green, to.green, t),
             ReferenceLerp(from.blue, to.blue, t)};
  if (blend) {
    out.red = ReferenceLerp(out.red, in.red, job.blendAmount);
    out.green = ReferenceLerp(out.green, in.green, job.blendAmount);
    out.blue = ReferenceLerp(out.blue, in.blue, job.blendAmount);
  }
  return out;
}

ToneJob8 PentoneDefaults(float blend) {
  ToneJob8 job{};
  job.blendAmount = blend;
  job.stops = {{{255, 0, 0, 0},
                {255, 64, 50, 10},
                {255, 128, 100, 70},
                {255, 192, 170, 120},
                {255, 255, 255, 255},
                {255, 255, 255, 255}}};
  SetToneRampShape(job, ToneRampShape8(5));
  return job;
}

void Sweep(ErrorCode (*kernel)(void*, int32_t, int32_t, const Pixel8*, Pixel8*),
           const ToneJob8& job, bool blend) {
  ToneJob8 shared = job;
  int64_t mismatches = 0;
  for (uint32_t rgb = 0; rgb < (1u << 24); ++rgb) {
    // Alpha varies too, so a kernel that drops or mixes it is caught.
    const Pixel8 in{uint8_t(rgb * 7u), uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    Pixel8 out{};
    if (kernel(&shared, 0, 0, &in, &out) != kErrorSuccess) ++mismatches;
    const Pixel8 expected = Reference(job, in, blend);
    if (std::bit_cast<uint32_t>(out) != std::bit_cast<uint32_t>(expected) && ++mismatches <= 5) {
      ADD_FAILURE() << "input (" << int(in.alpha) << ", " << int(in.red) << ", " << int(in.green)
                    << ", " << int(in.blue) << "): got (" << int(out.alpha) << ", " << int(out.red)
                    << ", " << int(out.green) << ", " << int(out.blue) << "), expected ("
                    << int(expected.alpha) << ", " << int(expected.red) << ", "
                    << int(expected.green) << ", " << int(expected.blue) << ")";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ToneSweep8, PlainKernelMatchesTheReferenceForEveryColour) {
  Sweep(ToneKernel8, PentoneDefaults(0.0f), false);
}

// 0.25 moves every channel by a quarter of its distance; 12345/65536 is a
// Blend value whose products are rarely exact.
TEST(ToneSweep8, BlendingKernelMatchesTheReferenceForEveryColour) {
  for (const float blend : {0.25f, 12345.0f / 65536.0f}) {
    SCOPED_TRACE(blend);
    Sweep(ToneBlendKernel8, PentoneDefaults(blend), true);
  }
}

}  // namespace
}  // namespace duskara
