/*
 * Finds the property list inside a library file and checks it field by field against one fixed
 * format. A path goes through ReadLibraryFile, then FindPropertyListBytes, which picks the ELF
 * section or the PE resource by the file's first bytes, and then ParsePropertyList, which walks
 * the bytes in step with kFormat. FindPeExports is a separate way in that shares PeImage's address
 * look-ups. Offsets and sizes from the file are compared with the bytes present before they are
 * followed, and a broken rule ends in Fail, which throws, so a caller gets a complete result or an
 * exception. Results are copies and do not refer to the file's bytes.
 */
#include "hostsim/PropertyList.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "host/Registration.h"

namespace duskara::hostsim {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Being noreturn lets functions with a result end in a call to this, without a return after it.
[[noreturn]] void Fail(const std::string& message) { throw PropertyListError(message); }

// Little-endian reads that refuse to leave the bytes.
std::uint64_t Read(Bytes bytes, std::size_t at, std::size_t size, std::string_view what) {
  // Written with a subtraction because at + size could wrap round for a huge offset. The first
  // test keeps the subtraction from going below zero.
  if (at > bytes.size() || bytes.size() - at < size) {
    Fail(std::string(what) + " lies outside the file");
  }
  std::uint64_t value = 0;
  // The lowest address holds the lowest byte: the bytes 34 12 give 0x1234 whatever the byte order
  // of the machine running this.
  for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
  return value;
}
std::uint16_t Read16(Bytes bytes, std::size_t at, std::string_view what) {
  return static_cast<std::uint16_t>(Read(bytes, at, 2, what));
}
std::uint32_t Read32(Bytes bytes, std::size_t at, std::string_view what) {
  return static_cast<std::uint32_t>(Read(bytes, at, 4, what));
}
std::uint64_t Read64(Bytes bytes, std::size_t at, std::string_view what) {
  return Read(bytes, at, 8, what);
}

// Takes 64-bit numbers as the file states them and compares them before narrowing. Once the check
// has passed, both are at most bytes.size(), so the casts to size_t lose nothing. The result is a
// view, valid only as long as the file's bytes are.
Bytes Slice(Bytes bytes, std::uint64_t at, std::uint64_t size, std::string_view what) {
  if (at > bytes.size() || bytes.size() - at < size) {
    Fail(std::string(what) + " lies outside the file");
  }
  return bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
}

// --- ELF: the section of the agreed name ---------------------------------

std::vector<std::uint8_t> FromElf(Bytes file) {
  constexpr std::uint8_t kClass64 = 2, kLittleEndian = 1;
  // 0x40 bytes is the whole 64-bit ELF header, so the header reads below stay inside the file. The
  // four signature bytes were already matched by FindPropertyListBytes.
  if (file.size() < 0x40 || file[4] != kClass64 || file[5] != kLittleEndian) {
    Fail("ELF file is not 64-bit little-endian");
  }
  const std::uint64_t tableOffset = Read64(file, 0x28, "ELF header");
  const std::uint16_t entrySize = Read16(file, 0x3A, "ELF header");
  std::uint64_t count = Read16(file, 0x3C, "ELF header");
  std::uint32_t namesIndex = Read16(file, 0x3E, "ELF header");
  if (tableOffset == 0) Fail("ELF file has no section headers");
  // Entries may be larger than 0x40 but not smaller: the fields read from a header further down
  // reach up to offset 0x28, and the table is stepped through by entrySize.
  if (entrySize < 0x40) Fail("ELF section headers are too small");
  // The product index * entrySize is not checked here. Index 0 can be asked for at once, but other
  // indices only after the table has been compared with the file size below.
  const auto header = [&](std::uint64_t index) {
    return Slice(file, tableOffset + index * entrySize, entrySize, "ELF section header");
  };
  // Very many sections, or a names section index too large for its field,
  // move the real numbers into the first section header.
  if (count == 0) count = Read64(header(0), 0x20, "ELF section header");
  if (namesIndex == 0xFFFF) namesIndex = Read32(header(0), 0x28, "ELF section header");
  // Dividing avoids the overflow that count * entrySize could have. With 1000 bytes, a table at
  // 360 and entries of 64, (1000 - 360) / 64 allows at most 10 sections. This also bounds the loop
  // below, since count may come from a 64-bit field.
  if (tableOffset > file.size() || count > (file.size() - tableOffset) / entrySize) {
    Fail("ELF section headers lie outside the file");
  }
  // This also refuses a count that is still 0 after the first header was consulted, because no
  // index is below 0.
  if (namesIndex >= count) Fail("ELF section-name table index is out of range");
  const Bytes namesHeader = header(namesIndex);
  const Bytes names = Slice(file, Read64(namesHeader, 0x18, "ELF section header"),
                            Read64(namesHeader, 0x20, "ELF section header"), "ELF section names");

  constexpr std::string_view kWanted = DUSKARA_PROPERTY_LIST_SECTION;
  constexpr std::uint32_t kNoBits = 8;
  for (std::uint64_t index = 0; index < count; ++index) {
    const Bytes section = header(index);
    const std::uint32_t nameOffset = Read32(section, 0, "ELF section header");
    // A section whose name lies outside the table is passed over, not refused, since it cannot be
    // the wanted one.
    if (nameOffset >= names.size()) continue;
    // Only the wanted name and its terminator are looked at: every section
    // may name the same long run of bytes, and a name that runs to the
    // table's end without a terminator is no name.
    const Bytes name =
        names.subspan(nameOffset, std::min(names.size() - nameOffset, kWanted.size() + 1));
    // The size test comes first: near the table's end the slice is shorter than the wanted name
    // plus terminator, and name[kWanted.size()] would then read past it. The terminator test keeps
    // a longer name that merely begins with the wanted one from matching.
    if (name.size() != kWanted.size() + 1 || name[kWanted.size()] != 0 ||
        !std::equal(kWanted.begin(), kWanted.end(), name.begin()))
      continue;
    // A section of this type takes up no space in the file, so its offset and size would lead to
    // bytes that belong to something else.
    if (Read32(section, 4, "ELF section header") == kNoBits) {
      Fail("section " + std::string(kWanted) + " holds no bytes in the file");
    }
    const Bytes content =
        Slice(file, Read64(section, 0x18, "ELF section header"),
              Read64(section, 0x20, "ELF section header"), "section " + std::string(kWanted));
    // The first section of the name is taken, and later ones are not looked at.
    return {content.begin(), content.end()};
  }
  Fail("no property list: the library has no section " + std::string(kWanted));
}

// --- PE: the resource of the agreed type, identifier and language --------

struct PeSection {
  // The order of the members matters: PeImage fills them by position, while the section header
  // stores the virtual size before the virtual address.
  std::uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// Turns the addresses in a PE file into views of its bytes. The constructor reads the headers and
// the section table once, and the look-ups afterwards only read that state. It keeps a view and
// not a copy, so the bytes must outlive the object and each view it gives.
class PeImage {
 public:
  explicit PeImage(Bytes file) : file_(file) {
    const std::uint32_t peOffset = Read32(file, 0x3C, "DOS header");
    if (Read32(file, peOffset, "PE signature") != 0x00004550) Fail("PE signature is missing");
    const std::size_t coff = peOffset + 4;
    const std::uint16_t sectionCount = Read16(file, coff + 2, "COFF header");
    const std::uint16_t optionalSize = Read16(file, coff + 16, "COFF header");
    const std::size_t optional = coff + 20;
    const std::uint16_t magic = Read16(file, optional, "optional header");
    std::size_t directories = 0;
    std::size_t directoryCountAt = 0;
    // The two kinds differ here only in where the directories start: PE32+ has wider fields before
    // them, which moves the count and the directories 16 bytes further on.
    if (magic == 0x20B) {  // PE32+
      directoryCountAt = optional + 108;
      directories = optional + 112;
    } else if (magic == 0x10B) {  // PE32
      directoryCountAt = optional + 92;
      directories = optional + 96;
    } else {
      Fail("PE optional header has an unknown kind");
    }
    constexpr std::uint32_t kExportDirectory = 0;
    constexpr std::uint32_t kResourceDirectory = 2;
    const std::uint32_t directoryCount = Read32(file, directoryCountAt, "optional header");
    // A directory the header has no room for is one the file does not have.
    const auto present = [&](std::uint32_t directory) {
      // Both the header's size and its stated count must cover the entry. In a PE32+ header of 128
      // bytes the directories start at 112, so entry 0 ends at 120 and is present, while entry 2
      // would end at 136 and is not.
      return directories + 8 * (directory + 1) <= optional + optionalSize &&
             directoryCount > directory;
    };
    if (present(kExportDirectory)) {
      exportRva_ = Read32(file, directories + 8 * kExportDirectory, "export directory entry");
      exportSize_ = Read32(file, directories + 8 * kExportDirectory + 4, "export directory entry");
    }
    if (present(kResourceDirectory)) {
      resourceRva_ = Read32(file, directories + 8 * kResourceDirectory, "resource directory entry");
      resourceSize_ =
          Read32(file, directories + 8 * kResourceDirectory + 4, "resource directory entry");
    }

    // The section table follows the optional header directly, so the size stated in the file
    // decides where it starts, not the size usual for the header's kind.
    const std::size_t table = optional + optionalSize;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
      const std::size_t at = table + 40u * i;
      sections_.push_back(
          {Read32(file, at + 12, "section header"), Read32(file, at + 8, "section header"),
           Read32(file, at + 16, "section header"), Read32(file, at + 20, "section header")});
    }
    // Has to come last, because FindTree searches sections_ for resourceRva_. A file without
    // resources skips it, so its exports can still be read.
    if (HasResources()) tree_ = FindTree();
  }

