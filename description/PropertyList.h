// The property list the host reads before it runs any of the library's
// code, built at compile time from the effect's constants (EffectInfo.h),
// so it cannot drift from registration, Startup and Describe.
//
// Layout, all numbers little-endian: reserved 16-bit 1, list version 32-bit
// 0, property count 32-bit 13, then the properties without gaps. Each
// property: vendor code, key, identifier 0 (32-bit), length of its data
// (32-bit), the data, zero padding to the next multiple of 4. Codes are
// stored as numbers whose most significant byte is the first character, so
// the file holds their characters reversed. Strings count their padding in
// their length; a 16-bit number has length 2 and two padding bytes after it.
//
// The same bytes go into the Windows resource (written by
// PropertyListFile.cpp at build time) and into the ELF section
// (PropertyList.cpp); host/Registration.h names both places.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "description/EffectInfo.h"
#include "host/Registration.h"

namespace duskara::properties {

enum class Encoding {
  kCode,            // a four-character code, length 4
  kPascal,          // length byte, characters, zero padding; length counts the padding
  kZeroTerminated,  // characters, terminator, zero padding; length counts both
  kPair16,          // two 16-bit numbers, major first, length 4
  kNumber32,        // length 4
  kNumber16,        // length 2, then 2 padding bytes outside the length
};

struct Property {
  std::uint32_t key;
  Encoding encoding;
  std::string_view text;     // strings
  std::uint32_t number = 0;  // codes and numbers; a pair's major
  std::uint32_t minor = 0;   // a pair's minor
};

// The 13 properties in the order the host reads them.
inline constexpr std::array<Property, 13> kProperties = {{
    {DUSKARA_PROPERTY_KEY_KIND, Encoding::kCode, {}, info::kKind},
    {DUSKARA_PROPERTY_KEY_NAME, Encoding::kPascal, info::kEffectName},
    {DUSKARA_PROPERTY_KEY_CATEGORY, Encoding::kPascal, info::kCategoryKey},
    {DUSKARA_PROPERTY_KEY_ENTRY_X64, Encoding::kZeroTerminated, info::kEntryPointName},
    {DUSKARA_PROPERTY_KEY_LIST_VERSION,
     Encoding::kPair16,
     {},
     static_cast<std::uint32_t>(info::kPropertyListMajor),
     static_cast<std::uint32_t>(info::kPropertyListMinor)},
    {DUSKARA_PROPERTY_KEY_INTERFACE_VERSION,
     Encoding::kPair16,
     {},
     static_cast<std::uint32_t>(info::kInterfaceMajor),
     static_cast<std::uint32_t>(info::kInterfaceMinor)},
    {DUSKARA_PROPERTY_KEY_VERSION, Encoding::kNumber32, {}, info::kVersionWord},
    {DUSKARA_PROPERTY_KEY_INFO_FLAGS,
     Encoding::kNumber16,
     {},
     static_cast<std::uint32_t>(info::kEffectInfoFlags)},
    {DUSKARA_PROPERTY_KEY_FLAGS, Encoding::kNumber32, {}, info::kFlags},
    {DUSKARA_PROPERTY_KEY_FLAGS2, Encoding::kNumber32, {}, info::kFlags2},
    {DUSKARA_PROPERTY_KEY_MATCH_NAME, Encoding::kPascal, info::kMatchName},
    {DUSKARA_PROPERTY_KEY_RESERVED, Encoding::kNumber32, {}, info::kPropertyReservedInfo},
    {DUSKARA_PROPERTY_KEY_SUPPORT_URL, Encoding::kPascal, info::kSupportUrl},
}};

inline constexpr std::size_t kListHeaderSize = 2 + 4 + 4;
inline constexpr std::size_t kPropertyHeaderSize = 4 + 4 + 4 + 4;

constexpr std::size_t RoundUp4(std::size_t n) { return (n + 3) / 4 * 4; }

// The value of the property's length field.
constexpr std::size_t DataLength(const Property& property) {
  switch (property.encoding) {
    case Encoding::kPascal:
      return RoundUp4(1 + property.text.size());
    case Encoding::kZeroTerminated:
      return RoundUp4(property.text.size() + 1);
    case Encoding::kNumber16:
      return 2;
    case Encoding::kCode:
    case Encoding::kPair16:
    case Encoding::kNumber32:
      break;
  }
  return 4;
}

// The bytes the property takes in the list, padding included.
constexpr std::size_t StoredSize(const Property& property) {
  return kPropertyHeaderSize + RoundUp4(DataLength(property));
}

constexpr bool Fits(const Property& property) {
  switch (property.encoding) {
    case Encoding::kPascal:
      return property.text.size() <= 255;  // its length is one byte
    case Encoding::kZeroTerminated:
      return property.text.find('\0') == std::string_view::npos;
    case Encoding::kPair16:
      return property.number <= 0xFFFF && property.minor <= 0xFFFF;
    case Encoding::kNumber16:
      return property.number <= 0xFFFF;
    case Encoding::kCode:
    case Encoding::kNumber32:
      break;
  }
  return true;
}

constexpr std::size_t ListSize() {
  std::size_t size = kListHeaderSize;
  for (const Property& property : kProperties) size += StoredSize(property);
  return size;
}

inline constexpr std::size_t kPropertyListSize = ListSize();
using PropertyListBytes = std::array<std::uint8_t, kPropertyListSize>;

constexpr PropertyListBytes BuildPropertyList() {
  PropertyListBytes bytes{};  // every byte not written is padding, zero
  std::size_t at = 0;
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at++] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(1, 2);  // reserved
  put(0, 4);  // list version
  put(static_cast<std::uint32_t>(kProperties.size()), 4);
  for (const Property& property : kProperties) {
    const std::size_t end = at + StoredSize(property);
    put(DUSKARA_PROPERTY_VENDOR, 4);
    put(property.key, 4);
    put(0, 4);  // identifier
    put(static_cast<std::uint32_t>(DataLength(property)), 4);
    switch (property.encoding) {
      case Encoding::kPascal:
        put(static_cast<std::uint32_t>(property.text.size()), 1);
        [[fallthrough]];
      case Encoding::kZeroTerminated:
        for (const char c : property.text) put(static_cast<std::uint8_t>(c), 1);
        break;
      case Encoding::kPair16:
        put(property.number, 2);
        put(property.minor, 2);
        break;
      case Encoding::kNumber16:
        put(property.number, 2);
        break;
      case Encoding::kCode:
      case Encoding::kNumber32:
        put(property.number, 4);
        break;
    }
    at = end;
  }
  return bytes;
}

inline constexpr PropertyListBytes kPropertyList = BuildPropertyList();

static_assert([] {
  for (const Property& property : kProperties) {
    if (!Fits(property)) return false;
  }
  return true;
}());

}  // namespace duskara::properties
