// A float colour channel (1.0 full) as a stop's channel at the integer
// depths, for every front end that holds its colours as floats: the
// effect's 16-bit reading of a host's float colour, and the 8-bit stop a
// front end makes of one. Standard library only.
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

// channel x 32768 in single precision, truncated toward zero: 0 for 0 and
// below and for not a number, 32768 (full) from full up. No rounding, so
// 0.99999994 gives 32767.
inline std::uint16_t TruncatedChannel16(float channel) {
  const float x = channel * 32768.0f;
  // Written so that not a number fails the first test.
  if (!(x > 0.0f)) return 0;
  if (x >= 32768.0f) return 32768;
  return static_cast<std::uint16_t>(x);
}

}  // namespace duskara
