// The filter's parameters: one per control of the effect, in the control
// table's order, named by the first word of the control's name in lower
// case. frei0r gives a filter no way to refuse a value, so each conversion
// says what it makes of every value: nothing (keep the current value) for a
// value that means nothing, the nearest value the control can hold for the
// rest.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "core/ControlTable.h"
#include "host/Types.h"

namespace duskara::frei0r {

inline constexpr int kParameterCount = static_cast<int>(std::size(kControlTable));

// The control a parameter sets: parameter i is control i + 1.
constexpr const ControlSettings& ControlOf(int parameter) {
  return kControlTable[static_cast<std::size_t>(parameter)];
}

// The parameter that sets a control.
constexpr int ParameterOf(ControlIndex index) { return static_cast<int>(index) - 1; }

// The parameter's name: "tones", "highlights", ..., "blend".
const char* ParameterName(int parameter);
// One line a host may show beside the parameter.
const char* ParameterExplanation(int parameter);

// The choice a tones text names: a choice's name in any case (not the
// separator line), or a choice number 1 to the choice count with an
// optional sign: the rule of core/TypedValues.h, which the command-line
// tool reads Tones by too. Nothing otherwise.
std::optional<std::int32_t> ParseChoice(std::string_view text);
// What a choice reads back as: its name in lower case, or its number for
// the separator line (which renders as Tritone).
std::string ChoiceText(std::int32_t choice);
// "duotone, tritone, pentone, solid, or a choice number 1 to 5".
std::string ChoicesExpected();

// A frei0r colour channel as an 8-bit stop's channel: clamped to 0..1,
// then the nearest of 0..255, halves up. Not a number gives nothing.
std::optional<std::uint8_t> StopChannel(float channel);
// The frei0r colour channel of an 8-bit stop's channel, c / 255.
float ColorChannel(std::uint8_t channel);

// A frei0r double as the 16.16 value of a slider: clamped to the slider's
// valid range, then the nearest 16.16 value, halves away from zero, as the
// host's slider stores a typed percentage. Not a number gives nothing.
std::optional<std::int32_t> SliderValue(const SliderSettings& slider, double value);

}  // namespace duskara::frei0r
