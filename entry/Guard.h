// The one exception guard at the effect's door: every failure inside a
// command becomes an error code, and no exception reaches the host.
#pragma once

#include <new>

#include "host/Types.h"

namespace duskara {

template <typename Command>
ErrorCode Guarded(Command&& command) noexcept {
  try {
    return command();
  } catch (const std::bad_alloc&) {
    return kErrorOutOfMemory;
  } catch (ErrorCode code) {  // how the effect raises errors
    return code;
  } catch (...) {
    return kErrorUnavailable;
  }
}

}  // namespace duskara
