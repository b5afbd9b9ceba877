// The tone kernels run once per pixel behind a host call, so their cost is
// measured against a kernel that only copies its pixel. The arithmetic is
// fixed to the bit; only its scheduling is ours, and every choice below gives
// the same single-precision results as the plain formulation:
//
// - No branches on pixel data: the segment's limits are selects that become
//   min and max, so a pixel's cost does not depend on its neighbours.
// - 8-bit luma products and 8-bit integer-to-float conversions come from
//   constant tables computed at compile time. Each entry is the very product
//   or conversion the kernel would otherwise compute, rounded once.
// - 16-bit and float channels are interpolated as four lanes alike (alpha
//   included and then replaced), which compilers turn into vector code.
// - Each pixel is written whole, not channel by channel.
//
// Conversions to integers stay defined for every input. Positions are
// limited before they are converted. With a job of one of the four shapes a
// kernel's own interpolation amounts lie within 0..5 (5 is approached by a
// 16-bit Pentone pixel at 65535), and a blend amount is held only where the
// arithmetic itself would leave the 32-bit range (kAmountLimit8 and 16), so
// every integer channel has a 32-bit value before its low bits are kept.
#include "core/ToneKernels.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// How far an integer interpolation may move: the largest amount at which
// every pair of channels of the depth still has a 32-bit value. The worst
// pair goes from full scale toward 0 with a negative amount, so that the
// start adds to the product: float(full * t) + full, each operation rounded,
// must stay below 2^31. The asserts below prove that the limit keeps it
// there and that the next float up does not, so an amount is held only
// where the arithmetic itself has no 32-bit value for some channel pair.
//
// - 8-bit, 8421503: every amount the render driver can make is a 32-bit
//   16.16 slider value over 65536, |amount| <= 2^15, far inside. At 8-bit a
//   blend is always exactly the formula; the limit only guards amounts no
//   host gives.
// - 16-bit, 32767.498046875: the lowest slider values reach -32768, beyond
//   it. There a pair outside the format (a wrapped tone of 65535 blended
//   toward an input of 0) would have no 32-bit value, so those amounts are
//   held at -32767.498046875.
constexpr float kAmountLimit8 = 8421503.0f;
constexpr float kAmountLimit16 = 32767.498046875f;

constexpr float WorstChannel(float full, float amount) {
  const float product = full * amount;
  return product + full;
}
static_assert(WorstChannel(255.0f, kAmountLimit8) < 0x1p31f);
static_assert(!(WorstChannel(255.0f, 8421504.0f) < 0x1p31f));  // the next float
static_assert(WorstChannel(65535.0f, kAmountLimit16) < 0x1p31f);
static_assert(!(WorstChannel(65535.0f, 32767.5f) < 0x1p31f));  // the next float

// The amount an integer interpolation uses: not a number moves nothing, and
// anything beyond the depth's limit is held at it. Every amount the kernels'
// own interpolations pass is within the limits, and so is every blend
// amount at 8-bit: the common case falls straight through.
constexpr float LimitAmount(float amount, float limit) {
  if (amount >= -limit && amount <= limit) [[likely]] {
    return amount;
  }
  return amount > 0.0f ? limit : (amount < 0.0f ? -limit : 0.0f);
}

// Where a ramp position falls: its segment and the fraction within it.
struct RampPlace {
  std::ptrdiff_t segment;
  float t;
};

// The segment is the position's whole part limited to 0..lastSegment.
// Limiting in float first keeps the conversion defined for every position,
// infinities included; inside the limits truncation is the floor, and
// outside them either order of floor and limit gives the same segment. Not a
// number fails the first test and so lands in segment 0.
inline RampPlace Locate(float position, int32_t lastSegment) {
  const float last = static_cast<float>(lastSegment);
  float limited = position > 0.0f ? position : 0.0f;
  limited = limited < last ? limited : last;
  const int32_t segment = static_cast<int32_t>(limited);
  return {segment, position - static_cast<float>(segment)};
}

struct Tables8 {
  std::array<float, 256> red, green, blue;  // float(c) * weight
  std::array<float, 256> value;             // float(c)
  std::array<float, 511> difference;        // float(d) at d + 255
};

