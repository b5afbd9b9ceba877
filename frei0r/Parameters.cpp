/*
 * Turns the control table into what a frei0r host sees: parameter names, explanations, and
 * conversions between the host's values and the controls' own. The names are built at compile time
 * from the table; the Tones choices are split afresh from its text on each call, so parsing,
 * reading back and the message of expected choices agree. Nothing here keeps changing state, and a
 * conversion that returns nothing leaves the decision to its caller.
 */
#include "frei0r/Parameters.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/ColorChannels.h"
#include "core/TypedValues.h"

namespace duskara::frei0r {
namespace {

// The first word of a control's name in lower case, as the command-line
// tool's options name the controls.
struct Name {
  char text[32] = {};
};

constexpr Name ParameterNameOf(const char* controlName) {
  Name name;
  // Stopping one short of the array keeps the last byte zero, so a longer first word is cut to 31
  // characters and still terminated.
  for (std::size_t i = 0;
       i + 1 < sizeof name.text && controlName[i] != '\0' && controlName[i] != ' '; ++i)
    name.text[i] = LowerAscii(controlName[i]);
  return name;
}

// Static storage lets ParameterName hand out pointers that stay valid after the call.
constexpr auto kNames = [] {
  std::array<Name, kParameterCount> names{};
  for (int i = 0; i < kParameterCount; ++i) names[i] = ParameterNameOf(ControlOf(i).name);
  return names;
}();

const char* ExplanationOf(ControlIndex index) {
  switch (index) {
    case ControlIndex::Tones:
      return "Tone mode: duotone, tritone, pentone or solid (any case), or the choice number 1 "
             "to 5; 4 renders as tritone. Or a preset's name, such as sepia, for the mode, the "
             "colours and the blend at once";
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

// The entries of the Tones choice text, in order: entry i is choice i + 1.
std::vector<std::string_view> Choices() {
  return ChoiceEntries(SettingsOf(ControlIndex::Tones).popup.choices);
}

}  // namespace

// The index is not checked here; callers must keep it in 0 to kParameterCount - 1, as
// f0r_get_param_info does.
const char* ParameterName(int parameter) {
  return kNames[static_cast<std::size_t>(parameter)].text;
}

const char* ParameterExplanation(int parameter) {
  return ExplanationOf(ControlOf(parameter).index);
}

std::optional<std::int32_t> ParseChoice(std::string_view text) {
  return TypedChoice(Choices(), text);
}

std::string ChoiceText(std::int32_t choice) {
  const std::vector<std::string_view> choices = Choices();
  if (choice >= 1 && static_cast<std::size_t>(choice) <= choices.size()) {
    const std::string_view name = choices[static_cast<std::size_t>(choice) - 1];
    // Choice 2 reads entry 1 and gives "tritone"; choice 4, the separator, falls through to "4",
    // as does any number out of range.
    if (name != kSeparatorChoice) return LowerAscii(name);
  }
  return std::to_string(choice);
}

// The qualifier is needed: this function's own name hides the outer one.
std::string ChoicesExpected() { return duskara::ChoicesExpected(Choices()); }

std::optional<std::uint8_t> StopChannel(float channel) {
  if (std::isnan(channel)) return std::nullopt;
  return NearestChannel8(channel);
}

float ColorChannel(std::uint8_t channel) { return static_cast<float>(channel) / 255.0f; }

std::optional<std::int32_t> SliderValue(const SliderSettings& slider, double value) {
  // Must precede the clamp: fmax ignores a NaN operand, so NaN would silently become the minimum.
  if (std::isnan(value)) return std::nullopt;
  const double low = static_cast<double>(slider.validMin) / kFixedOne;
  const double high = static_cast<double>(slider.validMax) / kFixedOne;
  const double clamped = std::fmin(std::fmax(value, low), high);
  // Clamping first bounds what is rounded, infinities included. With a valid range of 0 to 65536,
  // 0.3 gives 19660.8, stored as 19661.
  return static_cast<std::int32_t>(std::lround(clamped * kFixedOne));
}

}  // namespace duskara::frei0r
