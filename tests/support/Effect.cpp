#include "tests/support/Effect.h"

#include <cstdlib>

namespace duskara::testing {

const hostsim::EffectLibrary& Effect() {
  static const hostsim::EffectLibrary library([] {
    const char* path = std::getenv("DUSKARA_EFFECT_LIBRARY");
    return path != nullptr && *path != '\0' ? std::string(path) : hostsim::DefaultEffectPath();
  }());
  return library;
}

}  // namespace duskara::testing
