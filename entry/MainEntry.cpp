// The command entry: one door, one guard.
#include <cstdint>

#include "command/Needed.h"
#include "command/RenderContext.h"
#include "controls/Controls.h"
#include "entry/Commands.h"
#include "entry/Exports.h"
#include "entry/Guard.h"
#include "render/Render.h"

using duskara::Guarded;
using duskara::Needed;
using duskara::RenderContext;

extern "C" ErrorCode MainEntry(HostCommand command, HostInput* input, HostOutput* output,
                               ControlRecord** controls, PixelBuffer* outputBuffer, void* extra) {
  return Guarded([&]() -> ErrorCode {
    // Tested unsigned, so negative commands fall through to "not handled".
    switch (static_cast<std::uint32_t>(command)) {
      case kCommandDescribe:
        return duskara::Describe(Needed(input), Needed(output));
      case kCommandStartup:
        return duskara::Startup(Needed(output));
      case kCommandDefineControls:
        return duskara::RegisterControls(Needed(input), Needed(output));
      case kCommandRenderFrame: {
        RenderContext context(Needed(input), Needed(output), controls, outputBuffer);
        // Index 0, the input layer, which the host supplies without being
        // asked: the array holds it even before DefineControls.
        context.input = &duskara::NeededEntry(controls, 0).value.layer;
        return duskara::RenderTones(context);
      }
      case kCommandControlChanged:
      case kCommandRefreshControls: {
        RenderContext context(Needed(input), Needed(output), controls, nullptr);
        return duskara::UpdateColorControls(context);
      }
      case kCommandPlanRender:
        return duskara::PlanInput(Needed(input), Needed(static_cast<PlanningRecord*>(extra)));
      case kCommandRenderPlanned: {
        RenderContext context(Needed(input), Needed(output), controls, outputBuffer);
        return duskara::RenderCheckedOut(context, Needed(static_cast<PlannedRenderRecord*>(extra)));
      }
      default:
        return kErrorSuccess;
    }
  });
}
