#include "render/ToneKernels.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace duskara {
namespace {

// BT.601 luma weights as the nearest floats. Added red, green, then blue they
// sum to exactly 1, so full-scale white has exactly full-scale luminance.
constexpr float kLumaRed = 0.299f;
constexpr float kLumaGreen = 0.587f;
constexpr float kLumaBlue = 0.114f;
static_assert(std::bit_cast<uint32_t>(kLumaRed) == 0x3E991687u);
static_assert(std::bit_cast<uint32_t>(kLumaGreen) == 0x3F1645A2u);
static_assert(std::bit_cast<uint32_t>(kLumaBlue) == 0x3DE978D5u);
static_assert((kLumaRed + kLumaGreen) + kLumaBlue == 1.0f);

// Truncation toward zero. A value with no 32-bit integer (not a number,
// infinite, or too large) gives the lowest integer, as the x86 conversion
// does, so that its low 8 or 16 bits store as 0; converting it directly
// would be undefined.
constexpr int32_t TruncateToInt32(float v) {
  if (v >= -0x1p31f && v < 0x1p31f) return static_cast<int32_t>(v);
  return std::numeric_limits<int32_t>::min();
}

// The position's whole part limited to 0..lastSegment. Limiting in float
// before converting keeps the conversion defined for any position; for a
// position inside the limits truncation is the floor, and outside them both
// orders give the same limit. Not a number fails the first test and so gives
// segment 0.
constexpr int32_t Segment(float position, int32_t lastSegment) {
  const float last = static_cast<float>(lastSegment);
  float p = position > 0.0f ? position : 0.0f;
  p = p < last ? p : last;
  return static_cast<int32_t>(p);
}

// 8-bit luma products, one table per weight. Each entry is the same single
// rounding of float(c) * weight that the kernel would otherwise compute.
constexpr std::array<float, 256> MakeProducts(float weight) {
  std::array<float, 256> products{};
  for (int32_t c = 0; c < 256; ++c) products[c] = static_cast<float>(c) * weight;
  return products;
}
constexpr std::array<float, 256> kRedProducts8 = MakeProducts(kLumaRed);
constexpr std::array<float, 256> kGreenProducts8 = MakeProducts(kLumaGreen);
constexpr std::array<float, 256> kBlueProducts8 = MakeProducts(kLumaBlue);

float Luminance8(const Pixel8& p) {
  return (kRedProducts8[p.red] + kGreenProducts8[p.green]) + kBlueProducts8[p.blue];
}

float Luminance16(const Pixel16& p) {
  return (static_cast<float>(p.red) * kLumaRed + static_cast<float>(p.green) * kLumaGreen) +
         static_cast<float>(p.blue) * kLumaBlue;
}

float LuminanceF32(const PixelF32& p) {
  return (p.red * kLumaRed + p.green * kLumaGreen) + p.blue * kLumaBlue;
}

// Integer channel: float(b - a) * t + float(a), truncated; the caller keeps
// the low bits.
int32_t LerpChannelInt(int32_t a, int32_t b, float t) {
  const float v = static_cast<float>(b - a) * t;
  return TruncateToInt32(v + static_cast<float>(a));
}

float LerpChannelF32(float a, float b, float t) {
  const float v = (b - a) * t;
  return v + a;
}

template <typename Job, typename Pixel, typename Luminance>
Pixel Tone(const Job& job, const Pixel& in, Luminance luminance,
           Pixel (*lerp)(const Pixel&, const Pixel&, float)) {
  const float position = luminance(in) * job.positionScale;
  const int32_t s = Segment(position, job.lastSegment);
  const float t = position - static_cast<float>(s);
  return lerp(job.stops[s], job.stops[s + 1], t);
}

}  // namespace

Pixel8 LerpPixel8(const Pixel8& from, const Pixel8& to, float amount) {
  return {from.alpha, static_cast<uint8_t>(LerpChannelInt(from.red, to.red, amount)),
          static_cast<uint8_t>(LerpChannelInt(from.green, to.green, amount)),
          static_cast<uint8_t>(LerpChannelInt(from.blue, to.blue, amount))};
}

