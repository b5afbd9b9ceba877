// The control set: the control table, turned into the host's records one
// at a time.
#include <cstddef>
#include <cstring>

#include "command/Needed.h"
#include "controls/Controls.h"
#include "core/ControlTable.h"

namespace duskara {
namespace {

// The host's code for a kind of control.
constexpr std::int32_t HostKind(ControlKind kind) {
  switch (kind) {
    case ControlKind::Popup:
      return kControlKindPopup;
    case ControlKind::Color:
      return kControlKindColor;
    case ControlKind::FixedSlider:
      return kControlKindFixedSlider;
  }
  return kControlKindLayer;
}

// At most 32 bytes, stopping at the terminator; the last byte is always 0.
void CopyName(char (&destination)[kControlNameSize], const char* source) {
  for (std::size_t i = 0; i < kControlNameSize && source[i] != '\0'; ++i)
    destination[i] = source[i];
  destination[kControlNameSize - 1] = '\0';
}

void Fill(ControlRecord& record, const ControlSettings& definition) {
  // Every byte the table does not set is 0, padding included.
  std::memset(&record, 0, sizeof record);
  record.id = static_cast<std::int32_t>(definition.id);
  record.kind = HostKind(definition.kind);
  CopyName(record.name, definition.name);
  record.flags = definition.supervised ? kControlFlagSupervised : 0;
  switch (definition.kind) {
    case ControlKind::Popup:
      record.value.popup.value = definition.popup.choice;
      record.value.popup.choiceCount = definition.popup.choiceCount;
      record.value.popup.defaultChoice = definition.popup.defaultChoice;
      record.value.popup.choices = definition.popup.choices;
      break;
    case ControlKind::Color:
      record.value.color.value = definition.color;
      record.value.color.defaultValue = definition.color;
      break;
    case ControlKind::FixedSlider: {
      FixedSliderValue& slider = record.value.fixedSlider;
      slider.value = definition.slider.value;
      slider.validMin = definition.slider.validMin;
      slider.validMax = definition.slider.validMax;
      slider.sliderMin = definition.slider.sliderMin;
      slider.sliderMax = definition.slider.sliderMax;
      slider.defaultValue = definition.slider.defaultValue;
      slider.precision = definition.slider.precision;
      slider.displayFlags = definition.slider.percent ? kSliderDisplayPercent : 0;
      break;  // value text and description stay empty
    }
  }
}

}  // namespace

ErrorCode RegisterControls(HostInput& hostInput, HostOutput& hostOutput) {
  // One record, filled again for each control: the host copies what it
  // keeps during the call.
  auto& addControl = Needed(hostInput.addControl);
  ControlRecord record;
  for (const ControlSettings& definition : kControlTable) {
    Fill(record, definition);
    const ErrorCode code = addControl(hostInput.effectRef, -1, &record);
    if (code != kErrorSuccess) return code;  // the count is left as it was
  }
  hostOutput.controlCount = kControlCount;
  return kErrorSuccess;
}

}  // namespace duskara
