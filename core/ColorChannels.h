// A float colour channel (1.0 full) as an 8-bit stop's channel, for the
// front ends that hold their colours as floats (the 16-bit and float stops
// are in StopColors.h). Standard library only.
#pragma once

#include <cmath>
#include <cstdint>

namespace duskara {

// The nearest of 0..255 to channel x 255, halves up; 0 and below (and not
// a number) give 0, 1 and above 255. Hosts hold a float colour's 8-bit
// value so, and the filter and the Python module make their 8-bit stops so.
inline std::uint8_t NearestChannel8(float channel) {
  const double x = static_cast<double>(channel) * 255.0;
  if (!(x > 0.0)) return 0;
  if (x >= 255.0) return 255;
  return static_cast<std::uint8_t>(std::lround(x));
}

}  // namespace duskara
