// The effect's two exported entry points. Everything else is hidden.
#pragma once

#include "host/Records.h"
#include "host/Registration.h"

#if defined(_WIN32)
#define DUSKARA_EXPORT __declspec(dllexport)
#else
#define DUSKARA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// A record the chosen command needs but finds null gives kErrorUnavailable. `extra` matters to the
// two planning commands alone, each reading it as its own record type.
DUSKARA_EXPORT ErrorCode MainEntry(HostCommand command, HostInput* input, HostOutput* output,
                                   ControlRecord** controls, PixelBuffer* outputBuffer,
                                   void* extra);
// Hands back the callback's own result; the last two arguments are ignored.
DUSKARA_EXPORT ErrorCode PluginDataEntryFunction2(RegistrationRef context,
                                                  RegistrationCallback callback,
                                                  const void* hostServices, const void* reserved);
}
