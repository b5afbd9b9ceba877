#include "tests/support/Effect.h"

#include <cstdlib>

namespace duskara::testing {

std::string EffectPath() {
  const char* path = std::getenv("DUSKARA_EFFECT_LIBRARY");
  return path != nullptr && *path != '\0' ? std::string(path) : hostsim::DefaultEffectPath();
}

const hostsim::EffectLibrary& Effect() {
  // Loaded and registered once, as a host does before the first command.
  static const hostsim::EffectLibrary library(EffectPath());
  static const bool registered = (hostsim::Register(library), true);
  (void)registered;
  return library;
}

}  // namespace duskara::testing
