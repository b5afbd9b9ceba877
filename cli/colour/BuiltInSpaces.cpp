#include "cli/colour/BuiltInSpaces.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace duskara::cli {
namespace {

// OpenImageIO converts sRGB a pixel at a time, its three channels in the
// lanes of an SSE register; these are its lane operations, in its order,
// so that every bit agrees. SSE's max and min answer their second operand
// when either is NaN, as the comparisons below do.
using Floats = float __attribute__((vector_size(16)));
using Ints = std::int32_t __attribute__((vector_size(16)));
using Bits = std::uint32_t __attribute__((vector_size(16)));

// Constants as whole registers, which the loops keep rather than
// broadcasting a float again for every pixel.
constexpr Floats Splat(float c) { return Floats{c, c, c, c}; }
constexpr Ints Splat(std::int32_t c) { return Ints{c, c, c, c}; }
constexpr Bits Splat(std::uint32_t c) { return Bits{c, c, c, c}; }

[[gnu::always_inline]] inline Floats MaxPs(Floats a, Floats b) { return a > b ? a : b; }
[[gnu::always_inline]] inline Floats MinPs(Floats a, Floats b) { return a < b ? a : b; }

// A polynomial log2 after clamping to the normal floats (NaN stays NaN, and
// its bits then read as a large exponent, so the result is finite).
[[gnu::always_inline]] inline Floats FastLog2(Floats value) {
  const Floats x = MinPs(Splat(std::numeric_limits<float>::max()),
                         MaxPs(Splat(std::numeric_limits<float>::min()), value));
  const Bits bits = std::bit_cast<Bits>(x);
  const Ints exponent = std::bit_cast<Ints>(bits >> 23) - Splat(127);
  const Bits mantissa = (bits & Splat(0x007FFFFFu)) | Splat(0x3f800000u);
  const Floats f = std::bit_cast<Floats>(mantissa) - Splat(1.0f);
  const Floats f2 = f * f;
  const Floats f4 = f2 * f2;
  Floats hi = f * Splat(-0.00931049621349f) + Splat(0.05206469089414f);
  Floats lo = f * Splat(0.47868480909345f) + Splat(-0.72116591947498f);
  hi = f * hi + Splat(-0.13753123777116f);
  hi = f * hi + Splat(0.24187369696082f);
  hi = f * hi + Splat(-0.34730547155299f);
  lo = f * lo + Splat(1.442689881667200f);
  return ((f4 * hi) + (f * lo)) + __builtin_convertvector(exponent, Floats);
}

// A polynomial exp2 on -126..126, the power of two added to the exponent.
// Its argument is never NaN: FastLog2 is finite.
[[gnu::always_inline]] inline Floats FastExp2(Floats value) {
  Floats x = MinPs(Splat(126.0f), MaxPs(Splat(-126.0f), value));
  const Ints m = __builtin_convertvector(x, Ints);  // truncated
  x -= __builtin_convertvector(m, Floats);
  x = Splat(1.0f) - (Splat(1.0f) - x);  // no denormals
  Floats r = Splat(1.33336498402e-3f);
  r = x * r + Splat(9.810352697968e-3f);
  r = x * r + Splat(5.551834031939e-2f);
  r = x * r + Splat(0.2401793301105f);
  r = x * r + Splat(0.693144857883f);
  r = x * r + Splat(1.0f);
  const Bits scaled = std::bit_cast<Bits>(r) + (std::bit_cast<Bits>(m) << 23);
  return std::bit_cast<Floats>(scaled);
}

[[gnu::always_inline]] inline Floats FastPowPos(Floats x, float y) {
  return FastExp2(Splat(y) * FastLog2(x));
}

[[gnu::always_inline]] inline Floats LinearToSrgb(Floats x) {
  return x <= Splat(0.0031308f) ? Splat(12.92f) * x
                                : Splat(1.055f) * FastPowPos(x, 1.0f / 2.4f) + Splat(-0.055f);
}

[[gnu::always_inline]] inline Floats SrgbToLinear(Floats x) {
  return x <= Splat(0.04045f)
             ? x * Splat(1.0f / 12.92f)
             : FastPowPos(x * Splat(1.0f / 1.055f) + Splat(0.055f * (1.0f / 1.055f)), 2.4f);
}

[[gnu::always_inline]] inline Floats SrgbCurve(BuiltInCurve curve, Floats x) {
  return curve == BuiltInCurve::kLinearToSrgb ? LinearToSrgb(x) : SrgbToLinear(x);
}

// The lanes compute each value alone, so any four values may share a
// register: four pixels' colour in three, a fourth fewer than a pixel at a
// time.
template <BuiltInCurve kCurve>
void SrgbRows(float* first, int width, int height, std::ptrdiff_t pixelBytes,
              std::ptrdiff_t rowBytes) {
  auto* row = reinterpret_cast<unsigned char*>(first);
  const auto at = [&](unsigned char* pixel, int i) {
    return reinterpret_cast<float*>(pixel + (i / 3) * pixelBytes) + i % 3;
  };
  for (int y = 0; y < height; ++y, row += rowBytes) {
    unsigned char* pixel = row;
    int x = 0;
    for (; x + 4 <= width; x += 4, pixel += 4 * pixelBytes) {
      float* v[12];
      for (int i = 0; i < 12; ++i) v[i] = at(pixel, i);
      const Floats a = SrgbCurve(kCurve, Floats{*v[0], *v[1], *v[2], *v[3]});
      const Floats b = SrgbCurve(kCurve, Floats{*v[4], *v[5], *v[6], *v[7]});
      const Floats c = SrgbCurve(kCurve, Floats{*v[8], *v[9], *v[10], *v[11]});
      for (int i = 0; i < 4; ++i) {
        *v[i] = a[i];
        *v[i + 4] = b[i];
        *v[i + 8] = c[i];
      }
    }
    for (; x < width; ++x, pixel += pixelBytes) {
      auto* channels = reinterpret_cast<float*>(pixel);
      const Floats lanes = SrgbCurve(kCurve, Floats{channels[0], channels[1], channels[2], 0.0f});
      for (int c = 0; c < 3; ++c) channels[c] = lanes[c];
    }
  }
}

bool IsSrgb(BuiltInCurve curve) {
  return curve == BuiltInCurve::kLinearToSrgb || curve == BuiltInCurve::kSrgbToLinear;
}

// Rec709 one channel at a time, with the C library's powf.
float Rec709ToLinear(float x) {
  return x < 0.081f ? x * (1.0f / 4.5f) : std::pow((x + 0.099f) * (1.0f / 1.099f), 1.0f / 0.45f);
}

float LinearToRec709(float x) {
  return x < 0.018f ? x * 4.5f : 1.099f * std::pow(x, 0.45f) - 0.099f;
}

}  // namespace

