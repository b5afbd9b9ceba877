// The real effect library, loaded once per test executable, as the host
// loads it.
#pragma once

#include "hostsim/Library.h"

namespace duskara::testing {

// The library built beside the test executable, or the one named by the
// DUSKARA_EFFECT_LIBRARY environment variable.
const hostsim::EffectLibrary& Effect();

}  // namespace duskara::testing
