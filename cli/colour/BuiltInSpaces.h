// The colour spaces the tool knows without a configuration: the ones
// OpenImageIO 2.4 falls back on when OpenColorIO has none (Debian's
// OpenColorIO 2.1 has no built-in configuration), with the same names and,
// bit for bit, the same conversions, so that a render without
// --colorconfig or $OCIO gives what it always gave.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace duskara::cli {

// The names, in the order OpenImageIO lists them. Only "linear", "sRGB" and
// "Rec709" convert, between "linear" and each of the others; the rest
// convert only to themselves.
inline constexpr const char* kBuiltInSpaces[] = {"linear", "default", "rgb",
                                                 "RGB",    "sRGB",    "Rec709"};
// The space every other one is converted from and to.
inline constexpr const char* kBuiltInLinear = "linear";

enum class BuiltInCurve { kLinearToSrgb, kSrgbToLinear, kLinearToRec709, kRec709ToLinear };

// The curve between two of the spaces as the built-in configuration spells
// them, one of which is kBuiltInLinear; nothing when they do not convert.
std::optional<BuiltInCurve> BuiltInCurveBetween(const std::string& from, const std::string& to);

// One value through a curve, as OpenImageIO converts the colour of a pixel
// with three or more channels of float next to each other: the sRGB curves
// by its fast (polynomial) power, the Rec709 ones by powf. NaN and the
// infinities give what OpenImageIO's arithmetic gives of them.
float ApplyCurve(BuiltInCurve curve, float value);

// The curve over the first three channels of `width` by `height` pixels of
// float channels next to each other, from `first`, `pixelBytes` and
// `rowBytes` apart.
void ApplyCurve(BuiltInCurve curve, float* first, int width, int height, std::ptrdiff_t pixelBytes,
                std::ptrdiff_t rowBytes);

}  // namespace duskara::cli
