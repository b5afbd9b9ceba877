// A library file as the stand-in host reads it before any of the library's
// code runs: its contents, and where in them the property list stands, in
// either format on every platform, so that a test may hand the reader any
// library file:
// - PE (Windows DLL): a resource, found through the resource directory
//   (hostsim/PeReader.h);
// - ELF: a section, found by name through the section headers
//   (hostsim/ElfReader.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hostsim/PropertyList.h"

namespace duskara::hostsim {

// The contents of the library file at `path`. Throws PropertyListError
// when it cannot be read.
std::vector<std::uint8_t> ReadLibraryFile(const std::string& path);

// The property list's bytes in a library file's contents. Throws
// PropertyListError when the contents are neither PE nor ELF, are damaged
// where the reader looks, or hold no property list.
std::vector<std::uint8_t> FindPropertyListBytes(std::span<const std::uint8_t> file);

// Reads the library file at `path` and gives its valid property list. Runs
// nothing of the library. Throws PropertyListError.
PropertyList ReadPropertyList(const std::string& path);

}  // namespace duskara::hostsim