constexpr Tables8 MakeTables8() {
  Tables8 tables{};
  for (int32_t c = 0; c < 256; ++c) {
    tables.red[c] = static_cast<float>(c) * kLumaRed;
    tables.green[c] = static_cast<float>(c) * kLumaGreen;
    tables.blue[c] = static_cast<float>(c) * kLumaBlue;
    tables.value[c] = static_cast<float>(c);
  }
  for (int32_t d = -255; d <= 255; ++d) tables.difference[d + 255] = static_cast<float>(d);
  return tables;
}

constexpr Tables8 kTables8 = MakeTables8();

inline float Luminance8(const Pixel8& p) {
  return (kTables8.red[p.red] + kTables8.green[p.green]) + kTables8.blue[p.blue];
}

// One 8-bit channel from a toward b: float(b - a) * t + float(a), truncated,
// low 8 bits. |t| must be within kAmountLimit8.
inline uint32_t LerpChannel8(uint32_t a, uint32_t b, float t) {
  const float v = kTables8.difference[std::ptrdiff_t{b} - std::ptrdiff_t{a} + 255] * t;
  return static_cast<uint32_t>(static_cast<int32_t>(v + kTables8.value[a])) & 0xFFu;
}

inline Pixel8 Lerp8(const Pixel8& from, const Pixel8& to, float t) {
  return {from.alpha, static_cast<uint8_t>(LerpChannel8(from.red, to.red, t)),
          static_cast<uint8_t>(LerpChannel8(from.green, to.green, t)),
          static_cast<uint8_t>(LerpChannel8(from.blue, to.blue, t))};
}

// Four 16-bit lanes in memory order (alpha, red, green, blue).
using Lanes16 = std::array<uint16_t, 4>;

inline Lanes16 ToLanes(const Pixel16& p) {
  Lanes16 lanes;
  std::memcpy(lanes.data(), &p, sizeof lanes);
  return lanes;
}

// Every lane from a toward b, as LerpChannel8 but keeping the low 16 bits;
// |t| must be within kAmountLimit16.
inline Lanes16 LerpLanes16(const Lanes16& a, const Lanes16& b, float t) {
  Lanes16 out;
  for (std::size_t i = 0; i < 4; ++i) {
    const float v = static_cast<float>(int32_t{b[i]} - int32_t{a[i]}) * t;
    out[i] = static_cast<uint16_t>(static_cast<int32_t>(v + static_cast<float>(a[i])));
  }
  return out;
}

inline void StorePixel16(const Lanes16& lanes, uint16_t alpha, Pixel16* out) {
  Pixel16 p;
  std::memcpy(&p, lanes.data(), sizeof p);
  p.alpha = alpha;
  *out = p;
}

// Four float lanes; float pixels are handled by their bits, so that alpha
// keeps a signalling NaN's payload.
using LanesF32 = std::array<float, 4>;

inline LanesF32 ToLanes(const PixelF32& p) {
  LanesF32 lanes;
  std::memcpy(lanes.data(), &p, sizeof lanes);
  return lanes;
}

// Every lane: (b - a) * t + a, each operation rounded on its own.
inline LanesF32 LerpLanesF32(const LanesF32& a, const LanesF32& b, float t) {
  LanesF32 v;
  for (std::size_t i = 0; i < 4; ++i) v[i] = b[i] - a[i];
  for (std::size_t i = 0; i < 4; ++i) v[i] = v[i] * t;
  for (std::size_t i = 0; i < 4; ++i) v[i] = v[i] + a[i];
  return v;
}

// The lanes' colour with `alphaOf`'s alpha bits.
inline void StorePixelF32(const LanesF32& lanes, const PixelF32& alphaOf, PixelF32* out) {
  uint32_t alpha;
  std::memcpy(&alpha, &alphaOf.alpha, sizeof alpha);
  std::memcpy(out, lanes.data(), sizeof lanes);
  std::memcpy(&out->alpha, &alpha, sizeof alpha);
}

template <bool kBlend>
inline void Tone8(const ToneJob8& job, const Pixel8* in, Pixel8* out) {
  const Pixel8 pixel = *in;
  const RampPlace place = Locate(Luminance8(pixel) * job.positionScale, job.lastSegment);
  Pixel8 tone = Lerp8(job.stops[place.segment], job.stops[place.segment + 1], place.t);
  if constexpr (kBlend) tone = Lerp8(tone, pixel, LimitAmount(job.blendAmount, kAmountLimit8));
  tone.alpha = pixel.alpha;
  *out = tone;
}

