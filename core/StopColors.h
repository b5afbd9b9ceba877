// A colour control's value as a stop of each depth. The effect reads its
// colours through the host and the tool's own renders hold them itself;
// both convert them here, so the stops of a render cannot differ between
// them. Standard library only.
#pragma once

#include <bit>
#include <cstdint>

#include "host/Types.h"

namespace duskara {

// 1/255 as the single-precision number nearest to it; 255 times it is
// exactly 1.0.
inline constexpr float kInverse255 = 0.003921569f;
static_assert(std::bit_cast<std::uint32_t>(kInverse255) == 0x3B808081u);

inline constexpr float kStopFull16 = 32768.0f;

// A float channel with 32768 as full: clamped to 0..32768, truncated, and
// not a number as 0.
constexpr std::uint16_t StopChannel16(float channel) {
  const float x = channel * kStopFull16;
  // Written so that NaN fails the first test and becomes 0.
  if (!(x > 0.0f)) return 0;
  if (x >= kStopFull16) return 32768;
  return static_cast<std::uint16_t>(x);  // truncated toward zero
}

// An 8-bit channel with 32768 as full: (c * 32768 + 128) / 255.
constexpr std::uint16_t StopChannel16(std::uint8_t channel) {
  return static_cast<std::uint16_t>((static_cast<std::uint32_t>(channel) * 32768u + 128u) / 255u);
}

// An 8-bit channel as a float: c times kInverse255.
constexpr float StopChannelF32(std::uint8_t channel) {
  return static_cast<float>(channel) * kInverse255;
}

// The 16-bit stop of a float colour (the colour-control service's), and of
// an 8-bit colour.
constexpr Pixel16 Stop16(const PixelF32& color) {
  return Pixel16{StopChannel16(color.alpha), StopChannel16(color.red), StopChannel16(color.green),
                 StopChannel16(color.blue)};
}
constexpr Pixel16 Stop16(const Pixel8& color) {
  return Pixel16{StopChannel16(color.alpha), StopChannel16(color.red), StopChannel16(color.green),
                 StopChannel16(color.blue)};
}

// The float stop of an 8-bit colour; a float colour is its own stop.
constexpr PixelF32 StopF32(const Pixel8& color) {
  return PixelF32{StopChannelF32(color.alpha), StopChannelF32(color.red),
                  StopChannelF32(color.green), StopChannelF32(color.blue)};
}

}  // namespace duskara
