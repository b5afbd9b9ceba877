// What the stand-in host reads of a PE library (a Windows DLL) without
// loading it: the property list, the resource of type "OVPL", identifier
// 16000, language 1033 (host/Registration.h), found through the file's
// resource directory; and the export table, which a system that cannot
// load the library can still show. Read on every platform.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace duskara::hostsim {

// One entry of a PE library's export table.
struct PeExport {
  std::uint32_t ordinal = 0;
  std::string name;  // empty: exported by ordinal only
  bool operator==(const PeExport&) const = default;
};

// True when the contents begin as a PE file (a Windows library) does.
bool IsPeFile(std::span<const std::uint8_t> file);

// The exports of a PE file's export table, by ordinal; an address with
// several names is listed once per name. Empty when the file has no export
// table. Throws PropertyListError when the file is not PE or the table is
// damaged where the reader looks, or holds more than 1024 addresses or
// names.
std::vector<PeExport> FindPeExports(std::span<const std::uint8_t> file);

// The property list's bytes. Throws PropertyListError when the file is
// damaged where the reader looks or has no such resource. Its work grows
// only with the file's size: the resource tree is found once, and of each
// named entry only a name of the wanted length is compared.
std::vector<std::uint8_t> PePropertyListBytes(std::span<const std::uint8_t> file);

}  // namespace duskara::hostsim
