// Tone-mode control enabling.
#include <cstring>
#include <iterator>

#include "controls/Controls.h"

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

ErrorCode SendUiFlags(RenderContext& context, ControlIndex index, bool disabled) {
  // A copy of the host's whole record, byte for byte, current value
  // included; the record in the array is never written.
  ControlRecord copy;
  std::memcpy(&copy, context.controls[static_cast<int>(index)], sizeof copy);
  if (disabled)
    copy.uiFlags |= kControlUiDisabled;
  else
    copy.uiFlags &= ~static_cast<std::int32_t>(kControlUiDisabled);
  // The first update in a context acquires the service; a refusal raises
  // here, before anything is sent.
  const ControlUiServiceTable& service = context.services.ControlUiService();
  return service.updateControlUi(context.hostInput.effectRef, static_cast<std::int32_t>(index),
                                 &copy);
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
  const std::int32_t mode =
      context.controls[static_cast<int>(ControlIndex::Tones)]->value.popup.value;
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