  bool HasResources() const { return resourceRva_ != 0 && resourceSize_ != 0; }
  bool HasExports() const { return exportRva_ != 0 && exportSize_ != 0; }
  std::uint32_t exportRva() const { return exportRva_; }

  // The file bytes at a virtual address. Walks the section table: for the
  // few look-ups outside the resource tree only (the export table's are
  // bounded by kMaxExports).
  Bytes At(std::uint64_t rva, std::uint64_t size, std::string_view what) const {
    for (const PeSection& section : sections_) {
      const std::uint64_t start = section.virtualAddress;
      const std::uint64_t inFile = InFile(section);
      // The whole range must lie in one section's file bytes, and a section that holds only its
      // beginning does not count. Callers pass 32-bit values, so the 64-bit sum rva + size cannot
      // wrap.
      if (rva >= start && rva + size <= start + inFile) {
        return Slice(file_, section.rawOffset + (rva - start), size, what);
      }
    }
    Fail(std::string(what) + " lies outside the file");
  }

  // The file bytes from a virtual address to the end of its section's bytes
  // in the file, at most `size` of them.
  Bytes AtMost(std::uint64_t rva, std::uint64_t size, std::string_view what) const {
    for (const PeSection& section : sections_) {
      const std::uint64_t start = section.virtualAddress;
      const std::uint64_t inFile = InFile(section);
      // Only the first byte has to be inside. The result may be shorter than `size`, so the caller
      // must look at its length, as ExportsOf does by searching for the terminator within it.
      if (rva >= start && rva < start + inFile) {
        return Slice(file_, section.rawOffset + (rva - start), std::min(size, start + inFile - rva),
                     what);
      }
    }
    Fail(std::string(what) + " lies outside the file");
  }

