// Planned rendering: PlanRender asks for the input layer and reports what
// the effect will produce; RenderPlanned checks out the buffers and renders.
// Both use check-out id 0, the only link between them.
#include "command/Needed.h"
#include "render/Render.h"

namespace duskara {
namespace {

// The one check-out of the input layer that planning makes and rendering
// redeems.
constexpr std::int32_t kInputCheckoutId = 0;
constexpr std::int32_t kInputLayer = 0;

bool IsEmpty(const Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

}  // namespace

void MergeRect(Rect& into, const Rect& from) {
  if (IsEmpty(into)) {
    into = from;  // as it is, empty or not
    return;
  }
  if (IsEmpty(from)) return;
  if (from.left < into.left) into.left = from.left;
  if (from.top < into.top) into.top = from.top;
  if (from.right > into.right) into.right = from.right;
  if (from.bottom > into.bottom) into.bottom = from.bottom;
}

ErrorCode PlanInput(HostInput& hostInput, PlanningRecord& planning) {
  // All before the check-out: its result is merged into the plan output.
  const PlanningInput& input = Needed(planning.input);
  PlanOutput& output = Needed(planning.output);
  auto& layerCheckout = Needed(Needed(planning.callbacks).layerCheckout);

  // Every output pixel comes from the input pixel at the same place, so the
  // host's own request is what the effect needs, but for the flag.
  RenderRequest request = input.request;
  request.preserveTransparentColor = 0;

  // Empty rectangles in case the host fails without filling them: a
  // non-empty own rectangle then stays, an empty one stays empty.
  CheckoutResult result{};
  const ErrorCode code =
      layerCheckout(hostInput.effectRef, kInputLayer, kInputCheckoutId, &request,
                    hostInput.currentTime, hostInput.timeStep, hostInput.timeScale, &result);

  // Merged whatever the code: a host may fail and fill the result all the same.
  MergeRect(output.resultRect, result.resultRect);
  MergeRect(output.maxResultRect, result.maxResultRect);
  return code;
}

ErrorCode RenderCheckedOut(RenderContext& context, PlannedRenderRecord& planned) {
  // Both before the first check-out: a render needs the two buffers.
  const PlannedRenderCallbacks& callbacks = Needed(planned.callbacks);
  auto& inputCheckout = Needed(callbacks.inputCheckout);
  auto& outputCheckout = Needed(callbacks.outputCheckout);

  PixelBuffer* input = nullptr;
  PixelBuffer* output = nullptr;
  const EffectRef ref = context.hostInput.effectRef;
  if (const ErrorCode code = inputCheckout(ref, kInputCheckoutId, &input)) return code;
  if (const ErrorCode code = outputCheckout(ref, &output)) return code;
  // The checked-out output replaces the output argument of the command.
  context.input = input;
  context.output = output;
  return RenderTones(context);
}

}  // namespace duskara
