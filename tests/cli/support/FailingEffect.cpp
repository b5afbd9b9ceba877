// Libraries with the effect's own valid property list whose code fails:
// with DUSKARA_FAIL_REGISTRATION registration gives an error, otherwise it
// succeeds and every command gives an error, as a broken build would.
#include "description/EffectInfo.h"
#include "host/Records.h"
#include "host/Registration.h"

extern "C" {

__attribute__((visibility("default"))) ErrorCode MainEntry(HostCommand, HostInput*, HostOutput*,
                                                           ControlRecord**, PixelBuffer*, void*) {
  return kErrorUnavailable;
}

__attribute__((visibility("default"))) ErrorCode PluginDataEntryFunction2(
    RegistrationRef context, RegistrationCallback callback, const void*, const void*) {
#if defined(DUSKARA_FAIL_REGISTRATION)
  (void)context;
  (void)callback;
  return kErrorUnavailable;
#else
  namespace info = duskara::info;
  return callback(context, info::kEffectName, info::kMatchName, info::kCategoryKey,
                  info::kEntryPointName, info::kKind, info::kInterfaceMajor, info::kInterfaceMinor,
                  info::kRegistrationReservedInfo, info::kSupportUrl);
#endif
}

}  // extern "C"
