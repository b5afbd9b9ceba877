// The three render depths and how file values map onto the host's.
//
// 16-bit files hold 0..65535; the host's 16-bit pixels hold 0..32768. The
// two mappings below are rounded so that host -> file -> host is the
// identity for every one of the 32769 host values: a file the tool wrote
// reads back to exactly the pixels it rendered.
#pragma once

#include <cstdint>

#include "host/Types.h"

namespace duskara::cli {

enum class Depth { k8 = 8, k16 = 16, kFloat = 32 };

constexpr PixelFormat FormatOf(Depth depth) {
  switch (depth) {
    case Depth::k8:
      return kPixelFormatArgb8;
    case Depth::k16:
      return kPixelFormatArgb16;
    case Depth::kFloat:
      break;
  }
  return kPixelFormatArgbF32;
}

constexpr Depth DepthOfFormat(PixelFormat format) {
  return format == kPixelFormatArgb8    ? Depth::k8
         : format == kPixelFormatArgb16 ? Depth::k16
                                        : Depth::kFloat;
}

constexpr const char* DepthName(Depth depth) {
  return depth == Depth::k8 ? "8-bit" : depth == Depth::k16 ? "16-bit" : "float";
}

inline constexpr std::uint32_t kHostFull16 = 32768;
inline constexpr std::uint32_t kFileFull16 = 65535;

// host = (v * 32768 + 32767) / 65535, truncating.
constexpr std::uint16_t HostFromFile16(std::uint16_t v) {
  return static_cast<std::uint16_t>((v * kHostFull16 + (kHostFull16 - 1)) / kFileFull16);
}

// file = (h * 65535 + 16384) / 32768, truncating; a host value above full
// (which no render makes) writes as full rather than wrapping.
constexpr std::uint16_t FileFromHost16(std::uint16_t h) {
  const std::uint32_t clamped = h > kHostFull16 ? kHostFull16 : h;
  return static_cast<std::uint16_t>((clamped * kFileFull16 + kHostFull16 / 2) / kHostFull16);
}

}  // namespace duskara::cli