  // A part of the resource tree, by its offset from the tree's start. The
  // tree was found once, so a look-up costs the same however many sections
  // and entries the file has.
  Bytes Resource(std::uint32_t offset, std::uint32_t size, std::string_view what) const {
    // tree_ is never longer than resourceSize_, so this test only decides which message is given.
    // If the directory claims 0x500 bytes and the file holds 0x400 of them, offset 0x480 passes
    // here and is refused by the next test.
    if (offset > resourceSize_ || resourceSize_ - offset < size) {
      Fail(std::string(what) + " lies outside the resource directory");
    }
    if (offset > tree_.size() || tree_.size() - offset < size) {
      Fail(std::string(what) + " lies outside the file");
    }
    return tree_.subspan(offset, size);
  }

 private:
  // How much of a section is really backed by the file. A virtual size of 0x234 with 0x400 raw
  // bytes gives 0x234, leaving out the alignment filler; 0x1800 with 0x1000 raw gives 0x1000, as
  // the rest exists only in memory. A virtual size of 0 means the raw size counts.
  static std::uint64_t InFile(const PeSection& section) {
    return std::min(section.virtualSize == 0 ? section.rawSize : section.virtualSize,
                    section.rawSize);
  }

  // The resource tree's bytes in the file: from its start to the end of the
  // tree or of the section's bytes in the file, whichever comes first. The
  // tree lies in one section, as linkers place it.
  Bytes FindTree() const {
    for (const PeSection& section : sections_) {
      const std::uint64_t start = section.virtualAddress;
      const std::uint64_t inFile = InFile(section);
      if (resourceRva_ >= start && resourceRva_ < start + inFile) {
        const std::uint64_t size =
            std::min<std::uint64_t>(resourceSize_, start + inFile - resourceRva_);
        return Slice(file_, section.rawOffset + (resourceRva_ - start), size, "resource directory");
      }
    }
    Fail("resource directory lies outside the file");
  }

