// The real effect library, loaded and registered once per test executable,
// as the host does it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hostsim/Library.h"

namespace duskara::testing {

// The library built beside the test executable, or the one named by the
// DUSKARA_EFFECT_LIBRARY environment variable.
std::string EffectPath();

// That library, its property list validated and its registration checked.
const hostsim::EffectLibrary& Effect();

// The property list's bytes as that library's file carries them
// (tests/description proves them).
std::vector<std::uint8_t> EffectPropertyList();

// Where property `number` (1 to 13) of that list starts.
std::size_t PropertyOffset(int number);

}  // namespace duskara::testing
