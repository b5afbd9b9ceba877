/*
 * Builds a small 64-bit Windows DLL image in memory, with just enough structure for a reader to
 * find a property list resource and an export table. The contents go into a single section first,
 * resources before exports, and the headers are written afterwards from the sizes that result.
 * Positions are kept as offsets into the section, since the buffer moves as it grows, and turn
 * into image addresses by adding the section's address.
 */
#include "tests/support/PeLibrary.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "host/Registration.h"

namespace duskara::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low `size` bytes of the value, lowest first, so 0x20B in two bytes is 0B 02. The
// range must already exist in the buffer.
void Put(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Appends `size` zero bytes, then zeros up to a multiple of 4; gives where
// they start.
std::size_t Reserve(Bytes& bytes, std::size_t size) {
  // From an empty section each block starts on a multiple of 4: 5 bytes reserved at 16 leave the
  // next block at 24.
  const std::size_t at = bytes.size();
  bytes.resize((at + size + 3) / 4 * 4, 0);
  return at;
}

// In a resource entry this bit marks an offset to a name or a further directory instead of a
// number or a data entry.
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::uint32_t kSectionRva = 0x1000;
// The headers end at 0x170, so they fit below this offset.
constexpr std::size_t kSectionOffset = 0x200;

// The resource tree at the start of the section, as its offsets count from
// there: type (by name), identifier, language, then the data.
void AddResources(Bytes& section, const Bytes& propertyList) {
  constexpr std::string_view kType = DUSKARA_PROPERTY_LIST_TYPE;
  // Each directory is a 16-byte header with room for one 8-byte entry. The root must land at
  // offset 0 of the section, because the tree's offsets count from the root.
  const std::size_t root = Reserve(section, 16 + 8);
  const std::size_t ids = Reserve(section, 16 + 8);
  const std::size_t languages = Reserve(section, 16 + 8);
  const std::size_t data = Reserve(section, 16);
  const std::size_t name = Reserve(section, 2 + 2 * kType.size());
  const std::size_t list = Reserve(section, propertyList.size());
  Put(section, root + 12, 1, 2);  // one named entry
  Put(section, root + 16, kHighBit | name, 4);
  Put(section, root + 20, kHighBit | ids, 4);
  Put(section, ids + 14, 1, 2);  // one numbered entry
  Put(section, ids + 16, kPropertyListResourceId, 4);
  Put(section, ids + 20, kHighBit | languages, 4);
  Put(section, languages + 14, 1, 2);
  Put(section, languages + 16, kPropertyListLanguage, 4);
  // Without the high bit this leads to the data entry and ends the descent.
  Put(section, languages + 20, data, 4);
  // Unlike the offsets above, this is an image address, so the section's address is added.
  Put(section, data, kSectionRva + list, 4);
  Put(section, data + 4, propertyList.size(), 4);
  // The name is stored as a count of 16-bit units followed by the units, with no terminator.
  Put(section, name, kType.size(), 2);
  for (std::size_t i = 0; i < kType.size(); ++i)
    Put(section, name + 2 + 2 * i, static_cast<unsigned char>(kType[i]), 2);
  std::copy(propertyList.begin(), propertyList.end(),
            section.begin() + static_cast<std::ptrdiff_t>(list));
}

// The export directory and its tables; gives where the directory starts.
std::size_t AddExports(Bytes& section, std::vector<hostsim::PeExport> exports,
                       std::uint32_t claimedAddresses) {
  // Needs at least one export, which the caller checks.
  std::uint32_t base = exports.front().ordinal;
  std::uint32_t last = base;
  for (const auto& entry : exports) {
    base = std::min(base, entry.ordinal);
    last = std::max(last, entry.ordinal);
  }
  // The table is indexed by ordinal, gaps included: ordinals 3 and 5 need three slots, and the one
  // for 4 stays zero.
  const std::uint32_t addressCount = last - base + 1;
  // Names in order, as a loader's search wants them.
  std::sort(exports.begin(), exports.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  // These pointers stay valid because `exports` isn't changed after the sort. Exports without a
  // name are reachable by ordinal alone.
  std::vector<const hostsim::PeExport*> named;
  for (const auto& entry : exports)
    if (!entry.name.empty()) named.push_back(&entry);

  const std::size_t directory = Reserve(section, 40);
  const std::size_t addresses = Reserve(section, 4 * addressCount);
  const std::size_t names = Reserve(section, 4 * named.size());
  const std::size_t indices = Reserve(section, 2 * named.size());
  constexpr std::string_view kLibraryName = "duskara.dll";
  const std::size_t libraryName = Reserve(section, kLibraryName.size() + 1);
  std::copy(kLibraryName.begin(), kLibraryName.end(),
            section.begin() + static_cast<std::ptrdiff_t>(libraryName));
  Put(section, directory + 12, kSectionRva + libraryName, 4);
  Put(section, directory + 16, base, 4);
  // A nonzero claim replaces the true count in the directory while the table keeps its real size.
  Put(section, directory + 20, claimedAddresses != 0 ? claimedAddresses : addressCount, 4);
  Put(section, directory + 24, named.size(), 4);
  Put(section, directory + 28, kSectionRva + addresses, 4);
  Put(section, directory + 32, kSectionRva + names, 4);
  Put(section, directory + 36, kSectionRva + indices, 4);
  // Every export's address is the section's start: nothing runs it.
  for (const auto& entry : exports)
    Put(section, addresses + 4 * (entry.ordinal - base), kSectionRva, 4);
  for (std::size_t i = 0; i < named.size(); ++i) {
    const std::string& text = named[i]->name;
    const std::size_t at = Reserve(section, text.size() + 1);
    std::copy(text.begin(), text.end(), section.begin() + static_cast<std::ptrdiff_t>(at));
    Put(section, names + 4 * i, kSectionRva + at, 4);
    // Stores the slot in the address table, not the ordinal: ordinal 5 with base 3 is slot 2.
    Put(section, indices + 2 * i, named[i]->ordinal - base, 2);
  }
  return directory;
}

}  // namespace

std::vector<std::uint8_t> PeLibrary(const PeLibraryParts& parts) {
  Bytes section;
  if (!parts.propertyList.empty()) AddResources(section, parts.propertyList);
  // Measured before the exports are appended, so it covers the resources alone.
  const std::size_t resourceSize = section.size();
  std::size_t exports = 0;
  if (!parts.exports.empty()) exports = AddExports(section, parts.exports, parts.claimedAddresses);
  const std::size_t exportSize = section.size() - exports;
  // With neither part requested, the section still gets four bytes.
  if (section.empty()) section.resize(4, 0);

  constexpr std::size_t kPeOffset = 0x40;
  constexpr std::size_t kCoff = kPeOffset + 4;
  constexpr std::size_t kOptional = kCoff + 20;
  constexpr std::size_t kOptionalSize = 112 + 16 * 8;  // PE32+ with 16 data directories
  constexpr std::size_t kSectionTable = kOptional + kOptionalSize;
  Bytes file(kSectionOffset + section.size(), 0);
  file[0] = 'M';
  file[1] = 'Z';
  Put(file, 0x3C, kPeOffset, 4);
  Put(file, kPeOffset, 0x00004550, 4);  // "PE\0\0"
  Put(file, kCoff, 0x8664, 2);
  Put(file, kCoff + 2, 1, 2);  // one section
  Put(file, kCoff + 16, kOptionalSize, 2);
  Put(file, kCoff + 18, 0x2022, 2);  // an executable DLL for large addresses
  Put(file, kOptional, 0x20B, 2);
  Put(file, kOptional + 108, 16, 4);
  if (!parts.exports.empty()) {
    // The alternative address lies far beyond the only section, so no file bytes correspond to it.
    Put(file, kOptional + 112, parts.exportTableOutsideFile ? 0x7FFF0000 : kSectionRva + exports,
        4);
    Put(file, kOptional + 112 + 4, exportSize, 4);
  }
  if (resourceSize != 0) {
    Put(file, kOptional + 112 + 8 * 2, kSectionRva, 4);
    Put(file, kOptional + 112 + 8 * 2 + 4, resourceSize, 4);
  }
  std::copy_n(".rdata", 6, file.begin() + static_cast<std::ptrdiff_t>(kSectionTable));
  Put(file, kSectionTable + 8, section.size(), 4);
  Put(file, kSectionTable + 12, kSectionRva, 4);
  Put(file, kSectionTable + 16, section.size(), 4);
  Put(file, kSectionTable + 20, kSectionOffset, 4);
  std::copy(section.begin(), section.end(), file.begin() + kSectionOffset);
  return file;
}

}  // namespace duskara::testing
