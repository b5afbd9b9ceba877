// The host's parsing of an effect library's property list, the bytes that
// hostsim/LibraryFile.h finds in the file.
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
#include <string>
#include <vector>

#include "hostsim/ByteReader.h"

namespace duskara::hostsim {

// The effect interface this host implements; effects may follow this one or
// an earlier minor version.
inline constexpr std::int16_t kHostInterfaceMajor = 13;
inline constexpr std::int16_t kHostInterfaceMinor = 28;

// The functions the host calls in an effect library, by name: the command
// entry, which the property list must name, and the registration entry.
inline constexpr char kCommandEntryName[] = "MainEntry";
inline constexpr char kRegistrationEntryName[] = "PluginDataEntryFunction2";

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

// Parses and validates a property list. Throws PropertyListError.
PropertyList ParsePropertyList(std::span<const std::uint8_t> bytes);

// A four-character code as its characters, or in hexadecimal when they are
// not printable.
std::string CodeText(std::uint32_t code);

}  // namespace duskara::hostsim
