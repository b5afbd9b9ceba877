// The property list of an ELF library: the whole content of the section
// "ovpl_16000" (host/Registration.h), found by name through the file's
// section headers. Read on every platform, without loading the library.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace duskara::hostsim {

// True when the contents begin as an ELF file does.
bool IsElfFile(std::span<const std::uint8_t> file);

// The section's bytes. Throws PropertyListError when the file is not a
// 64-bit little-endian ELF file, is damaged where the reader looks, or has
// no such section or one without bytes in the file. Reads each section's
// name no further than the wanted name, so its work grows only with the
// number of sections.
std::vector<std::uint8_t> ElfPropertyListBytes(std::span<const std::uint8_t> file);

}  // namespace duskara::hostsim