  Bytes file_;
  std::vector<PeSection> sections_;
  std::uint32_t exportRva_ = 0;
  std::uint32_t exportSize_ = 0;
  std::uint32_t resourceRva_ = 0;
  std::uint32_t resourceSize_ = 0;
  Bytes tree_;
};

// Marks two different things: in an entry's first word a name instead of a number, in its second a
// subdirectory instead of data. It must be masked off before the rest is used as an offset.
constexpr std::uint32_t kHighBit = 0x80000000u;

struct DirectoryEntry {
  std::uint32_t name;    // an identifier, or kHighBit | offset of a name
  std::uint32_t target;  // kHighBit | offset of a subdirectory, or of a data entry
};

// Reads one level of the tree; FromPe calls it for types, then identifiers, then languages. The
// header holds separate counts of named and numbered entries, and the two groups follow it as one
// list. Each count has 16 bits, so their sum times 8 fits in 32 bits.
std::vector<DirectoryEntry> Entries(const PeImage& image, std::uint32_t offset) {
  const Bytes header = image.Resource(offset, 16, "resource directory");
  const std::uint32_t count = std::uint32_t{Read16(header, 12, "resource directory")} +
                              Read16(header, 14, "resource directory");
  const Bytes list = image.Resource(offset + 16, 8 * count, "resource directory entries");
  std::vector<DirectoryEntry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    entries.push_back({Read32(list, 8 * i, "resource directory entry"),
                       Read32(list, 8 * i + 4, "resource directory entry")});
  }
  return entries;
}

// True when the entry is named (not numbered) by exactly `wanted`. Every
// name must lie inside the tree, but only one of the wanted length is
// compared: the entries of a root may all name one long name.
bool EntryNamed(const PeImage& image, const DirectoryEntry& entry, std::string_view wanted) {
  // A numbered entry holds an identifier here, which must not be followed as an offset.
  if ((entry.name & kHighBit) == 0) return false;
  const std::uint32_t offset = entry.name & ~kHighBit;
  const std::uint16_t length =
      Read16(image.Resource(offset, 2, "resource name"), 0, "resource name");
  const Bytes text = image.Resource(offset + 2, 2u * length, "resource name");
  if (length != wanted.size()) return false;
  for (std::uint16_t i = 0; i < length; ++i) {
    // Names are stored in 16-bit units, so each character is widened before comparing. Going
    // through unsigned char keeps one above 0x7F from turning negative. Upper and lower case are
    // different.
    if (Read16(text, 2u * i, "resource name") != static_cast<unsigned char>(wanted[i]))
      return false;
  }
  return true;
}

// Gives the offset with the mark removed, ready for Entries. An entry that leads to data is
// refused, since its 16 bytes would otherwise be read as a directory header.
std::uint32_t Subdirectory(const DirectoryEntry& entry, std::string_view what) {
  if ((entry.target & kHighBit) == 0) Fail(std::string(what) + " is not a resource directory");
  return entry.target & ~kHighBit;
}

std::vector<std::uint8_t> FromPe(Bytes file) {
  const PeImage image(file);
  if (!image.HasResources()) Fail("no property list: the library has no resources");
  const std::string where = std::string("resource ") + DUSKARA_PROPERTY_LIST_TYPE + " " +
                            std::to_string(kPropertyListResourceId);
  std::optional<std::uint32_t> names;
  // The loop does not stop at a match, so each type's name is checked to lie in the tree, and if
  // two entries match, the later one counts.
  for (const DirectoryEntry& type : Entries(image, 0)) {
    if (EntryNamed(image, type, DUSKARA_PROPERTY_LIST_TYPE)) {
      names = Subdirectory(type, "resource type");
    }
  }
  if (!names)
    Fail(std::string("no property list: the library has no ") + DUSKARA_PROPERTY_LIST_TYPE +
         " resource");
  std::optional<std::uint32_t> languages;
  for (const DirectoryEntry& id : Entries(image, *names)) {
    if (id.name == kPropertyListResourceId) languages = Subdirectory(id, where);
  }
  if (!languages) Fail("no property list: the library has no " + where);
  for (const DirectoryEntry& language : Entries(image, *languages)) {
    if (language.name != kPropertyListLanguage) continue;
    if ((language.target & kHighBit) != 0) Fail(where + " is a directory, not data");
    const Bytes data = image.Resource(language.target, 16, "resource data entry");
    // The data entry holds an address within the loaded image, not an offset from the tree's start
    // like the other links. That is why this look-up goes through At and not Resource.
    const Bytes content = image.At(Read32(data, 0, "resource data entry"),
                                   Read32(data, 4, "resource data entry"), where);
    return {content.begin(), content.end()};
  }
  Fail("no property list: " + where + " has no language " + std::to_string(kPropertyListLanguage));
}

