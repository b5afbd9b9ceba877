/*
 * Runs the two commands of a planned render, Plan and Render, and answers the callbacks the effect
 * makes during them. Both commands make their frame the current one of the thread, and the
 * callbacks find it there. What the effect asks for in planning is kept in the frame's
 * layerCheckouts, and rendering hands out the input only for an identifier found in that list, so
 * Plan has to come before a Render that checks out the input.
 */
#include "hostsim/PlannedFrame.h"

#include <algorithm>
#include <string>

namespace duskara::hostsim {
namespace {

// Per thread, so a callback made from a thread that is not running the command finds no frame and
// is refused.
thread_local PlannedFrame* currentFrame = nullptr;

bool IsEmpty(const Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Any empty result becomes all zeros instead of an inverted rectangle: 0,0,100,50 with
// 120,0,200,50 would give left 120 and right 100, and returns 0,0,0,0.
Rect Intersection(const Rect& a, const Rect& b) {
  const Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
  return IsEmpty(r) ? Rect{0, 0, 0, 0} : r;
}

// The frame of a callback whose reference names a live host, the frame's.
PlannedFrame* FrameFor(EffectRef ref) {
  // Both must agree: a reference to another live host is refused even while a frame is current on
  // this thread.
  Host* host = Host::FromRef(ref);
  PlannedFrame* frame = PlannedFrame::Current();
  return host != nullptr && frame != nullptr && &frame->host() == host ? frame : nullptr;
}

ErrorCode LayerCheckout(EffectRef ref, std::int32_t layerIndex, std::int32_t checkoutId,
                        const RenderRequest* request, std::int32_t time, std::int32_t timeStep,
                        std::int32_t timeScale, CheckoutResult* result) {
  PlannedFrame* frame = FrameFor(ref);
  if (frame == nullptr) return kHostErrorBadArgument;
  Host& host = frame->host();
  // Outside the try: a fault the test asked to throw passes to the effect.
  const auto fault = host.faults().Inject(calls::kLayerCheckout);
  ErrorCode code = kErrorSuccess;
  std::string asked = "no request";  // the request as received, for the journal
  try {
    if (request != nullptr) {
      const Rect& r = request->rect;
      asked = "layer " + std::to_string(layerIndex) + " rect " + RectText(r) +
              " keep-transparent " + std::to_string(request->preserveTransparentColor);
    }
    // Kept before the outcome is decided, so a request that is refused or answered with a fault
    // still counts as planned for CheckoutInfo and InputCheckout.
    if (request != nullptr)
      frame->layerCheckouts.push_back(
          {layerIndex, checkoutId, *request, request, time, timeStep, timeScale});
    if (fault) {
      code = *fault;
    } else if (request == nullptr || result == nullptr || layerIndex != 0) {
      code = kHostErrorBadArgument;
    } else {
      const PixelBuffer& layer = frame->input().buffer();
      // The layer's own bounds clip the request: for a 100 by 50 layer, a request of -10,10,60,80
      // is answered with 0,10,60,50.
      const Rect bounds{0, 0, layer.width, layer.height};
      *result = CheckoutResult{Intersection(bounds, request->rect), bounds, 0, 0};
      // A prepared answer replaces the computed one whole, and layerCode is returned beside a
      // filled result even when it is an error.
      if (frame->layerAnswer) *result = *frame->layerAnswer;
      code = frame->layerCode;
    }
  } catch (...) {
    code = kHostErrorBadArgument;
  }
  host.journal().Record({std::string(calls::kLayerCheckout), asked, 0, checkoutId, time, code});
  return code;
}

ErrorCode CheckoutInfo(EffectRef ref, std::int32_t checkoutId, RenderRequest* request) {
  PlannedFrame* frame = FrameFor(ref);
  if (frame == nullptr) return kHostErrorBadArgument;
  frame->host().journal().Record({std::string(calls::kCheckoutInfo), "", 0, checkoutId, 0, 0});
  if (auto code = frame->host().faults().Inject(calls::kCheckoutInfo)) return *code;
  const auto& asked = frame->layerCheckouts;
  // Searched from the back, so when an identifier was used twice the latest request is returned.
  const auto found = std::find_if(asked.rbegin(), asked.rend(),
                                  [&](const auto& c) { return c.checkoutId == checkoutId; });
  if (request == nullptr || found == asked.rend()) return kHostErrorBadArgument;
  *request = found->request;
  return kErrorSuccess;
}

ErrorCode InputCheckout(EffectRef ref, std::int32_t checkoutId, PixelBuffer** buffer) {
  PlannedFrame* frame = FrameFor(ref);
  if (frame == nullptr) return kHostErrorBadArgument;
  Host& host = frame->host();
  const auto fault = host.faults().Inject(calls::kInputCheckout);
  // Noted even when the check-out then fails, so the list shows what the effect tried.
  frame->inputCheckoutIds.push_back(checkoutId);
  ErrorCode code = kErrorSuccess;
  if (fault) {
    code = *fault;
  } else if (buffer == nullptr) {
    code = kHostErrorBadArgument;
  } else {
    // Only a check-out that planning asked for can be redeemed.
    const auto& asked = frame->layerCheckouts;
    // The entry is only looked up, not removed, so one planned identifier can be checked out
    // repeatedly.
    const bool planned = std::any_of(asked.begin(), asked.end(),
                                     [&](const auto& c) { return c.checkoutId == checkoutId; });
    if (planned) {
      *buffer = frame->inputCheckoutGivesNull ? nullptr : &frame->input().buffer();
    } else {
      code = kHostErrorBadArgument;
    }
  }
  host.journal().Record({std::string(calls::kInputCheckout), "", 0, checkoutId, 0, code});
  return code;
}

ErrorCode InputCheckin(EffectRef ref, std::int32_t checkoutId) {
  PlannedFrame* frame = FrameFor(ref);
  if (frame == nullptr) return kHostErrorBadArgument;
  // Check-ins are not matched against check-outs; the identifier goes to the journal, with code 0
  // even if a fault follows.
  frame->host().journal().Record({std::string(calls::kInputCheckin), "", 0, checkoutId, 0, 0});
  if (auto code = frame->host().faults().Inject(calls::kInputCheckin)) return *code;
  return kErrorSuccess;
}

ErrorCode OutputCheckout(EffectRef ref, PixelBuffer** buffer) {
  PlannedFrame* frame = FrameFor(ref);
  if (frame == nullptr) return kHostErrorBadArgument;
  Host& host = frame->host();
  const auto fault = host.faults().Inject(calls::kOutputCheckout);
  ++frame->outputCheckouts;
  ErrorCode code = kErrorSuccess;
  if (fault) {
    code = *fault;
  } else if (buffer == nullptr) {
    code = kHostErrorBadArgument;
  } else {
    *buffer = frame->outputCheckoutGivesNull ? nullptr : &frame->output().buffer();
  }
  host.journal().Record({std::string(calls::kOutputCheckout), "", 0, -1, 0, code});
  return code;
}

}  // namespace

const PlanningCallbacks kPlanningCallbacks = {LayerCheckout, CheckoutInfo};
const PlannedRenderCallbacks kPlannedRenderCallbacks = {InputCheckout, InputCheckin,
                                                        OutputCheckout};

// Restores the previous frame instead of null, so a command run inside another frame's command
// leaves the outer one current, also when an exception unwinds.
class PlannedFrame::Scope {
 public:
  explicit Scope(PlannedFrame* frame) : previous_(currentFrame) { currentFrame = frame; }
  ~Scope() { currentFrame = previous_; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  PlannedFrame* previous_;
};

PlannedFrame::PlannedFrame(Host& host, Image& input, Image& output, std::int32_t time)
    : host_(host), input_(input), output_(output), hostInput_(host.input()) {
  hostInput_.currentTime = time;
  // Unless the setting is kFresh, this one record serves both commands, and what the effect writes
  // into it during Plan is still there in Render.
  hostOutput_ = host.output();
  planningInput_.request.rect = output.buffer().extent;
  planningInput_.request.channelMask = 0xF;
  // A host that wants transparent pixels' colours kept; the effect asks
  // for its input without that.
  planningInput_.request.preserveTransparentColor = 1;
  // Four channels share a pixel's bytes, so bits per channel are bytes * 8 / 4: a 4-byte pixel
  // gives 8 and a 16-byte one 32.
  planningInput_.bitDepth = static_cast<std::int32_t>(PixelBytes(output.format()) * 2);
}

PlannedFrame* PlannedFrame::Current() { return currentFrame; }

void PlannedFrame::PrepareOutput() {
  // The frame's own record is kept between its two commands, or made
  // afresh for each, as the host does with its own.
  if (host_.settings().outputRecord == OutputRecord::kFresh) hostOutput_ = host_.output();
}

ErrorCode PlannedFrame::Plan() {
  Scope scope(this);
  PrepareOutput();
  // The record lives only for this call, but planOutput_ belongs to the frame, so what the effect
  // writes there outlasts the command.
  PlanningRecord record{&planningInput_, &planOutput_, &kPlanningCallbacks};
  return host_.CallWith(kCommandPlanRender, &hostInput_, &hostOutput_, host_.controls().Array(),
                        nullptr, &record);
}

// The output argument is passed on as given, apart from the buffer the effect gets through
// OutputCheckout.
ErrorCode PlannedFrame::Render(PixelBuffer* outputArgument) {
  Scope scope(this);
  PrepareOutput();
  PlannedRenderRecord record{this, &kPlannedRenderCallbacks};
  return host_.CallWith(kCommandRenderPlanned, &hostInput_, &hostOutput_, host_.controls().Array(),
                        outputArgument, &record);
}

}  // namespace duskara::hostsim
