// The tone arithmetic written straight from its description, for the kernel
// tests and the render tests to compare with: each operation on its own
// line, the luma products multiplied out, the segment by floor and clamp.
// Whatever scheduling the kernels use, not one result may differ. Files
// that include this are compiled with -ffp-contract=off.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/ToneJob.h"
#include "host/Types.h"

namespace duskara {

// An integer channel: float(b - a) * t + float(a), truncated toward zero to
// a 32-bit integer, then its low `bits` bits. A value with no 32-bit integer
// has no result; the test that asks for one fails.
inline int32_t ReferenceLerp(int32_t a, int32_t b, float t, int32_t bits) {
  const int32_t difference = b - a;
  float v = static_cast<float>(difference) * t;
  v = v + static_cast<float>(a);
  if (!(v > -2147483649.0 && v < 2147483648.0)) {
    ADD_FAILURE() << "a " << a << ", b " << b << ", t " << t << " leaves the 32-bit range";
    return 0;
  }
  const int32_t truncated = static_cast<int32_t>(v);
  return truncated & ((1 << bits) - 1);
}

template <typename Job>
int32_t ReferenceSegment(const Job& job, float luminance, float& t) {
  const float position = luminance * job.positionScale;
  int32_t segment = static_cast<int32_t>(std::floor(position));
  segment = std::min(segment, job.lastSegment);
  segment = std::max(segment, 0);
  t = position - static_cast<float>(segment);
  return segment;
}

// The pixel through the job's ramp, then, with `blend`, moved toward the
// input by the job's blend amount as it stands in the job.
template <typename Pixel, typename Job>
Pixel ReferenceInteger(const Job& job, const Pixel& in, bool blend, int32_t bits) {
  const float red = static_cast<float>(in.red) * 0.299f;
  const float green = static_cast<float>(in.green) * 0.587f;
  const float blue = static_cast<float>(in.blue) * 0.114f;
  float luminance = red + green;
  luminance = luminance + blue;
  float t;
  const int32_t segment = ReferenceSegment(job, luminance, t);
  const Pixel& from = job.stops[segment];
  const Pixel& to = job.stops[segment + 1];
  int32_t r = ReferenceLerp(from.red, to.red, t, bits);
  int32_t g = ReferenceLerp(from.green, to.green, t, bits);
  int32_t b = ReferenceLerp(from.blue, to.blue, t, bits);
  if (blend) {
    r = ReferenceLerp(r, in.red, job.blendAmount, bits);
    g = ReferenceLerp(g, in.green, job.blendAmount, bits);
    b = ReferenceLerp(b, in.blue, job.blendAmount, bits);
  }
  using Channel = decltype(in.red);
  return {in.alpha, static_cast<Channel>(r), static_cast<Channel>(g), static_cast<Channel>(b)};
}

inline Pixel8 Reference(const ToneJob8& job, const Pixel8& in, bool blend) {
  return ReferenceInteger(job, in, blend, 8);
}

inline float ReferenceLerpF32(float a, float b, float t) {
  float v = b - a;
  v = v * t;
  v = v + a;
  return v;
}

inline PixelF32 ReferenceF32(const ToneJobF32& job, const PixelF32& in, bool blend) {
  const float red = in.red * 0.299f;
  const float green = in.green * 0.587f;
  const float blue = in.blue * 0.114f;
  float luminance = red + green;
  luminance = luminance + blue;
  float t;
  const int32_t segment = ReferenceSegment(job, luminance, t);
  const PixelF32& from = job.stops[segment];
  const PixelF32& to = job.stops[segment + 1];
  PixelF32 out{in.alpha, ReferenceLerpF32(from.red, to.red, t),
               ReferenceLerpF32(from.green, to.green, t), ReferenceLerpF32(from.blue, to.blue, t)};
  if (blend) {
    out.red = ReferenceLerpF32(out.red, in.red, job.blendAmount);
    out.green = ReferenceLerpF32(out.green, in.green, job.blendAmount);
    out.blue = ReferenceLerpF32(out.blue, in.blue, job.blendAmount);
  }
  return out;
}

// The amount the render driver makes of a Blend slider value: the 16.16
// value over 65536, exact as a double, then rounded to a float.
inline float BlendAmountOf(int32_t fixed) {
  return static_cast<float>(static_cast<double>(fixed) / 65536.0);
}

// Blend slider values from the lowest a 32-bit control can hold up to just
// below full blend (at and above 1.0 the input is copied instead): the
// extremes, both sides of the 16-bit limit, amounts that are not multiples
// of 256 (a held amount that is one would hide in the low byte), and small
// ones.
inline constexpr int32_t kExtremeBlends[] = {
    INT32_MIN,   INT32_MIN + 1, -2147450881, -2147450880, -2147450752, -2147450751, -1966096384,
    -1310752768, -1073741825,   -1073741824, -123456789,  -65537,      -65536,      -1,
    1,           12345,         32768,       65535,
};

}  // namespace duskara
