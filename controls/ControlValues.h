// Reading control values at a time through the host's check-out and
// check-in, in the pixel type of the render.
#pragma once

#include <cstdint>

#include "controls/ControlSet.h"
#include "entry/RenderContext.h"
#include "host/Records.h"

namespace duskara {

// The time at which a render reads its controls.
struct ReadTime {
  std::int32_t time;
  std::int32_t timeStep;
  std::int32_t timeScale;
};

// The current time, time step and time scale of the host's input record.
inline ReadTime CurrentTime(const HostInput& hostInput) {
  return ReadTime{hostInput.currentTime, hostInput.timeStep, hostInput.timeScale};
}

std::int32_t ReadPopup(const HostInput& hostInput, ControlIndex index, ReadTime at);
double ReadFixedValue(const HostInput& hostInput, ControlIndex index, ReadTime at);
Pixel8 ReadColor8(const HostInput& hostInput, ControlIndex index, ReadTime at);
Pixel16 ReadColor16(RenderContext& context, ControlIndex index, ReadTime at);
PixelF32 ReadColorF32(RenderContext& context, ControlIndex index, ReadTime at);

}  // namespace duskara
