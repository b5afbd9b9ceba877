// Describe and Startup: answered from constants.
#pragma once

#include "host/Records.h"

namespace duskara {

ErrorCode Describe(const HostInput& hostInput, HostOutput& hostOutput);
ErrorCode Startup(HostOutput& hostOutput);

}  // namespace duskara
