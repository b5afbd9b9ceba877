/*
 * Turns decimal text into numbers, refusing text that is not used up to its end; one function
 * answers a bad value with an empty optional, the other with a UsageError.
 */
#include "cli/base/Numbers.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "cli/base/Errors.h"
#include "core/TypedValues.h"

namespace duskara::cli {

template <typename T>
std::optional<T> DecimalNumber(std::string_view text) {
  // std::from_chars accepts a minus sign but no plus sign.
  text = WithoutPlus(text);
  T value{};
  const char* end = text.data() + text.size();
  // General format: fixed or scientific, never hexadecimal.
  const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // Parsing stops at the first character that does not fit, so "1.5x" leaves stop before end.
  // "inf" parses, and only the isfinite test refuses it.
  if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
    return std::nullopt;
  return value;
}

template std::optional<float> DecimalNumber<float>(std::string_view);
template std::optional<double> DecimalNumber<double>(std::string_view);

std::int64_t WholeOption(std::string_view option, std::string_view text, std::int64_t low,
                         std::int64_t high) {
  const std::string name(option);
  const std::string typed(text);
  const std::string_view digits =
      text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
  // Tested before the range, so that "4x" and a number too large get different messages.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
    throw UsageError(name + ": \"" + typed + "\" is not a whole number");
  const auto value = DecimalInteger(text, low, high);
  if (!value)
    throw UsageError(name + ": " + typed + " is out of range " + std::to_string(low) + " to " +
                     std::to_string(high));
  return *value;
}

}  // namespace duskara::cli
