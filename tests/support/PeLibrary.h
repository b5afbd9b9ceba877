// A Windows library file laid out as the Windows build lays out the effect,
// for tests that read a DLL without a Windows build at hand: a PE32+ file
// with the property list as its resource and an export table.
#pragma once

#include <cstdint>
#include <vector>

#include "hostsim/PropertyList.h"

namespace duskara::testing {

struct PeLibraryParts {
  // The property list's bytes, as resource OVPL 16000, language 1033;
  // empty: the file has no resources.
  std::vector<std::uint8_t> propertyList;
  // The export table's entries, each at its ordinal; empty: no export table.
  std::vector<hostsim::PeExport> exports;
  // The export directory entry points past the file's end.
  bool exportTableOutsideFile = false;
  // Not 0: the export directory claims this many addresses.
  std::uint32_t claimedAddresses = 0;
};

std::vector<std::uint8_t> PeLibrary(const PeLibraryParts& parts);

}  // namespace duskara::testing