// --- PE: the export table ------------------------------------------------

// More addresses or names than any effect library has: a reader that
// walks the section table for each of them stops here.
constexpr std::uint32_t kMaxExports = 1024;
// Export names are read no further than this.
constexpr std::uint64_t kMaxExportName = 4096;

// Joins the three export tables into one record per name, plus one with an empty name for each
// unnamed export. Records come in order of ordinal.
std::vector<PeExport> ExportsOf(const PeImage& image) {
  if (!image.HasExports()) return {};
  const Bytes table = image.At(image.exportRva(), 40, "export directory");
  const std::uint32_t base = Read32(table, 16, "export directory");
  const std::uint32_t addressCount = Read32(table, 20, "export directory");
  const std::uint32_t nameCount = Read32(table, 24, "export directory");
  // Checked before the counts are multiplied and before memory is set aside for them, so the
  // products below stay small.
  if (addressCount > kMaxExports || nameCount > kMaxExports) {
    Fail("export table holds " + std::to_string(addressCount) + " addresses and " +
         std::to_string(nameCount) + " names, more than " + std::to_string(kMaxExports));
  }
  const Bytes addresses =
      image.At(Read32(table, 28, "export directory"), 4u * addressCount, "export address table");
  const Bytes namePointers =
      image.At(Read32(table, 32, "export directory"), 4u * nameCount, "export name table");
  const Bytes nameIndices =
      image.At(Read32(table, 36, "export directory"), 2u * nameCount, "export ordinal table");

  // One list for each address, because several names may lead to the same one.
  std::vector<std::vector<std::string>> names(addressCount);
  for (std::uint32_t i = 0; i < nameCount; ++i) {
    // The stored number is an index into the address table, without the base. With base 5, an
    // index of 2 belongs to ordinal 7.
    const std::uint16_t index = Read16(nameIndices, 2u * i, "export ordinal table");
    if (index >= addressCount) {
      Fail("export name " + std::to_string(i) + " points at address " + std::to_string(index) +
           " of " + std::to_string(addressCount));
    }
    // The extra byte leaves room for the terminator, so a name of exactly kMaxExportName
    // characters is still accepted.
    const Bytes text = image.AtMost(Read32(namePointers, 4u * i, "export name table"),
                                    kMaxExportName + 1, "export name");
    const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
    if (end == text.end()) Fail("export name " + std::to_string(i) + " has no terminator");
    names[index].emplace_back(text.begin(), end);
  }
  std::vector<PeExport> exports;
  for (std::uint32_t i = 0; i < addressCount; ++i) {
    // An unnamed address of 0 is a gap in the ordinals, not an export.
    const std::uint32_t address = Read32(addresses, 4u * i, "export address table");
    // With base 1 and three addresses, where the first is named A and B, the second is an unnamed
    // 0 and the third is unnamed, the result is 1 A, 1 B and 3 with no name. The gap still uses up
    // ordinal 2.
    if (address == 0 && names[i].empty()) continue;
    const std::uint32_t ordinal = base + i;
    if (names[i].empty()) exports.push_back({ordinal, {}});
    for (std::string& name : names[i]) exports.push_back({ordinal, std::move(name)});
  }
  return exports;
}

// --- The list itself ------------------------------------------------------

enum class Encoding { kCode, kPascal, kZeroTerminated, kPair16, kNumber32, kNumber16 };

// One row of kFormat. The row's place in the table is the place the property must have in the
// list.
struct Expected {
  std::uint32_t key;
  Encoding encoding;
};

