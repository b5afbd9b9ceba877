// Numbers as the user types them: decimal only. Hexadecimal, octal and
// binary forms, "inf" and "nan", digit separators and surrounding space are
// not numbers, so "0x10" or "010" can never be read as 16 or 8.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/TypedValues.h"

namespace duskara::cli {

// [+-]digits within [low, high], or nothing: the rule every front end reads
// whole numbers by.
using duskara::DecimalInteger;

// [+-]digits[.digits][e[+-]digits] (either side of the point may be empty,
// not both) that is finite as T, or nothing.
template <typename T>
std::optional<T> DecimalNumber(std::string_view text);
extern template std::optional<float> DecimalNumber<float>(std::string_view);
extern template std::optional<double> DecimalNumber<double>(std::string_view);

// The value of a whole-number option within [low, high]; throws UsageError
// naming `option` ("--threads") for a value that is malformed or out of
// range.
std::int64_t WholeOption(std::string_view option, std::string_view text, std::int64_t low,
                         std::int64_t high);

}  // namespace duskara::cli
