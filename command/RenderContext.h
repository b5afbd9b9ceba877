// The effect's record for one command: the host's records, the buffers of a
// render, and the services borrowed during the command. It lives in the
// MainEntry call's own storage; ending it releases every service it holds.
#pragma once

#include "command/ServiceCache.h"
#include "host/Records.h"

namespace duskara {

struct RenderContext {
  // Raises kErrorUnavailable when the host gave no broker, before anything
  // else of the command happens.
  RenderContext(HostInput& hostInput, HostOutput& hostOutput, ControlRecord** controls,
                PixelBuffer* output)
      : hostInput(hostInput),
        hostOutput(hostOutput),
        controls(controls),
        output(output),
        services(hostInput.broker) {}

  HostInput& hostInput;
  HostOutput& hostOutput;
  ControlRecord** controls;  // index 0 is the input layer; never written
  PixelBuffer* output;       // may be null
  PixelBuffer* input = nullptr;
  ServiceCache services;
  PixelFormat pixelFormat = kPixelFormatUnknown;
};

}  // namespace duskara
