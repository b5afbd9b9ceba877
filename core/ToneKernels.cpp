// The tone kernels run once per pixel behind a host call, so their cost is
// measured against a kernel that only copies its pixel. The arithmetic is
// fixed to the bit and written once, in ToneArithmetic.h, for these kernels
// and for the rows of ToneRows.cpp; only its scheduling is ours, and every
// choice below gives the same single-precision results as the plain
// formulation:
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
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/ToneArithmetic.h"

namespace duskara {
namespace {

using tone_detail::Convert;
using tone_detail::kAmountLimit16;
using tone_detail::kAmountLimit8;
using tone_detail::LerpValue;
using tone_detail::LimitAmount;

// One pixel's place on the ramp; the segment indexes the stops.
inline tone_detail::RampPlace<float, int32_t> Locate(float position, int32_t lastSegment) {
  return tone_detail::Locate<float, int32_t>(position, static_cast<float>(lastSegment));
}

struct Tables8 {
  std::array<float, 256> red, green, blue;  // float(c) * weight
  std::array<float, 256> value;             // float(c)
  std::array<float, 511> difference;        // float(d) at d + 255
};

constexpr Tables8 MakeTables8() {
  Tables8 tables{};
  for (int32_t c = 0; c < 256; ++c) {
    const float value = Convert<float>(c);
    tables.red[c] = tone_detail::RedLuma(value);
    tables.green[c] = tone_detail::GreenLuma(value);
    tables.blue[c] = tone_detail::BlueLuma(value);
    tables.value[c] = value;
  }
  for (int32_t d = -255; d <= 255; ++d) tables.difference[d + 255] = Convert<float>(d);
  return tables;
}

constexpr Tables8 kTables8 = MakeTables8();

inline float Luminance8(const Pixel8& p) {
  return tone_detail::SumLuma(kTables8.red[p.red], kTables8.green[p.green], kTables8.blue[p.blue]);
}

// One 8-bit channel from a toward b: float(b - a) * t + float(a), truncated,
// low 8 bits. |t| must be within kAmountLimit8.
inline uint32_t LerpChannel8(uint32_t a, uint32_t b, float t) {
  const float v = LerpValue(kTables8.difference[std::ptrdiff_t{b} - std::ptrdiff_t{a} + 255],
                            kTables8.value[a], t);
  return static_cast<uint32_t>(Convert<int32_t>(v)) & 0xFFu;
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
    const float v =
        LerpValue(Convert<float>(int32_t{b[i]} - int32_t{a[i]}), Convert<float>(a[i]), t);
    out[i] = static_cast<uint16_t>(Convert<int32_t>(v));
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
  for (std::size_t i = 0; i < 4; ++i) v[i] = LerpValue(b[i] - a[i], a[i], t);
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
  const auto place = Locate(Luminance8(pixel) * job.positionScale, job.lastSegment);
  Pixel8 tone = Lerp8(job.stops[place.segment], job.stops[place.segment + 1], place.t);
  if constexpr (kBlend) tone = Lerp8(tone, pixel, LimitAmount(job.blendAmount, kAmountLimit8));
  tone.alpha = pixel.alpha;
  *out = tone;
}

template <bool kBlend>
inline void Tone16(const ToneJob16& job, const Pixel16* in, Pixel16* out) {
  const Pixel16 pixel = *in;
  const float luminance = tone_detail::Luminance(
      Convert<float>(pixel.red), Convert<float>(pixel.green), Convert<float>(pixel.blue));
  const auto place = Locate(luminance * job.positionScale, job.lastSegment);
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
  const float luminance = tone_detail::Luminance(in->red, in->green, in->blue);
  const auto place = Locate(luminance * job.positionScale, job.lastSegment);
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

}  // namespace duskara
