// Tone-mode control enabling.
#include <cstring>
#include <iterator>

#include "controls/Controls.h"
#include "entry/Needed.h"

namespace duskara {
namespace {

// The colour controls in the order they are updated.
constexpr ControlIndex kColorControls[] = {ControlIndex::Highlights, ControlIndex::Brights,
                                           ControlIndex::Midtones, ControlIndex::Darktones,
                                           ControlIndex::Shadows};

// Which stops each mode uses; the same stops the render builds its ramp
// from. Modes not listed (the separator, and anything else) update nothing.
struct ModeEnabling {
  ToneMode mode;
  bool enabled[std::size(kColorControls)];  // in the order of kColorControls
};

constexpr ModeEnabling kEnabling[] = {
    //                    Highlights Brights Midtones Darktones Shadows
    {ToneMode::Duotone, {true, false, false, false, true}},
    {ToneMode::Tritone, {true, false, true, false, true}},
    {ToneMode::Pentone, {true, true, true, true, true}},
    {ToneMode::Solid, {false, false, true, false, false}},
};

const ModeEnabling* EnablingOf(std::int32_t mode) {
  for (const ModeEnabling& entry : kEnabling)
    if (static_cast<std::int32_t>(entry.mode) == mode) return &entry;
  return nullptr;
}

// The control's record in the command's array. The array comes without its
// length; what the host says of it is the control count it hands back in
// HostOutput, which DefineControls set to kControlCount. A count that stops
// short of the index (0 before DefineControls, when the array holds only
// the input layer) means the record is not there, as if left out.
const ControlRecord& ArrayRecord(const RenderContext& context, ControlIndex index) {
  const std::int32_t position = static_cast<std::int32_t>(index);
  if (position >= context.hostOutput.controlCount) Raise(kErrorUnavailable);
  return NeededEntry(context.controls, position);
}

ErrorCode SendUiFlags(RenderContext& context, ControlIndex index, bool disabled) {
  // A copy of the host's whole record, byte for byte, current value
  // included; the record in the array is never written.
  ControlRecord copy;
  std::memcpy(&copy, &ArrayRecord(context, index), sizeof copy);
  if (disabled)
    copy.uiFlags |= kControlUiDisabled;
  else
    copy.uiFlags &= ~static_cast<std::int32_t>(kControlUiDisabled);
  // The first update in a context acquires the service; a refusal raises
  // here, before anything is sent.
  auto& updateControlUi = Needed(context.services.ControlUiService().updateControlUi);
  return updateControlUi(context.hostInput.effectRef, static_cast<std::int32_t>(index), &copy);
}

}  // namespace

ErrorCode EnableControl(RenderContext& context, ControlIndex index) {
  return SendUiFlags(context, index, false);
}

ErrorCode DisableControl(RenderContext& context, ControlIndex index) {
  return SendUiFlags(context, index, true);
}

ErrorCode UpdateColorControls(RenderContext& context) {
  // Straight from the array, no check-out: the choice the host holds now.
  const std::int32_t mode = ArrayRecord(context, ControlIndex::Tones).value.popup.value;
  const ModeEnabling* enabling = EnablingOf(mode);
  if (enabling == nullptr) return kErrorSuccess;
  // Every update is sent every time, whatever the host shows already.
  for (std::size_t i = 0; i < std::size(kColorControls); ++i) {
    const ErrorCode code = enabling->enabled[i] ? EnableControl(context, kColorControls[i])
                                                : DisableControl(context, kColorControls[i]);
    if (code != kErrorSuccess) return code;
  }
  return kErrorSuccess;
}

}  // namespace duskara