// The host's property-list format: the properties it reads, in order.
constexpr std::array<Expected, 13> kFormat = {{
    {DUSKARA_PROPERTY_KEY_KIND, Encoding::kCode},
    {DUSKARA_PROPERTY_KEY_NAME, Encoding::kPascal},
    {DUSKARA_PROPERTY_KEY_CATEGORY, Encoding::kPascal},
    {DUSKARA_PROPERTY_KEY_ENTRY_X64, Encoding::kZeroTerminated},
    {DUSKARA_PROPERTY_KEY_LIST_VERSION, Encoding::kPair16},
    {DUSKARA_PROPERTY_KEY_INTERFACE_VERSION, Encoding::kPair16},
    {DUSKARA_PROPERTY_KEY_VERSION, Encoding::kNumber32},
    {DUSKARA_PROPERTY_KEY_INFO_FLAGS, Encoding::kNumber16},
    {DUSKARA_PROPERTY_KEY_FLAGS, Encoding::kNumber32},
    {DUSKARA_PROPERTY_KEY_FLAGS2, Encoding::kNumber32},
    {DUSKARA_PROPERTY_KEY_MATCH_NAME, Encoding::kPascal},
    {DUSKARA_PROPERTY_KEY_RESERVED, Encoding::kNumber32},
    {DUSKARA_PROPERTY_KEY_SUPPORT_URL, Encoding::kPascal},
}};

// Two bytes reserved, four of version and four of count. Properties therefore start at offset 10,
// so rounding to 4 applies to data lengths and not to offsets in the list.
constexpr std::size_t kListHeaderSize = 10;
// Four numbers of four bytes: vendor, key, identifier and length.
constexpr std::size_t kPropertyHeaderSize = 16;
// Gives 0 for 0, 8 for 5 and 8 for 8.
constexpr std::size_t RoundUp4(std::size_t n) { return (n + 3) / 4 * 4; }

// Unlike Read, this does not check the range: the caller must have made sure that at + size lies
// inside. The result has room for four bytes at most.
std::uint32_t Le(Bytes bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t{bytes[at + i]} << (8 * i);
  return value;
}

// True for no bytes at all, so a property without padding passes.
bool AllZero(Bytes bytes) {
  for (const std::uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

// Checks one property's data by its encoding; gives the string it holds.
std::string CheckData(const Expected& expected, Bytes data, const std::string& name) {
  const std::size_t length = data.size();
  const auto fail = [&](const std::string& what) { Fail(name + ": " + what); };
  const auto fixed = [&](std::size_t wanted) {
    if (length != wanted) {
      fail("length " + std::to_string(length) + " is not " + std::to_string(wanted));
    }
  };
  switch (expected.encoding) {
    case Encoding::kCode:
    case Encoding::kPair16:
    case Encoding::kNumber32:
      fixed(4);
      return {};
    case Encoding::kNumber16:
      fixed(2);
      return {};
    case Encoding::kPascal:
    case Encoding::kZeroTerminated:
      break;
  }
  // A length of 0 gets past this test, but is refused below for both kinds: it has no room for a
  // length byte, nor for a terminator.
  if (length % 4 != 0) fail("length " + std::to_string(length) + " is not a multiple of 4");
  std::size_t characters = 0;
  std::size_t first = 0;  // of the characters
  if (expected.encoding == Encoding::kPascal) {
    if (length == 0) fail("length 0 leaves no room for the length byte");
    characters = data[0];
    first = 1;
    // The length byte can claim up to 255 characters whatever the data's real size, so it is
    // compared before anything is read by it.
    if (1 + characters > length) {
      fail("a string of " + std::to_string(characters) + " characters does not fit in length " +
           std::to_string(length));
    }
  } else {
    while (characters < length && data[characters] != 0) ++characters;
    if (characters == length) fail("no terminator within length " + std::to_string(length));
  }
  // Padding is what a string needs and no more.
  const std::size_t needed = RoundUp4(first + characters + (first == 0 ? 1 : 0));
  if (length != needed) {
    fail("length " + std::to_string(length) + " is not the " + std::to_string(needed) +
         " bytes its " + std::to_string(characters) + " characters take");
  }
  // For a zero-terminated string this range begins with the terminator itself.
  if (!AllZero(data.subspan(first + characters))) fail("padding is not zero");
  return std::string(reinterpret_cast<const char*>(data.data() + first), characters);
}

}  // namespace

// Writes a code as its four characters, highest byte first: 0x41424344 gives ABCD. One unprintable
// byte turns the whole code into hex, dropping the characters gathered so far, so 2 gives
// 0x00000002.
std::string CodeText(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>(code >> shift);
    if (c < 0x20 || c > 0x7E) {
      // Room for 0x, eight digits and the terminator.
      char hex[11];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
      return hex;
    }
    text += static_cast<char>(c);
  }
  return text;
}

// Looks at the first two bytes only. The PE signature further in is checked when a PeImage is
// made.
bool IsPeFile(std::span<const std::uint8_t> file) {
  return file.size() >= 2 && file[0] == 'M' && file[1] == 'Z';
}

