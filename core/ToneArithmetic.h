// The tone arithmetic written once for the per-pixel kernels and the rows:
// the same formulas on one float (the kernels) and on GCC vectors of floats
// (the rows, many pixels at a time). Every operation is one single-precision
// operation rounded on its own, lane by lane, so a vector lane gives exactly
// the bits the scalar gives. Only the kernels' sources include this.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

namespace duskara::tone_detail {

// BT.601 luma weights as the nearest floats. Added red, green, then blue they
// sum to exactly 1, so full-scale white has exactly full-scale luminance.
inline constexpr float kLumaRed = 0.299f;
inline constexpr float kLumaGreen = 0.587f;
inline constexpr float kLumaBlue = 0.114f;
static_assert(std::bit_cast<std::uint32_t>(kLumaRed) == 0x3E991687u);
static_assert(std::bit_cast<std::uint32_t>(kLumaGreen) == 0x3F1645A2u);
static_assert(std::bit_cast<std::uint32_t>(kLumaBlue) == 0x3DE978D5u);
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
inline constexpr float kAmountLimit8 = 8421503.0f;
inline constexpr float kAmountLimit16 = 32767.498046875f;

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

// A conversion between float and 32-bit integer values, of one value or of
// every lane of a vector: exact from integers of 8 or 16 bits, truncating
// toward zero to integers. Callers keep values within the integer range.
template <typename To, typename From>
constexpr To Convert(From value) {
  if constexpr (std::is_arithmetic_v<From>) {
    return static_cast<To>(value);
  } else {
    return __builtin_convertvector(value, To);
  }
}

// The luma products, each rounded on its own, and the luminance they sum to:
// red and green first, then blue.
template <typename F>
constexpr F RedLuma(F red) {
  return red * kLumaRed;
}
template <typename F>
constexpr F GreenLuma(F green) {
  return green * kLumaGreen;
}
template <typename F>
constexpr F BlueLuma(F blue) {
  return blue * kLumaBlue;
}
template <typename F>
constexpr F SumLuma(F red, F green, F blue) {
  return (red + green) + blue;
}
template <typename F>
constexpr F Luminance(F red, F green, F blue) {
  return SumLuma(RedLuma(red), GreenLuma(green), BlueLuma(blue));
}

// Where a ramp position falls: its segment and the fraction within it.
template <typename F, typename I>
struct RampPlace {
  I segment;
  F t;
};

// The segment is the position's whole part limited to 0..last (the last
// segment, as a float). Limiting in float first keeps the conversion defined
// for every position, infinities included; inside the limits truncation is
// the floor, and outside them either order of floor and limit gives the same
// segment. Not a number fails the first test and so lands in segment 0. The
// limits are selects, not branches: min and max, lane by lane.
template <typename F, typename I>
constexpr RampPlace<F, I> Locate(F position, F last) {
  const F zero{};
  F limited = position > zero ? position : zero;
  limited = limited < last ? limited : last;
  const I segment = Convert<I>(limited);
  return {segment, position - Convert<F>(segment)};
}

// From a toward b by t, given b - a and a: (b - a) * t + a, each operation
// rounded. The integer depths pass the difference and the start converted
// from integers, and truncate the result.
template <typename F>
constexpr F LerpValue(F difference, F from, F t) {
  const F product = difference * t;
  return product + from;
}

}  // namespace duskara::tone_detail
