// Rendering: planning, the frame entries and the render driver.
#pragma once

#include "entry/RenderContext.h"
#include "host/Records.h"

namespace duskara {

// Renders the context's input into its output.
ErrorCode RenderTones(RenderContext& context);

// PlanRender: asks for the input and widens the result rectangles.
ErrorCode PlanInput(HostInput& hostInput, PlanningRecord& planning);

// RenderPlanned: checks out the input and the output, then renders.
ErrorCode RenderCheckedOut(RenderContext& context, PlannedRenderRecord& planned);

}  // namespace duskara
