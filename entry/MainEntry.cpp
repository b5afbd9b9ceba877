// The command entry: one door, one guard.
#include <cstdint>

#include "controls/Controls.h"
#include "entry/Commands.h"
#include "entry/Exports.h"
#include "entry/Guard.h"
#include "entry/RenderContext.h"
#include "render/Render.h"

using duskara::Guarded;
using duskara::RenderContext;

extern "C" ErrorCode MainEntry(HostCommand command, HostInput* input, HostOutput* output,
                               ControlRecord** controls, PixelBuffer* outputBuffer, void* extra) {
  return Guarded([&]() -> ErrorCode {
    // Tested unsigned, so negative commands fall through to "not handled".
    switch (static_cast<std::uint32_t>(command)) {
      case kCommandDescribe:
        return duskara::Describe(*input, *output);
      case kCommandStartup:
        return duskara::Startup(*output);
      case kCommandDefineControls:
        return duskara::RegisterControls(*input, *output);
      case kCommandRenderFrame: {
        RenderContext context(*input, *output, controls, outputBuffer);
        context.input = &controls[0]->value.layer;
        return duskara::RenderTones(context);
      }
      case kCommandControlChanged:
      case kCommandRefreshControls: {
        RenderContext context(*input, *output, controls, nullptr);
        return duskara::UpdateColorControls(context);
      }
      case kCommandPlanRender:
        return duskara::PlanInput(*input, *static_cast<PlanningRecord*>(extra));
      case kCommandRenderPlanned: {
        RenderContext context(*input, *output, controls, outputBuffer);
        return duskara::RenderCheckedOut(context, *static_cast<PlannedRenderRecord*>(extra));
      }
      default:
        return kErrorSuccess;
    }
  });
}