std::optional<BuiltInCurve> BuiltInCurveBetween(const std::string& from, const std::string& to) {
  if (from == kBuiltInLinear) {
    if (to == "sRGB") return BuiltInCurve::kLinearToSrgb;
    if (to == "Rec709") return BuiltInCurve::kLinearToRec709;
  } else if (to == kBuiltInLinear) {
    if (from == "sRGB") return BuiltInCurve::kSrgbToLinear;
    if (from == "Rec709") return BuiltInCurve::kRec709ToLinear;
  }
  return std::nullopt;
}

float ApplyCurve(BuiltInCurve curve, float value) {
  if (IsSrgb(curve)) return SrgbCurve(curve, Floats{value, value, value, 0.0f})[0];
  return curve == BuiltInCurve::kLinearToRec709 ? LinearToRec709(value) : Rec709ToLinear(value);
}

void ApplyCurve(BuiltInCurve curve, float* first, int width, int height, std::ptrdiff_t pixelBytes,
                std::ptrdiff_t rowBytes) {
  if (curve == BuiltInCurve::kLinearToSrgb)
    return SrgbRows<BuiltInCurve::kLinearToSrgb>(first, width, height, pixelBytes, rowBytes);
  if (curve == BuiltInCurve::kSrgbToLinear)
    return SrgbRows<BuiltInCurve::kSrgbToLinear>(first, width, height, pixelBytes, rowBytes);
  auto* row = reinterpret_cast<unsigned char*>(first);
  for (int y = 0; y < height; ++y, row += rowBytes) {
    unsigned char* pixel = row;
    for (int x = 0; x < width; ++x, pixel += pixelBytes) {
      auto* channels = reinterpret_cast<float*>(pixel);
      for (int c = 0; c < 3; ++c) channels[c] = ApplyCurve(curve, channels[c]);
    }
  }
}

}  // namespace duskara::cli
