#include "frei0r/Parameters.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace duskara::frei0r {
namespace {

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first word of a control's name in lower case, as the command-line
// tool's options name the controls.
struct Name {
  char text[32] = {};
};

constexpr Name ParameterNameOf(const char* controlName) {
  Name name;
  for (std::size_t i = 0;
       i + 1 < sizeof name.text && controlName[i] != '\0' && controlName[i] != ' '; ++i)
    name.text[i] = Lower(controlName[i]);
  return name;
}

constexpr auto kNames = [] {
  std::array<Name, kParameterCount> names{};
  for (int i = 0; i < kParameterCount; ++i) names[i] = ParameterNameOf(ControlOf(i).name);
  return names;
}();

const char* ExplanationOf(ControlIndex index) {
  switch (index) {
    case ControlIndex::Tones:
      return "Tone mode: duotone, tritone, pentone or solid (any case), or the choice number 1 "
             "to 5; 4 renders as tritone";
    case ControlIndex::Highlights:
      return "Colour of the lightest tones (duotone, tritone, pentone)";
    case ControlIndex::Brights:
      return "Colour between midtones and highlights (pentone)";
    case ControlIndex::Midtones:
      return "Colour of the middle tones (tritone, pentone), the one colour of solid";
    case ControlIndex::Darktones:
      return "Colour between shadows and midtones (pentone)";
    case ControlIndex::Shadows:
      return "Colour of the darkest tones (duotone, tritone, pentone)";
    case ControlIndex::Blend:
      return "Share of the original mixed back, 0 to 1: 0 the tones alone, 1 the original";
    default:
      return "";
  }
}

// The entries of the choice text, in order: entry i is choice i + 1.
std::vector<std::string_view> Choices() {
  std::vector<std::string_view> choices;
  std::string_view text = SettingsOf(ControlIndex::Tones).popup.choices;
  for (;;) {
    const std::size_t bar = text.find(kChoiceSeparator);
    choices.push_back(text.substr(0, bar));
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
  return choices;
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// A whole text as a decimal number with an optional sign, within
// [low, high]; at most 12 characters, as the command-line tool reads it.
std::optional<std::int64_t> Integer(std::string_view text, std::int64_t low, std::int64_t high) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  const bool negative = text.front() == '-';
  if (text.front() == '-' || text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

const char* ParameterName(int parameter) {
  return kNames[static_cast<std::size_t>(parameter)].text;
}

const char* ParameterExplanation(int parameter) {
  return ExplanationOf(ControlOf(parameter).index);
}

std::optional<std::int32_t> ParseChoice(std::string_view text) {
  const std::vector<std::string_view> choices = Choices();
  const auto count = static_cast<std::int64_t>(choices.size());
  if (const auto number = Integer(text, 1, count)) return static_cast<std::int32_t>(*number);
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i] != kSeparatorChoice && SameLetters(choices[i], text))
      return static_cast<std::int32_t>(i + 1);
  return std::nullopt;
}

std::string ChoiceText(std::int32_t choice) {
  const std::vector<std::string_view> choices = Choices();
  if (choice >= 1 && static_cast<std::size_t>(choice) <= choices.size()) {
    const std::string_view name = choices[static_cast<std::size_t>(choice) - 1];
    if (name != kSeparatorChoice) {
      std::string text(name);
      for (char& c : text) c = Lower(c);
      return text;
    }
  }
  return std::to_string(choice);
}

std::string ChoicesExpected() {
  const std::vector<std::string_view> choices = Choices();
  std::string text;
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i] != kSeparatorChoice) text += ChoiceText(static_cast<std::int32_t>(i + 1)) + ", ";
  return text + "or a choice number 1 to " + std::to_string(choices.size());
}

std::optional<std::uint8_t> StopChannel(float channel) {
  if (std::isnan(channel)) return std::nullopt;
  const double clamped = std::fmin(std::fmax(static_cast<double>(channel), 0.0), 1.0);
  return static_cast<std::uint8_t>(std::lround(clamped * 255.0));
}

float ColorChannel(std::uint8_t channel) { return static_cast<float>(channel) / 255.0f; }

std::optional<std::int32_t> SliderValue(const SliderSettings& slider, double value) {
  if (std::isnan(value)) return std::nullopt;
  const double low = static_cast<double>(slider.validMin) / kFixedOne;
  const double high = static_cast<double>(slider.validMax) / kFixedOne;
  const double clamped = std::fmin(std::fmax(value, low), high);
  return static_cast<std::int32_t>(std::lround(clamped * kFixedOne));
}

}  // namespace duskara::frei0r
