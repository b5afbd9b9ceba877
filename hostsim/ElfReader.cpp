#include "hostsim/ElfReader.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "host/Registration.h"
#include "hostsim/ByteReader.h"

namespace duskara::hostsim {

using Bytes = std::span<const std::uint8_t>;

bool IsElfFile(Bytes file) {
  return file.size() >= 4 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' && file[3] == 'F';
}

std::vector<std::uint8_t> ElfPropertyListBytes(Bytes file) {
  constexpr std::uint8_t kClass64 = 2, kLittleEndian = 1;
  if (file.size() < 0x40 || file[4] != kClass64 || file[5] != kLittleEndian) {
    Refuse("ELF file is not 64-bit little-endian");
  }
  const std::uint64_t tableOffset = Read64(file, 0x28, "ELF header");
  const std::uint16_t entrySize = Read16(file, 0x3A, "ELF header");
  std::uint64_t count = Read16(file, 0x3C, "ELF header");
  std::uint32_t namesIndex = Read16(file, 0x3E, "ELF header");
  if (tableOffset == 0) Refuse("ELF file has no section headers");
  if (entrySize < 0x40) Refuse("ELF section headers are too small");
  const auto header = [&](std::uint64_t index) {
    return Slice(file, tableOffset + index * entrySize, entrySize, "ELF section header");
  };
  // Very many sections, or a names section index too large for its field,
  // move the real numbers into the first section header.
  if (count == 0) count = Read64(header(0), 0x20, "ELF section header");
  if (namesIndex == 0xFFFF) namesIndex = Read32(header(0), 0x28, "ELF section header");
  if (tableOffset > file.size() || count > (file.size() - tableOffset) / entrySize) {
    Refuse("ELF section headers lie outside the file");
  }
  if (namesIndex >= count) Refuse("ELF section-name table index is out of range");
  const Bytes namesHeader = header(namesIndex);
  const Bytes names = Slice(file, Read64(namesHeader, 0x18, "ELF section header"),
                            Read64(namesHeader, 0x20, "ELF section header"), "ELF section names");

  constexpr std::string_view kWanted = DUSKARA_PROPERTY_LIST_SECTION;
  constexpr std::uint32_t kNoBits = 8;
  for (std::uint64_t index = 0; index < count; ++index) {
    const Bytes section = header(index);
    const std::uint32_t nameOffset = Read32(section, 0, "ELF section header");
    if (nameOffset >= names.size()) continue;
    // Only the wanted name and its terminator are looked at: every section
    // may name the same long run of bytes, and a name that runs to the
    // table's end without a terminator is no name.
    const Bytes name =
        names.subspan(nameOffset, std::min(names.size() - nameOffset, kWanted.size() + 1));
    if (name.size() != kWanted.size() + 1 || name[kWanted.size()] != 0 ||
        !std::equal(kWanted.begin(), kWanted.end(), name.begin()))
      continue;
    if (Read32(section, 4, "ELF section header") == kNoBits) {
      Refuse("section " + std::string(kWanted) + " holds no bytes in the file");
    }
    const Bytes content =
        Slice(file, Read64(section, 0x18, "ELF section header"),
              Read64(section, 0x20, "ELF section header"), "section " + std::string(kWanted));
    return {content.begin(), content.end()};
  }
  Refuse("no property list: the library has no section " + std::string(kWanted));
}

}  // namespace duskara::hostsim