Pixel16 LerpPixel16(const Pixel16& from, const Pixel16& to, float amount) {
  return {from.alpha, static_cast<uint16_t>(LerpChannelInt(from.red, to.red, amount)),
          static_cast<uint16_t>(LerpChannelInt(from.green, to.green, amount)),
          static_cast<uint16_t>(LerpChannelInt(from.blue, to.blue, amount))};
}

PixelF32 LerpPixelF32(const PixelF32& from, const PixelF32& to, float amount) {
  PixelF32 result;
  // Bit copy: a float assignment need not keep a signalling NaN's payload.
  std::memcpy(&result.alpha, &from.alpha, sizeof(float));
  result.red = LerpChannelF32(from.red, to.red, amount);
  result.green = LerpChannelF32(from.green, to.green, amount);
  result.blue = LerpChannelF32(from.blue, to.blue, amount);
  return result;
}

ErrorCode ToneKernel8(void* job, int32_t, int32_t, const Pixel8* in, Pixel8* out) {
  const Pixel8 pixel = *in;
  Pixel8 result = Tone(*static_cast<const ToneJob8*>(job), pixel, Luminance8, LerpPixel8);
  result.alpha = pixel.alpha;
  *out = result;
  return kErrorSuccess;
}

ErrorCode ToneKernel16(void* job, int32_t, int32_t, const Pixel16* in, Pixel16* out) {
  const Pixel16 pixel = *in;
  Pixel16 result = Tone(*static_cast<const ToneJob16*>(job), pixel, Luminance16, LerpPixel16);
  result.alpha = pixel.alpha;
  *out = result;
  return kErrorSuccess;
}

ErrorCode ToneKernelF32(void* job, int32_t, int32_t, const PixelF32* in, PixelF32* out) {
  PixelF32 pixel;
  std::memcpy(&pixel, in, sizeof pixel);
  PixelF32 result = Tone(*static_cast<const ToneJobF32*>(job), pixel, LuminanceF32, LerpPixelF32);
  std::memcpy(&result.alpha, &pixel.alpha, sizeof(float));
  std::memcpy(out, &result, sizeof result);
  return kErrorSuccess;
}

ErrorCode ToneBlendKernel8(void* job, int32_t, int32_t, const Pixel8* in, Pixel8* out) {
  const auto& tone = *static_cast<const ToneJob8*>(job);
  const Pixel8 pixel = *in;
  Pixel8 result = LerpPixel8(Tone(tone, pixel, Luminance8, LerpPixel8), pixel, tone.blendAmount);
  result.alpha = pixel.alpha;
  *out = result;
  return kErrorSuccess;
}

ErrorCode ToneBlendKernel16(void* job, int32_t, int32_t, const Pixel16* in, Pixel16* out) {
  const auto& tone = *static_cast<const ToneJob16*>(job);
  const Pixel16 pixel = *in;
  Pixel16 result =
      LerpPixel16(Tone(tone, pixel, Luminance16, LerpPixel16), pixel, tone.blendAmount);
  result.alpha = pixel.alpha;
  *out = result;
  return kErrorSuccess;
}

ErrorCode ToneBlendKernelF32(void* job, int32_t, int32_t, const PixelF32* in, PixelF32* out) {
  const auto& tone = *static_cast<const ToneJobF32*>(job);
  PixelF32 pixel;
  std::memcpy(&pixel, in, sizeof pixel);
  PixelF32 result =
      LerpPixelF32(Tone(tone, pixel, LuminanceF32, LerpPixelF32), pixel, tone.blendAmount);
  std::memcpy(&result.alpha, &pixel.alpha, sizeof(float));
  std::memcpy(out, &result, sizeof result);
  return kErrorSuccess;
}

}  // namespace duskara
