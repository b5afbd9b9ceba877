// The host's reading of an effect library's property list, from the file
// and before any of the library's code runs; and of a Windows library's
// export table, which a system that cannot load the library can still show.
//
// Where the list stands (names in host/Registration.h):
// - PE (Windows DLL): the resource of type "OVPL", identifier 16000,
//   language 1033, found through the file's resource directory;
// - ELF: the whole content of the section "ovpl_16000", found through the
//   file's section headers by name.
// Either format is read on every platform, so a test may hand the reader
// any library file.
//
// Validation is strict: the 13 properties in their order, the host's vendor
// code in each, identifiers 0, the length and zero padding of every
// encoding, nothing after the last property's padding, the kind "eFKT", the
// entry point "MainEntry", a property-list version 2.x and an effect
// interface this host supports. The first fault found is reported by a
// message naming the property, e.g.
// "property 4 (8664): length 11 is not a multiple of 4".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace duskara::hostsim {

// The effect interface this host implements; effects may follow this one or
// an earlier minor version.
inline constexpr std::int16_t kHostInterfaceMajor = 13;
inline constexpr std::int16_t kHostInterfaceMinor = 28;

// The functions the host calls in an effect library, by name: the command
// entry, which the property list must name, and the registration entry.
inline constexpr char kCommandEntryName[] = "MainEntry";
inline constexpr char kRegistrationEntryName[] = "PluginDataEntryFunction2";

// A property list that is missing or malformed, or a library file damaged
// where the reader looks; the message says what is wrong.
class PropertyListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One property as the list holds it.
struct PropertyEntry {
  std::uint32_t vendor = 0;
  std::uint32_t key = 0;
  std::uint32_t identifier = 0;
  std::uint32_t length = 0;        // of the data, as stored
  std::size_t offset = 0;          // of the property's first byte in the list
  std::size_t storedSize = 0;      // header, data and padding
  std::vector<std::uint8_t> data;  // `length` bytes
};

// A valid property list and the values it names.
struct PropertyList {
  std::vector<PropertyEntry> entries;  // all 13, in order
  std::size_t size = 0;                // bytes, header included

  std::uint32_t kind = 0;
  std::string effectName;
  std::string categoryKey;
  std::string entryPointName;
  std::uint16_t listVersionMajor = 0;
  std::uint16_t listVersionMinor = 0;
  std::uint16_t interfaceMajor = 0;
  std::uint16_t interfaceMinor = 0;
  std::uint32_t versionWord = 0;
  std::uint16_t infoFlags = 0;
  std::uint32_t flags = 0;
  std::uint32_t flags2 = 0;
  std::string matchName;
  std::uint32_t reservedInfo = 0;
  std::string supportUrl;
};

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

// The property list's bytes in a library file's contents. Throws
// PropertyListError when the contents are neither PE nor ELF, are damaged
// where the reader looks, or hold no property list.
std::vector<std::uint8_t> FindPropertyListBytes(std::span<const std::uint8_t> file);

// Parses and validates a property list. Throws PropertyListError.
PropertyList ParsePropertyList(std::span<const std::uint8_t> bytes);

// The contents of the library file at `path`. Throws PropertyListError
// when it cannot be read.
std::vector<std::uint8_t> ReadLibraryFile(const std::string& path);

// Reads the library file at `path` and gives its valid property list. Runs
// nothing of the library. Throws PropertyListError.
PropertyList ReadPropertyList(const std::string& path);

// A four-character code as its characters, or in hexadecimal when they are
// not printable.
std::string CodeText(std::uint32_t code);

}  // namespace duskara::hostsim