template <bool kBlend>
inline void Tone16(const ToneJob16& job, const Pixel16* in, Pixel16* out) {
  const Pixel16 pixel = *in;
  const float luminance =
      (static_cast<float>(pixel.red) * kLumaRed + static_cast<float>(pixel.green) * kLumaGreen) +
      static_cast<float>(pixel.blue) * kLumaBlue;
  const RampPlace place = Locate(luminance * job.positionScale, job.lastSegment);
  Lanes16 tone = LerpLanes16(ToLanes(job.stops[place.segment]),
                             ToLanes(job.stops[place.segment + 1]), place.t);
  if constexpr (kBlend)
    tone = LerpLanes16(tone, ToLanes(pixel), LimitAmount(job.blendAmount, kAmountLimit16));
  StorePixel16(tone, pixel.alpha, out);
}

template <bool kBlend>
inline void ToneF32(const ToneJobF32& job, const PixelF32* in, PixelF32* out) {
  // Channels are read where they lie rather than through a copy of the
  // pixel, which compilers tend to take apart through the stack.
  const float luminance = (in->red * kLumaRed + in->green * kLumaGreen) + in->blue * kLumaBlue;
  const RampPlace place = Locate(luminance * job.positionScale, job.lastSegment);
  LanesF32 tone = LerpLanesF32(ToLanes(job.stops[place.segment]),
                               ToLanes(job.stops[place.segment + 1]), place.t);
  if constexpr (kBlend) tone = LerpLanesF32(tone, ToLanes(*in), job.blendAmount);
  StorePixelF32(tone, *in, out);
}

}  // namespace

Pixel8 LerpPixel8(const Pixel8& from, const Pixel8& to, float amount) {
  return Lerp8(from, to, LimitAmount(amount, kAmountLimit8));
}

Pixel16 LerpPixel16(const Pixel16& from, const Pixel16& to, float amount) {
  Pixel16 result;
  StorePixel16(LerpLanes16(ToLanes(from), ToLanes(to), LimitAmount(amount, kAmountLimit16)),
               from.alpha, &result);
  return result;
}

PixelF32 LerpPixelF32(const PixelF32& from, const PixelF32& to, float amount) {
  PixelF32 result;
  StorePixelF32(LerpLanesF32(ToLanes(from), ToLanes(to), amount), from, &result);
  return result;
}

ErrorCode ToneKernel8(void* job, int32_t, int32_t, const Pixel8* in, Pixel8* out) {
  Tone8<false>(*static_cast<const ToneJob8*>(job), in, out);
  return kErrorSuccess;
}

ErrorCode ToneKernel16(void* job, int32_t, int32_t, const Pixel16* in, Pixel16* out) {
  Tone16<false>(*static_cast<const ToneJob16*>(job), in, out);
  return kErrorSuccess;
}

ErrorCode ToneKernelF32(void* job, int32_t, int32_t, const PixelF32* in, PixelF32* out) {
  ToneF32<false>(*static_cast<const ToneJobF32*>(job), in, out);
  return kErrorSuccess;
}

ErrorCode ToneBlendKernel8(void* job, int32_t, int32_t, const Pixel8* in, Pixel8* out) {
  Tone8<true>(*static_cast<const ToneJob8*>(job), in, out);
  return kErrorSuccess;
}

ErrorCode ToneBlendKernel16(void* job, int32_t, int32_t, const Pixel16* in, Pixel16* out) {
  Tone16<true>(*static_cast<const ToneJob16*>(job), in, out);
  return kErrorSuccess;
}

ErrorCode ToneBlendKernelF32(void* job, int32_t, int32_t, const PixelF32* in, PixelF32* out) {
  ToneF32<true>(*static_cast<const ToneJobF32*>(job), in, out);
  return kErrorSuccess;
}

void ToneRow8(const ToneJob8& job, const Pixel8* in, Pixel8* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Tone8<false>(job, in + i, out + i);
}

void ToneBlendRow8(const ToneJob8& job, const Pixel8* in, Pixel8* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Tone8<true>(job, in + i, out + i);
}

}  // namespace duskara
