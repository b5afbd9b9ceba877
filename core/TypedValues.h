// What a user types for a control, read the same way by every front end:
// whole numbers in decimal only, and a popup's choice by name or number.
// Standard library only.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/ControlTable.h"

namespace duskara {

// The text without a leading "+", which std::from_chars does not take; a
// second sign after it stays, so that "+-1" is refused.
constexpr std::string_view WithoutPlus(std::string_view text) {
  if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+')
    text.remove_prefix(1);
  return text;
}

// [+-]digits within [low, high], or nothing. Hexadecimal, octal and binary
// forms, digit separators and surrounding space are not numbers, so "0x10"
// or "010" can never be read as 16 or 8.
inline std::optional<std::int64_t> DecimalInteger(std::string_view text, std::int64_t low,
                                                  std::int64_t high) {
  text = WithoutPlus(text);
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
  if (text.empty() || error != std::errc() || stop != end || value < low || value > high)
    return std::nullopt;
  return value;
}

// A to Z in lower case; other bytes as they are.
constexpr char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

// The entries of a popup's choice text ("Duotone|Tritone|..."), in order:
// entry i is choice i + 1.
inline std::vector<std::string_view> ChoiceEntries(std::string_view text) {
  std::vector<std::string_view> entries;
  for (;;) {
    const std::size_t bar = text.find(kChoiceSeparator);
    entries.push_back(text.substr(0, bar));
    if (bar == std::string_view::npos) return entries;
    text.remove_prefix(bar + 1);
  }
}

// The choice that `typed` names: a whole decimal number 1 to the number of
// entries, or an entry's name in any case (the separator line has none).
// Nothing otherwise.
inline std::optional<std::int32_t> TypedChoice(const std::vector<std::string_view>& entries,
                                               std::string_view typed) {
  const auto count = static_cast<std::int64_t>(entries.size());
  if (const auto number = DecimalInteger(typed, 1, count))
    return static_cast<std::int32_t>(*number);
  const std::string lower = LowerAscii(typed);
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i] != kSeparatorChoice && LowerAscii(entries[i]) == lower)
      return static_cast<std::int32_t>(i + 1);
  return std::nullopt;
}

// What TypedChoice takes, for a message: "duotone, tritone, pentone,
// solid, or a choice number 1 to 5".
inline std::string ChoicesExpected(const std::vector<std::string_view>& entries) {
  std::string text;
  for (const std::string_view entry : entries)
    if (entry != kSeparatorChoice) text += LowerAscii(entry) + ", ";
  return text + "or a choice number 1 to " + std::to_string(entries.size());
}

}  // namespace duskara
