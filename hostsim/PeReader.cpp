#include "hostsim/PeReader.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/Registration.h"
#include "hostsim/ByteReader.h"

namespace duskara::hostsim {
namespace {

using Bytes = std::span<const std::uint8_t>;

// --- The file: its headers and sections ------------------------------------

struct PeSection {
  std::uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

class PeImage {
 public:
  explicit PeImage(Bytes file) : file_(file) {
    const std::uint32_t peOffset = Read32(file, 0x3C, "DOS header");
    if (Read32(file, peOffset, "PE signature") != 0x00004550) Refuse("PE signature is missing");
    const std::size_t coff = peOffset + 4;
    const std::uint16_t sectionCount = Read16(file, coff + 2, "COFF header");
    const std::uint16_t optionalSize = Read16(file, coff + 16, "COFF header");
    const std::size_t optional = coff + 20;
    const std::uint16_t magic = Read16(file, optional, "optional header");
    std::size_t directories = 0;
    std::size_t directoryCountAt = 0;
    if (magic == 0x20B) {  // PE32+
      directoryCountAt = optional + 108;
      directories = optional + 112;
    } else if (magic == 0x10B) {  // PE32
      directoryCountAt = optional + 92;
      directories = optional + 96;
    } else {
      Refuse("PE optional header has an unknown kind");
    }
    constexpr std::uint32_t kExportDirectory = 0;
    constexpr std::uint32_t kResourceDirectory = 2;
    const std::uint32_t directoryCount = Read32(file, directoryCountAt, "optional header");
    // A directory the header has no room for is one the file does not have.
    const auto present = [&](std::uint32_t directory) {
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

    const std::size_t table = optional + optionalSize;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
      const std::size_t at = table + 40u * i;
      sections_.push_back(
          {Read32(file, at + 12, "section header"), Read32(file, at + 8, "section header"),
           Read32(file, at + 16, "section header"), Read32(file, at + 20, "section header")});
    }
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
      if (rva >= start && rva + size <= start + inFile) {
        return Slice(file_, section.rawOffset + (rva - start), size, what);
      }
    }
    Refuse(std::string(what) + " lies outside the file");
  }

  // The file bytes from a virtual address to the end of its section's bytes
  // in the file, at most `size` of them.
  Bytes AtMost(std::uint64_t rva, std::uint64_t size, std::string_view what) const {
    for (const PeSection& section : sections_) {
      const std::uint64_t start = section.virtualAddress;
      const std::uint64_t inFile = InFile(section);
      if (rva >= start && rva < start + inFile) {
        return Slice(file_, section.rawOffset + (rva - start), std::min(size, start + inFile - rva),
                     what);
      }
    }
    Refuse(std::string(what) + " lies outside the file");
  }

  // A part of the resource tree, by its offset from the tree's start. The
  // tree was found once, so a look-up costs the same however many sections
  // and entries the file has.
  Bytes Resource(std::uint32_t offset, std::uint32_t size, std::string_view what) const {
    if (offset > resourceSize_ || resourceSize_ - offset < size) {
      Refuse(std::string(what) + " lies outside the resource directory");
    }
    if (offset > tree_.size() || tree_.size() - offset < size) {
      Refuse(std::string(what) + " lies outside the file");
    }
    return tree_.subspan(offset, size);
  }

 private:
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
    Refuse("resource directory lies outside the file");
  }

  Bytes file_;
  std::vector<PeSection> sections_;
  std::uint32_t exportRva_ = 0;
  std::uint32_t exportSize_ = 0;
  std::uint32_t resourceRva_ = 0;
  std::uint32_t resourceSize_ = 0;
  Bytes tree_;
};

// --- The resource directory: the property list ------------------------------

constexpr std::uint32_t kHighBit = 0x80000000u;

struct DirectoryEntry {
  std::uint32_t name;    // an identifier, or kHighBit | offset of a name
  std::uint32_t target;  // kHighBit | offset of a subdirectory, or of a data entry
};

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
  if ((entry.name & kHighBit) == 0) return false;
  const std::uint32_t offset = entry.name & ~kHighBit;
  const std::uint16_t length =
      Read16(image.Resource(offset, 2, "resource name"), 0, "resource name");
  const Bytes text = image.Resource(offset + 2, 2u * length, "resource name");
  if (length != wanted.size()) return false;
  for (std::uint16_t i = 0; i < length; ++i) {
    if (Read16(text, 2u * i, "resource name") != static_cast<unsigned char>(wanted[i]))
      return false;
  }
  return true;
}

std::uint32_t Subdirectory(const DirectoryEntry& entry, std::string_view what) {
  if ((entry.target & kHighBit) == 0) Refuse(std::string(what) + " is not a resource directory");
  return entry.target & ~kHighBit;
}

