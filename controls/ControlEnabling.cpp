// Tone-mode control enabling.
#include <cstring>

#include "controls/Controls.h"
#include "core/ToneRamp.h"
#include "entry/Needed.h"

namespace duskara {
namespace {

// The colour controls in the order they are updated.
constexpr ControlIndex kColorControls[] = {ControlIndex::Highlights, ControlIndex::Brights,
                                           ControlIndex::Midtones, ControlIndex::Darktones,
                                           ControlIndex::Shadows};

// The modes that have a ramp of their own. Each enables exactly the stops
// its ramp is built from and greys out the rest; every other value (the
// separator and anything else) updates nothing.
constexpr ToneMode kModesWithRamps[] = {ToneMode::Duotone, ToneMode::Tritone, ToneMode::Pentone,
                                        ToneMode::Solid};

const RampStops* RampOfMode(std::int32_t mode) {
  for (const ToneMode known : kModesWithRamps)
    if (static_cast<std::int32_t>(known) == mode) return &StopsForMode(mode);
  return nullptr;
}

bool UsesStop(const RampStops& ramp, ControlIndex index) {
  for (std::int32_t i = 0; i < ramp.count; ++i)
    if (ramp.stops[i] == index) return true;
  return false;
}

// The control's record in the command's array. Nothing the host hands
// over tells how far the array reaches: the control count in HostOutput is
// what DefineControls told the host, and a host may give each command a
// fresh output record. A record the host left out is a null entry.
const ControlRecord& ArrayRecord(const RenderContext& context, ControlIndex index) {
  return NeededEntry(context.controls, static_cast<std::int32_t>(index));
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
  const RampStops* ramp = RampOfMode(mode);
  if (ramp == nullptr) return kErrorSuccess;
  // Every update is sent every time, whatever the host shows already.
  for (const ControlIndex index : kColorControls) {
    const ErrorCode code =
        UsesStop(*ramp, index) ? EnableControl(context, index) : DisableControl(context, index);
    if (code != kErrorSuccess) return code;
  }
  return kErrorSuccess;
}

}  // namespace duskara
