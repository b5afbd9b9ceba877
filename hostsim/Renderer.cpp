#include "hostsim/Renderer.h"

#include <vector>

#include "hostsim/PlannedFrame.h"

namespace duskara::hostsim {
namespace {

ErrorCode RenderDirect(Host& host, Image& input, Image& output, std::int32_t time) {
  HostInput hostInput = host.input();
  hostInput.currentTime = time;
  HostOutput hostOutput = host.output();
  // The layer control of this frame holds its input; the host's own
  // records stay as they are for frames rendering beside this one.
  ControlStore& store = host.controls();
  std::vector<ControlRecord*> controls(store.Array(), store.Array() + store.ArrayEntries());
  ControlRecord layer = store.Record(0);
  layer.value.layer = input.buffer();
  controls[0] = &layer;
  return host.CallWith(kCommandRenderFrame, &hostInput, &hostOutput, controls.data(),
                       &output.buffer(), nullptr);
}

ErrorCode RenderPlanned(Host& host, Image& input, Image& output, std::int32_t time) {
  PlannedFrame frame(host, input, output, time);
  if (const ErrorCode code = frame.Plan()) return code;
  return frame.Render();
}

}  // namespace

ErrorCode RenderImage(Host& host, Image& input, Image& output, std::int32_t time, RenderPath path) {
  return path == RenderPath::kPlanned ? RenderPlanned(host, input, output, time)
                                      : RenderDirect(host, input, output, time);
}

}  // namespace duskara::hostsim