std::vector<std::uint8_t> PropertyListOf(const PeImage& image) {
  if (!image.HasResources()) Refuse("no property list: the library has no resources");
  const std::string where = std::string("resource ") + DUSKARA_PROPERTY_LIST_TYPE + " " +
                            std::to_string(kPropertyListResourceId);
  std::optional<std::uint32_t> names;
  for (const DirectoryEntry& type : Entries(image, 0)) {
    if (EntryNamed(image, type, DUSKARA_PROPERTY_LIST_TYPE)) {
      names = Subdirectory(type, "resource type");
    }
  }
  if (!names)
    Refuse(std::string("no property list: the library has no ") + DUSKARA_PROPERTY_LIST_TYPE +
           " resource");
  std::optional<std::uint32_t> languages;
  for (const DirectoryEntry& id : Entries(image, *names)) {
    if (id.name == kPropertyListResourceId) languages = Subdirectory(id, where);
  }
  if (!languages) Refuse("no property list: the library has no " + where);
  for (const DirectoryEntry& language : Entries(image, *languages)) {
    if (language.name != kPropertyListLanguage) continue;
    if ((language.target & kHighBit) != 0) Refuse(where + " is a directory, not data");
    const Bytes data = image.Resource(language.target, 16, "resource data entry");
    const Bytes content = image.At(Read32(data, 0, "resource data entry"),
                                   Read32(data, 4, "resource data entry"), where);
    return {content.begin(), content.end()};
  }
  Refuse("no property list: " + where + " has no language " +
         std::to_string(kPropertyListLanguage));
}

// --- The export table -------------------------------------------------------

// More addresses or names than any effect library has: a reader that
// walks the section table for each of them stops here.
constexpr std::uint32_t kMaxExports = 1024;
// Export names are read no further than this.
constexpr std::uint64_t kMaxExportName = 4096;

std::vector<PeExport> ExportsOf(const PeImage& image) {
  if (!image.HasExports()) return {};
  const Bytes table = image.At(image.exportRva(), 40, "export directory");
  const std::uint32_t base = Read32(table, 16, "export directory");
  const std::uint32_t addressCount = Read32(table, 20, "export directory");
  const std::uint32_t nameCount = Read32(table, 24, "export directory");
  if (addressCount > kMaxExports || nameCount > kMaxExports) {
    Refuse("export table holds " + std::to_string(addressCount) + " addresses and " +
           std::to_string(nameCount) + " names, more than " + std::to_string(kMaxExports));
  }
  const Bytes addresses =
      image.At(Read32(table, 28, "export directory"), 4u * addressCount, "export address table");
  const Bytes namePointers =
      image.At(Read32(table, 32, "export directory"), 4u * nameCount, "export name table");
  const Bytes nameIndices =
      image.At(Read32(table, 36, "export directory"), 2u * nameCount, "export ordinal table");

  std::vector<std::vector<std::string>> names(addressCount);
  for (std::uint32_t i = 0; i < nameCount; ++i) {
    const std::uint16_t index = Read16(nameIndices, 2u * i, "export ordinal table");
    if (index >= addressCount) {
      Refuse("export name " + std::to_string(i) + " points at address " + std::to_string(index) +
             " of " + std::to_string(addressCount));
    }
    const Bytes text = image.AtMost(Read32(namePointers, 4u * i, "export name table"),
                                    kMaxExportName + 1, "export name");
    const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
    if (end == text.end()) Refuse("export name " + std::to_string(i) + " has no terminator");
    names[index].emplace_back(text.begin(), end);
  }
  std::vector<PeExport> exports;
  for (std::uint32_t i = 0; i < addressCount; ++i) {
    // An unnamed address of 0 is a gap in the ordinals, not an export.
    const std::uint32_t address = Read32(addresses, 4u * i, "export address table");
    if (address == 0 && names[i].empty()) continue;
    const std::uint32_t ordinal = base + i;
    if (names[i].empty()) exports.push_back({ordinal, {}});
    for (std::string& name : names[i]) exports.push_back({ordinal, std::move(name)});
  }
  return exports;
}

}  // namespace

bool IsPeFile(Bytes file) { return file.size() >= 2 && file[0] == 'M' && file[1] == 'Z'; }

std::vector<PeExport> FindPeExports(Bytes file) {
  if (!IsPeFile(file)) Refuse("not a PE file");
  return ExportsOf(PeImage(file));
}

std::vector<std::uint8_t> PePropertyListBytes(Bytes file) { return PropertyListOf(PeImage(file)); }

}  // namespace duskara::hostsim
