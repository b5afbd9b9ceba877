// Reading control values at a time through the host's check-out and
// check-in, in the pixel type of the render.
//
// Every reading checks the control out into a zero-filled record of its own
// and checks that record in exactly once before it returns or raises. The
// results of check-out and check-in are not examined. Every reading raises
// kErrorUnavailable, before any check-out, when the host gave no check-out
// or no check-in callback; ReadColor16 and ReadColorF32 also when a host of
// interface version 12.11 or later refuses the colour-control service or
// the service lacks its operation.
#pragma once

#include <cstdint>

#include "command/RenderContext.h"
#include "core/ControlSet.h"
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

// True for hosts of interface version 12.11 or later, which offer the
// colour-control service.
bool IsNewHost(const HostInput& hostInput);

// The popup's current choice, exactly as the host holds it.
std::int32_t ReadPopup(const HostInput& hostInput, ControlIndex index, ReadTime at);
// The slider's 16.16 value divided by 65536 (exact), not clamped.
double ReadFixedValue(const HostInput& hostInput, ControlIndex index, ReadTime at);
// The colour's 8-bit value, alpha forced to 255.
Pixel8 ReadColor8(const HostInput& hostInput, ControlIndex index, ReadTime at);
// The colour with 32768 as full: from the host's float colour on a new
// host (clamped to 0..32768, truncated), else (or when the service fails)
// from the 8-bit colour as (c * 32768 + 128) / 255.
Pixel16 ReadColor16(RenderContext& context, ControlIndex index, ReadTime at);
// The colour as floats: the host's float colour unchanged on a new host,
// else (or when the service fails) the 8-bit colour times 0.003921569f.
PixelF32 ReadColorF32(RenderContext& context, ControlIndex index, ReadTime at);

}  // namespace duskara
