#include "cli/colour/BuiltInSpaces.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace duskara::cli {
namespace {

// OpenImageIO converts sRGB four lanes at a time with SSE; these are its
// lane operations one value at a time, in its order, so that every bit
// agrees. SSE's max and min answer their second operand when either is
// NaN.
float MaxPs(float a, float b) { return a > b ? a : b; }
float MinPs(float a, float b) { return a < b ? a : b; }

// cvttps2dq: truncation, and the "integer indefinite" for NaN and values
// out of range.
std::int32_t TruncatePs(float x) {
  constexpr float kLimit = 2147483648.0f;
  if (!(x >= -kLimit && x < kLimit)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

// A polynomial log2 after clamping to the normal floats (NaN stays NaN, and
// its bits then read as a large exponent).
float FastLog2(float value) {
  const float x =
      MinPs(std::numeric_limits<float>::max(), MaxPs(std::numeric_limits<float>::min(), value));
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const auto exponent = static_cast<std::int32_t>(bits >> 23) - 127;
  const float f = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3f800000u) - 1.0f;
  const float f2 = f * f;
  const float f4 = f2 * f2;
  float hi = f * -0.00931049621349f + 0.05206469089414f;
  float lo = f * 0.47868480909345f + -0.72116591947498f;
  hi = f * hi + -0.13753123777116f;
  hi = f * hi + 0.24187369696082f;
  hi = f * hi + -0.34730547155299f;
  lo = f * lo + 1.442689881667200f;
  return ((f4 * hi) + (f * lo)) + static_cast<float>(exponent);
}

// A polynomial exp2 on -126..126, the power of two added to the exponent.
float FastExp2(float value) {
  float x = MinPs(126.0f, MaxPs(-126.0f, value));
  const std::int32_t m = TruncatePs(x);
  x -= static_cast<float>(m);
  x = 1.0f - (1.0f - x);  // no denormals
  float r = 1.33336498402e-3f;
  r = x * r + 9.810352697968e-3f;
  r = x * r + 5.551834031939e-2f;
  r = x * r + 0.2401793301105f;
  r = x * r + 0.693144857883f;
  r = x * r + 1.0f;
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(r) +
                              (static_cast<std::uint32_t>(m) << 23));
}

float FastPowPos(float x, float y) { return FastExp2(y * FastLog2(x)); }

float LinearToSrgb(float x) {
  return x <= 0.0031308f ? 12.92f * x : 1.055f * FastPowPos(x, 1.0f / 2.4f) + -0.055f;
}

float SrgbToLinear(float x) {
  return x <= 0.04045f ? x * (1.0f / 12.92f)
                       : FastPowPos(x * (1.0f / 1.055f) + 0.055f * (1.0f / 1.055f), 2.4f);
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
  switch (curve) {
    case BuiltInCurve::kLinearToSrgb:
      return LinearToSrgb(value);
    case BuiltInCurve::kSrgbToLinear:
      return SrgbToLinear(value);
    case BuiltInCurve::kLinearToRec709:
      return LinearToRec709(value);
    case BuiltInCurve::kRec709ToLinear:
      break;
  }
  return Rec709ToLinear(value);
}

void ApplyCurve(BuiltInCurve curve, float* first, int width, int height, std::ptrdiff_t pixelBytes,
                std::ptrdiff_t rowBytes) {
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
