// The real effect library, loaded and registered once per test executable,
// as the host does it.
#pragma once

#include <string>

#include "hostsim/Library.h"

namespace duskara::testing {

// The library built beside the test executable, or the one named by the
// DUSKARA_EFFECT_LIBRARY environment variable.
std::string EffectPath();

// That library, its property list validated and its registration checked.
const hostsim::EffectLibrary& Effect();

}  // namespace duskara::testing