std::vector<PeExport> FindPeExports(std::span<const std::uint8_t> file) {
  if (!IsPeFile(file)) Fail("not a PE file");
  // The PeImage lasts until the end of this statement, which is enough because the records own
  // their strings.
  return ExportsOf(PeImage(file));
}

std::vector<std::uint8_t> FindPropertyListBytes(std::span<const std::uint8_t> file) {
  if (file.size() >= 4 && file[0] == 0x7F && file[1] == 'E' && file[2] == 'L' && file[3] == 'F') {
    return FromElf(file);
  }
  if (IsPeFile(file)) return FromPe(file);
  Fail("not a library: neither a PE nor an ELF file");
}

// Accepts exactly one layout: the properties of kFormat, each once, in that order, with nothing
// between or after them. The first departure throws, and the message gives the property's place
// counted from 1.
PropertyList ParsePropertyList(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kListHeaderSize) {
    Fail("the list has " + std::to_string(bytes.size()) + " bytes, fewer than its " +
         std::to_string(kListHeaderSize) + "-byte header");
  }
  if (const auto reserved = Le(bytes, 0, 2); reserved != 1) {
    Fail("reserved field is " + std::to_string(reserved) + ", not 1");
  }
  if (const auto version = Le(bytes, 2, 4); version != 0) {
    Fail("list version is " + std::to_string(version) + ", not 0");
  }
  // With the count fixed, the loop can run over kFormat itself, and a missing or additional
  // property is refused here already.
  if (const auto count = Le(bytes, 6, 4); count != kFormat.size()) {
    Fail("property count is " + std::to_string(count) + ", not " + std::to_string(kFormat.size()));
  }

  PropertyList list;
  std::size_t at = kListHeaderSize;
  for (std::size_t i = 0; i < kFormat.size(); ++i) {
    const Expected& expected = kFormat[i];
    std::string name = "property " + std::to_string(i + 1);
    // Cannot go below zero: `at` starts at the checked header size and moves on only over bytes
    // already found to be present.
    const std::size_t left = bytes.size() - at;
    if (left < kPropertyHeaderSize) {
      Fail(name + ": the list ends after " + std::to_string(left) + " of its " +
           std::to_string(kPropertyHeaderSize) + " header bytes");
    }
    PropertyEntry entry;
    entry.offset = at;
    entry.vendor = Le(bytes, at, 4);
    entry.key = Le(bytes, at + 4, 4);
    entry.identifier = Le(bytes, at + 8, 4);
    entry.length = Le(bytes, at + 12, 4);
    // The key is compared before the other fields because it decides how the data is read. Only
    // once it matches does the name used in messages gain the key's text.
    if (entry.key != expected.key) {
      Fail(name + ": key " + CodeText(entry.key) + " where " + CodeText(expected.key) + " belongs");
    }
    name += " (" + CodeText(expected.key) + ")";
    if (entry.vendor != DUSKARA_PROPERTY_VENDOR) {
      Fail(name + ": vendor code " + CodeText(entry.vendor) + " is not " +
           CodeText(DUSKARA_PROPERTY_VENDOR));
    }
    if (entry.identifier != 0) {
      Fail(name + ": identifier " + std::to_string(entry.identifier) + " is not 0");
    }
    const std::size_t dataAt = at + kPropertyHeaderSize;
    const std::size_t dataLeft = bytes.size() - dataAt;
    // Must come before subspan, which does not check its range.
    if (entry.length > dataLeft) {
      Fail(name + ": length " + std::to_string(entry.length) + " runs past the end of the list (" +
           std::to_string(dataLeft) + " bytes left)");
    }
    const Bytes data = bytes.subspan(dataAt, entry.length);
    const std::string text = CheckData(expected, data, name);
    // Padding outside the length, up to the next multiple of 4.
    const std::size_t padding = RoundUp4(entry.length) - entry.length;
    if (padding > dataLeft - entry.length) {
      Fail(name + ": the list ends inside the padding after the data");
    }
    if (!AllZero(bytes.subspan(dataAt + entry.length, padding))) {
      Fail(name + ": padding after the data is not zero");
    }
    entry.data.assign(data.begin(), data.end());
    // The 16-bit property takes 16 + 2 + 2 = 20 bytes, and the next header starts right after
    // them.
    entry.storedSize = kPropertyHeaderSize + entry.length + padding;
    at += entry.storedSize;

    const std::uint32_t number = data.size() >= 4 ? Le(data, 0, 4) : 0;
    // CheckData lets no data shorter than 2 bytes through, so the low half can always be read. The
    // high half and the full number need 4 bytes and are 0 for the 16-bit property. In a version
    // pair the major number comes first: 02 00 01 00 is 2.1.
    const auto low = static_cast<std::uint16_t>(Le(data, 0, 2));
    const auto high = static_cast<std::uint16_t>(data.size() >= 4 ? Le(data, 2, 2) : 0);
    switch (expected.key) {
      case DUSKARA_PROPERTY_KEY_KIND:
        list.kind = number;
        if (number != DUSKARA_PROPERTY_KIND_EFFECT) {
          Fail(name + ": kind " + CodeText(number) + " is not an effect (" +
               CodeText(DUSKARA_PROPERTY_KIND_EFFECT) + ")");
        }
        break;
      case DUSKARA_PROPERTY_KEY_NAME:
        list.effectName = text;
        if (text.empty()) Fail(name + ": the effect name is empty");
        break;
      case DUSKARA_PROPERTY_KEY_CATEGORY:
        // May be empty, as may the support URL; the effect name and the match name may not.
        list.categoryKey = text;
        break;
      case DUSKARA_PROPERTY_KEY_ENTRY_X64:
        list.entryPointName = text;
        // The one command entry this host knows how to call.
        if (text != kCommandEntryName) {
          Fail(name + ": entry point \"" + text + "\" is not " + kCommandEntryName);
        }
        break;
      case DUSKARA_PROPERTY_KEY_LIST_VERSION:
        list.listVersionMajor = low;
        list.listVersionMinor = high;
        // Any minor number is accepted, since only the major one is compared.
        if (low != 2) {
          Fail(name + ": property-list version " + std::to_string(low) + "." +
               std::to_string(high) + " is not 2.x");
        }
        break;
      case DUSKARA_PROPERTY_KEY_INTERFACE_VERSION:
        list.interfaceMajor = low;
        list.interfaceMinor = high;
        // The major number must be equal and the minor one no higher than the host's. A host at
        // 5.3 would take 5.0 to 5.3, but neither 5.4 nor 4.3.
        if (low != kHostInterfaceMajor || high > kHostInterfaceMinor) {
          Fail(name + ": effect interface " + std::to_string(low) + "." + std::to_string(high) +
               " is not supported by this host (" + std::to_string(kHostInterfaceMajor) + "." +
               std::to_string(kHostInterfaceMinor) + ")");
        }
        break;
      case DUSKARA_PROPERTY_KEY_VERSION:
        // Stored as read, like the flags and the reserved number: no value is refused here, so
        // judging them is up to the caller.
        list.versionWord = number;
        break;
      case DUSKARA_PROPERTY_KEY_INFO_FLAGS:
        list.infoFlags = low;
        break;
      case DUSKARA_PROPERTY_KEY_FLAGS:
        list.flags = number;
        break;
      case DUSKARA_PROPERTY_KEY_FLAGS2:
        list.flags2 = number;
        break;
      case DUSKARA_PROPERTY_KEY_MATCH_NAME:
        list.matchName = text;
        if (text.empty()) Fail(name + ": the match name is empty");
        break;
      case DUSKARA_PROPERTY_KEY_RESERVED:
        list.reservedInfo = number;
        break;
      case DUSKARA_PROPERTY_KEY_SUPPORT_URL:
        list.supportUrl = text;
        break;
    }
    list.entries.push_back(std::move(entry));
  }
  // The count alone would not reveal bytes left over after the last property.
  if (at != bytes.size()) {
    Fail(std::to_string(bytes.size() - at) + " bytes follow the last property");
  }
  list.size = at;
  return list;
}

// Loads the whole file, because the finders jump back and forth by offset. Binary mode matters: on
// Windows, text mode would change line endings and so shift the offsets.
std::vector<std::uint8_t> ReadLibraryFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot open " + path);
  // The extra parentheses round the first argument keep this from being read as the declaration of
  // a function.
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  if (in.bad()) Fail("cannot read " + path);
  return file;
}

PropertyList ReadPropertyList(const std::string& path) {
  // The file's bytes and the list's bytes are temporaries that last until the end of this
  // statement. The parsed list keeps copies, so nothing in it refers to them.
  return ParsePropertyList(FindPropertyListBytes(ReadLibraryFile(path)));
}

}  // namespace duskara::hostsim
