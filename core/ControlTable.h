// The effect's seven controls as plain data: names, identifiers, defaults,
// choices and ranges. The host's control records are built from this table
// at DefineControls, and every other front end offers the same controls from
// it, so that a default or a name cannot differ between them. Standard
// library only, and the host's plain pixel types for the colours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "core/ControlSet.h"
#include "host/Types.h"

namespace duskara {

// 1.0 in the 16.16 fixed point of sliders.
inline constexpr std::int32_t kFixedOne = 65536;

// Lives as long as the library: the host's Tones record holds only its
// address. "(-" is the separator line and still counts as choice 4.
inline constexpr char kToneChoices[] = "Duotone|Tritone|Pentone|(-|Solid";
inline constexpr char kChoiceSeparator = '|';
inline constexpr char kSeparatorChoice[] = "(-";

enum class ControlKind { Popup, Color, FixedSlider };

struct PopupSettings {
  std::int32_t choice;
  std::int16_t choiceCount;
  std::int16_t defaultChoice;
  const char* choices;
};

struct SliderSettings {
  std::int32_t value;  // all limits 16.16
  std::int32_t validMin;
  std::int32_t validMax;
  std::int32_t sliderMin;
  std::int32_t sliderMax;
  std::int32_t defaultValue;
  std::int16_t precision;  // decimal places shown
  bool percent;            // shown as a percentage
};

// Only the member of the control's kind is used; the others stay empty.
struct ControlSettings {
  ControlIndex index;
  ControlId id;
  ControlKind kind;
  const char* name;
  bool supervised = false;  // the host reports every change
  PopupSettings popup = {};
  Pixel8 color = {};  // value and default alike; alpha 255
  SliderSettings slider = {};
};

inline constexpr ControlSettings kControlTable[] = {
    {.index = ControlIndex::Tones,
     .id = ControlId::Tones,
     .kind = ControlKind::Popup,
     .name = "Tones",
     .supervised = true,  // the only control that sends ControlChanged
     .popup = {.choice = static_cast<std::int32_t>(ToneMode::Tritone),
               .choiceCount = 5,
               .defaultChoice = static_cast<std::int16_t>(ToneMode::Tritone),
               .choices = kToneChoices}},
    {.index = ControlIndex::Highlights,
     .id = ControlId::Highlights,
     .kind = ControlKind::Color,
     .name = "Highlights",
     .color = {255, 255, 255, 255}},
    {.index = ControlIndex::Brights,
     .id = ControlId::Brights,
     .kind = ControlKind::Color,
     .name = "Brights",
     .color = {255, 192, 170, 120}},
    {.index = ControlIndex::Midtones,
     .id = ControlId::Midtones,
     .kind = ControlKind::Color,
     .name = "Midtones",
     .color = {255, 128, 100, 70}},
    {.index = ControlIndex::Darktones,
     .id = ControlId::Darktones,
     .kind = ControlKind::Color,
     .name = "Darktones",
     .color = {255, 64, 50, 10}},
    {.index = ControlIndex::Shadows,
     .id = ControlId::Shadows,
     .kind = ControlKind::Color,
     .name = "Shadows",
     .color = {255, 0, 0, 0}},
    {.index = ControlIndex::Blend,
     .id = ControlId::Blend,
     .kind = ControlKind::FixedSlider,
     .name = "Blend w. Original",
     .slider = {.value = 0,
                .validMin = 0,
                .validMax = kFixedOne,
                .sliderMin = 0,
                .sliderMax = kFixedOne,
                .defaultValue = 0,
                .precision = 1,
                .percent = true}},
};

// The host appends controls in call order, so the table's order is the
// control array's.
constexpr bool InIndexOrder() {
  for (std::size_t i = 0; i < std::size(kControlTable); ++i)
    if (static_cast<std::size_t>(kControlTable[i].index) != i + 1) return false;
  return true;
}
static_assert(InIndexOrder(), "the table must follow ControlIndex 1..7");
static_assert(std::size(kControlTable) + 1 == kControlCount);

// The settings of the control at `index` (Tones to Blend).
constexpr const ControlSettings& SettingsOf(ControlIndex index) {
  return kControlTable[static_cast<std::size_t>(index) - 1];
}

// The choice count is the number of entries in the choice text.
constexpr std::int16_t CountChoices(const char* text) {
  std::int16_t count = 1;
  for (; *text != '\0'; ++text)
    if (*text == kChoiceSeparator) ++count;
  return count;
}
static_assert(CountChoices(kToneChoices) == SettingsOf(ControlIndex::Tones).popup.choiceCount);

}  // namespace duskara
