// The host's side of one planned frame: the records of PlanRender and
// RenderPlanned, the callbacks that go with them, what those callbacks were
// asked, and how they are to answer.
//
// The callbacks carry only the effect reference and a check-out id, so
// they find their frame through the thread that sends the command: a frame
// is current on its thread while Plan or Render runs. Frames on different
// threads are independent.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "host/Records.h"
#include "hostsim/Host.h"
#include "hostsim/Image.h"

namespace duskara::hostsim {

class PlannedFrame {
 public:
  // Renders `input` into `output` at `time` with the host's records, its
  // time step and time scale.
  PlannedFrame(Host& host, Image& input, Image& output, std::int32_t time);
  PlannedFrame(const PlannedFrame&) = delete;
  PlannedFrame& operator=(const PlannedFrame&) = delete;

  // What the host asks for and what PlanRender starts from; set them
  // before Plan. The request is for the output's extent at first.
  PlanningInput& planningInput() { return planningInput_; }
  PlanOutput& planOutput() { return planOutput_; }
  HostInput& hostInput() { return hostInput_; }

  // PlanRender, then RenderPlanned (with `outputArgument` as MainEntry's
  // output buffer, which the effect is not to use); each gives the
  // command's result.
  ErrorCode Plan();
  ErrorCode Render(PixelBuffer* outputArgument = nullptr);

  // How the callbacks answer. The layer check-out fills its result with the
  // input's bounds intersected with the request (result rectangle) and the
  // input's bounds (maximum result rectangle), or with `layerAnswer`, and
  // then gives `layerCode`. Faults of the host (calls::kLayerCheckout, ...)
  // make a callback give a code without doing anything.
  std::optional<CheckoutResult> layerAnswer;
  ErrorCode layerCode = kErrorSuccess;
  bool inputCheckoutGivesNull = false;
  bool outputCheckoutGivesNull = false;

  // What the callbacks were asked.
  struct LayerCheckout {
    std::int32_t layerIndex;
    std::int32_t checkoutId;
    RenderRequest request;  // a copy of what the effect handed in
    const RenderRequest* requestAddress;
    std::int32_t time, timeStep, timeScale;
  };
  std::vector<LayerCheckout> layerCheckouts;
  std::vector<std::int32_t> inputCheckoutIds;
  int outputCheckouts = 0;

  // The callbacks' side.
  static PlannedFrame* Current();
  Host& host() { return host_; }
  Image& input() { return input_; }
  Image& output() { return output_; }

 private:
  class Scope;
  void PrepareOutput();
  Host& host_;
  Image& input_;
  Image& output_;
  HostInput hostInput_;
  HostOutput hostOutput_{};
  PlanningInput planningInput_{};
  PlanOutput planOutput_{};
};

// The callbacks of planning and planned rendering.
extern const PlanningCallbacks kPlanningCallbacks;
extern const PlannedRenderCallbacks kPlannedRenderCallbacks;

}  // namespace duskara::hostsim
