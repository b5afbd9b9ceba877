#include "render/Render.h"

namespace duskara {

// Placeholders until the render driver lands.
ErrorCode RenderTones(RenderContext&) { return kErrorSuccess; }
ErrorCode PlanInput(HostInput&, PlanningRecord&) { return kErrorSuccess; }
ErrorCode RenderCheckedOut(RenderContext&, PlannedRenderRecord&) { return kErrorSuccess; }

}  // namespace duskara
