// Rendering: planning, the frame entries and the render driver.
//
// Errors are raised as a thrown ErrorCode (kErrorUnavailable for a missing
// host service, or a host function, table or record left out;
// command/Needed.h) and become the command's result in MainEntry's guard;
// codes the host's callbacks and services give are returned unchanged.
#pragma once

#include <cstdint>

#include "command/RenderContext.h"
#include "host/Records.h"
#include "host/Services.h"

namespace duskara {

// Renders the context's input into its output at the output's depth.
// kErrorUnavailable, with no control read and no buffer touched, when the
// output's format has no render path (no output, "badf", a foreign code)
// or there is no input.
ErrorCode RenderTones(RenderContext& context);

// The output's pixel format, asked of the host's buffer service once per
// context and kept in `pixelFormat`; from the deep flag when the service
// is refused. "badf" without asking when there is no output. Raises
// kErrorUnavailable when the broker or the service lacks an operation.
PixelFormat DetectPixelFormat(RenderContext& context);

// The render paths: read Blend, then Tones and the mode's stops darkest
// first; copy the input at full blend, else iterate the output's extent
// with the plain (blend exactly 0) or the blending kernel.
ErrorCode RenderDepth8(RenderContext& context);
ErrorCode RenderDepth16(RenderContext& context);
ErrorCode RenderDepthF32(RenderContext& context);

// One call of the depth's iteration service, acquired and released
// through a service cache of the call's own; the arguments reach the
// service unchanged. Raises kErrorUnavailable when the service is refused.
ErrorCode IteratePixels8(const HostInput& hostInput, std::int32_t progressBase,
                         std::int32_t progressFinal, const PixelBuffer* source, const Rect* area,
                         void* job, PixelCallback8 kernel, PixelBuffer* destination);
ErrorCode IteratePixels16(const HostInput& hostInput, std::int32_t progressBase,
                          std::int32_t progressFinal, const PixelBuffer* source, const Rect* area,
                          void* job, PixelCallback16 kernel, PixelBuffer* destination);
ErrorCode IteratePixelsF32(const HostInput& hostInput, std::int32_t progressBase,
                           std::int32_t progressFinal, const PixelBuffer* source, const Rect* area,
                           void* job, PixelCallbackF32 kernel, PixelBuffer* destination);

// PlanRender: asks for the input layer with the host's request (the
// transparent-colour flag cleared in a copy) and widens the result
// rectangles by what the host will supply. Gives the check-out's code.
// Raises kErrorUnavailable, calling nothing, when the record lacks its
// input, its output, its callbacks or the layer check-out.
ErrorCode PlanInput(HostInput& hostInput, PlanningRecord& planning);

// RenderPlanned: checks out the input (id 0) and the output, stores them in
// the context and renders. A failing check-out's code is returned at once.
// Raises kErrorUnavailable, calling nothing, when the record lacks its
// callbacks or either check-out.
ErrorCode RenderCheckedOut(RenderContext& context, PlannedRenderRecord& planned);

// Merges `from` into `into`: an empty `into` takes `from` as it is, an empty
// `from` leaves `into`, otherwise the bounding rectangle of both.
void MergeRect(Rect& into, const Rect& from);

}  // namespace duskara
