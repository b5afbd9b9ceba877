// The effect's controls: their definitions, value reading and the enabling
// of the colour controls by tone mode.
#pragma once

#include "entry/RenderContext.h"
#include "host/Records.h"

namespace duskara {

// DefineControls: adds the seven controls and sets the control count.
ErrorCode RegisterControls(HostInput& hostInput, HostOutput& hostOutput);

// ControlChanged and RefreshControls: greys out the colour controls the tone
// mode does not use and enables the others.
ErrorCode UpdateColorControls(RenderContext& context);

}  // namespace duskara
