#include "tests/support/HostileLibraries.h"

#include <algorithm>
#include <cstddef>

namespace duskara::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr std::uint32_t kHighBit = 0x80000000u;

// The headers of a PE32+ file, its section table (all but the last section
// empty) and a resource tree in the last section: a root of `entries` named
// entries, each naming one name of `nameLength` 'A's and pointing back at
// the root. No name is the property list's type.
Bytes Pe(std::uint16_t sections, std::uint32_t entries, std::uint16_t nameLength) {
  constexpr std::size_t kPeOffset = 0x40;
  constexpr std::size_t kCoff = kPeOffset + 4;
  constexpr std::size_t kOptional = kCoff + 20;
  constexpr std::size_t kOptionalSize = 112 + 16 * 8;  // PE32+ with 16 data directories
  constexpr std::size_t kSectionTable = kOptional + kOptionalSize;
  constexpr std::uint32_t kTreeRva = 0x1000;
  const std::size_t treeOffset = kSectionTable + 40u * sections;
  const std::size_t nameOffset = 16 + 8u * entries;
  const std::size_t treeSize = nameOffset + 2 + 2u * nameLength;

  Bytes file(treeOffset + treeSize, 0);
  file[0] = 'M';
  file[1] = 'Z';
  Put(file, 0x3C, kPeOffset, 4);
  Put(file, kPeOffset, 0x00004550, 4);  // "PE\0\0"
  Put(file, kCoff, 0x8664, 2);
  Put(file, kCoff + 2, sections, 2);
  Put(file, kCoff + 16, kOptionalSize, 2);
  Put(file, kOptional, 0x20B, 2);
  Put(file, kOptional + 108, 16, 4);
  Put(file, kOptional + 112 + 8 * 2, kTreeRva, 4);  // the resource directory
  Put(file, kOptional + 112 + 8 * 2 + 4, treeSize, 4);
  const std::size_t last = kSectionTable + 40u * (sections - 1u);
  std::copy_n(".rsrc", 5, file.begin() + static_cast<std::ptrdiff_t>(last));
  Put(file, last + 8, treeSize, 4);
  Put(file, last + 12, kTreeRva, 4);
  Put(file, last + 16, treeSize, 4);
  Put(file, last + 20, treeOffset, 4);

  const std::uint32_t named = std::min<std::uint32_t>(entries, 0xFFFF);
  Put(file, treeOffset + 12, named, 2);
  Put(file, treeOffset + 14, entries - named, 2);
  for (std::uint32_t i = 0; i < entries; ++i) {
    Put(file, treeOffset + 16 + 8u * i, kHighBit | nameOffset, 4);
    Put(file, treeOffset + 16 + 8u * i + 4, kHighBit, 4);
  }
  Put(file, treeOffset + nameOffset, nameLength, 2);
  for (std::size_t i = 0; i < nameLength; ++i)
    Put(file, treeOffset + nameOffset + 2 + 2 * i, 'A', 2);
  return file;
}

}  // namespace

std::vector<std::uint8_t> PeWithOneLongName(std::uint32_t entries, std::uint16_t nameLength) {
  return Pe(1, entries, nameLength);
}

std::vector<std::uint8_t> PeWithManySections(std::uint16_t sections, std::uint32_t entries) {
  return Pe(sections, entries, 1);
}

std::vector<std::uint8_t> ElfWithUnterminatedNames(std::uint16_t sections,
                                                   std::uint32_t tableSize) {
  constexpr std::size_t kHeaderSize = 64;
  const std::size_t tableOffset = kHeaderSize + kHeaderSize * sections;
  Bytes file(tableOffset + tableSize, 'x');
  std::fill_n(file.begin(), tableOffset, 0);
  file[0] = 0x7F;
  file[1] = 'E';
  file[2] = 'L';
  file[3] = 'F';
  file[4] = 2;  // 64-bit
  file[5] = 1;  // little-endian
  file[6] = 1;  // version
  Put(file, 0x28, kHeaderSize, 8);
  Put(file, 0x3A, kHeaderSize, 2);
  Put(file, 0x3C, sections, 2);
  Put(file, 0x3E, sections - 1u, 2);
  // Every section's name is at offset 0 of the table, the last section.
  const std::size_t names = kHeaderSize * sections;
  Put(file, names + 0x18, tableOffset, 8);
  Put(file, names + 0x20, tableSize, 8);
  return file;
}

}  // namespace duskara::testing
