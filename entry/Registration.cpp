// Registration: the host's callback receives the same facts as the property
// list, from the same constants.
#include "description/EffectInfo.h"
#include "entry/Exports.h"

extern "C" ErrorCode PluginDataEntryFunction2(RegistrationRef context,
                                              RegistrationCallback callback,
                                              const void* /*hostServices*/,
                                              const void* /*reserved*/) {
  namespace info = duskara::info;
  // Without a callback there is nobody to register with; calling it would
  // bring the host down.
  if (callback == nullptr) return kErrorUnavailable;
  // Whatever the host's callback gives is the result, unchecked.
  return callback(context, info::kEffectName, info::kMatchName, info::kCategoryKey,
                  info::kEntryPointName, info::kKind, info::kInterfaceMajor, info::kInterfaceMinor,
                  info::kRegistrationReservedInfo, info::kSupportUrl);
}
