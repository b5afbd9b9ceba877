/*
 * Locates the effect library, loads and registers it on first use, and then hands the same
 * instance to every caller. The property list's bytes come from the file, read anew on each call.
 */
#include "tests/support/Effect.h"

#include <cstdlib>

#include "hostsim/LibraryFile.h"
#include "tests/support/Files.h"

namespace duskara::testing {

std::string EffectPath() {
  const char* path = std::getenv("DUSKARA_EFFECT_LIBRARY");
  // A variable set to nothing counts as unset.
  return path != nullptr && *path != '\0' ? std::string(path) : hostsim::DefaultEffectPath();
}

const hostsim::EffectLibrary& Effect() {
  // Loaded and registered once, as a host does before the first command.
  static const hostsim::EffectLibrary library(EffectPath());
  static const bool registered = (hostsim::Register(library), true);
  (void)registered;
  return library;
}

std::vector<std::uint8_t> EffectPropertyList() {
  return hostsim::FindPropertyListBytes(ReadFile(EffectPath()));
}

std::size_t PropertyOffset(int number) {
  // Numbers count from 1, entries from 0.
  return Effect().properties().entries.at(number - 1).offset;
}

}  // namespace duskara::testing
