// The control set: one table of definitions, turned into the
// host's records one at a time.
#include <cstddef>
#include <cstring>
#include <iterator>

#include "controls/Controls.h"
#include "entry/Needed.h"

namespace duskara {
namespace {

// Lives as long as the library: the Tones record holds only its address.
// "(-" is the separator line and still counts as choice 4.
constexpr char kToneChoices[] = "Duotone|Tritone|Pentone|(-|Solid";

struct PopupDefinition {
  std::int32_t choice;
  std::int16_t choiceCount;
  std::int16_t defaultChoice;
  const char* choices;
};

struct SliderDefinition {
  std::int32_t value;  // all limits 16.16
  std::int32_t validMin;
  std::int32_t validMax;
  std::int32_t sliderMin;
  std::int32_t sliderMax;
  std::int32_t defaultValue;
  std::int16_t precision;
  std::uint16_t displayFlags;
};

// Only the member of the definition's kind is used; the others stay empty.
struct ControlDefinition {
  ControlIndex index;
  ControlId id;
  std::int32_t kind;
  const char* name;
  std::int32_t flags = 0;
  PopupDefinition popup = {};
  Pixel8 color = {};  // value and default alike
  SliderDefinition slider = {};
};

constexpr std::int32_t kFixedOne = 65536;

constexpr ControlDefinition kDefinitions[] = {
    {.index = ControlIndex::Tones,
     .id = ControlId::Tones,
     .kind = kControlKindPopup,
     .name = "Tones",
     .flags = kControlFlagSupervised,  // the only control that sends ControlChanged
     .popup = {.choice = static_cast<std::int32_t>(ToneMode::Tritone),
               .choiceCount = 5,
               .defaultChoice = static_cast<std::int16_t>(ToneMode::Tritone),
               .choices = kToneChoices}},
    {.index = ControlIndex::Highlights,
     .id = ControlId::Highlights,
     .kind = kControlKindColor,
     .name = "Highlights",
     .color = {255, 255, 255, 255}},
    {.index = ControlIndex::Brights,
     .id = ControlId::Brights,
     .kind = kControlKindColor,
     .name = "Brights",
     .color = {255, 192, 170, 120}},
    {.index = ControlIndex::Midtones,
     .id = ControlId::Midtones,
     .kind = kControlKindColor,
     .name = "Midtones",
     .color = {255, 128, 100, 70}},
    {.index = ControlIndex::Darktones,
     .id = ControlId::Darktones,
     .kind = kControlKindColor,
     .name = "Darktones",
     .color = {255, 64, 50, 10}},
    {.index = ControlIndex::Shadows,
     .id = ControlId::Shadows,
     .kind = kControlKindColor,
     .name = "Shadows",
     .color = {255, 0, 0, 0}},
    {.index = ControlIndex::Blend,
     .id = ControlId::Blend,
     .kind = kControlKindFixedSlider,
     .name = "Blend w. Original",
     .slider = {.value = 0,
                .validMin = 0,
                .validMax = kFixedOne,
                .sliderMin = 0,
                .sliderMax = kFixedOne,
                .defaultValue = 0,
                .precision = 1,
                .displayFlags = kSliderDisplayPercent}},
};

// The host appends in call order, so the table's order is the array's.
constexpr bool InIndexOrder() {
  for (std::size_t i = 0; i < std::size(kDefinitions); ++i)
    if (static_cast<std::size_t>(kDefinitions[i].index) != i + 1) return false;
  return true;
}
static_assert(InIndexOrder(), "definitions must follow ControlIndex 1..7");
static_assert(std::size(kDefinitions) + 1 == kControlCount);

// At most 32 bytes, stopping at the terminator; the last byte is always 0.
void CopyName(char (&destination)[kControlNameSize], const char* source) {
  for (std::size_t i = 0; i < kControlNameSize && source[i] != '\0'; ++i)
    destination[i] = source[i];
  destination[kControlNameSize - 1] = '\0';
}

void Fill(ControlRecord& record, const ControlDefinition& definition) {
  // Every byte the definition does not set is 0, padding included.
  std::memset(&record, 0, sizeof record);
  record.id = static_cast<std::int32_t>(definition.id);
  record.kind = definition.kind;
  CopyName(record.name, definition.name);
  record.flags = definition.flags;
  switch (definition.kind) {
    case kControlKindPopup:
      record.value.popup.value = definition.popup.choice;
      record.value.popup.choiceCount = definition.popup.choiceCount;
      record.value.popup.defaultChoice = definition.popup.defaultChoice;
      record.value.popup.choices = definition.popup.choices;
      break;
    case kControlKindColor:
      record.value.color.value = definition.color;
      record.value.color.defaultValue = definition.color;
      break;
    case kControlKindFixedSlider: {
      FixedSliderValue& slider = record.value.fixedSlider;
      slider.value = definition.slider.value;
      slider.validMin = definition.slider.validMin;
      slider.validMax = definition.slider.validMax;
      slider.sliderMin = definition.slider.sliderMin;
      slider.sliderMax = definition.slider.sliderMax;
      slider.defaultValue = definition.slider.defaultValue;
      slider.precision = definition.slider.precision;
      slider.displayFlags = definition.slider.displayFlags;
      break;  // value text and description stay empty
    }
    default:
      break;
  }
}

}  // namespace

ErrorCode RegisterControls(HostInput& hostInput, HostOutput& hostOutput) {
  // One record, filled again for each control: the host copies what it
  // keeps during the call.
  auto& addControl = Needed(hostInput.addControl);
  ControlRecord record;
  for (const ControlDefinition& definition : kDefinitions) {
    Fill(record, definition);
    const ErrorCode code = addControl(hostInput.effectRef, -1, &record);
    if (code != kErrorSuccess) return code;  // the count is left as it was
  }
  hostOutput.controlCount = kControlCount;
  return kErrorSuccess;
}

}  // namespace duskara
