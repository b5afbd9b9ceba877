#include "hostsim/PropertyList.h"

#include <array>
#include <cstdio>
#include <utility>

#include "host/Registration.h"

namespace duskara::hostsim {
namespace {

using Bytes = std::span<const std::uint8_t>;

enum class Encoding { kCode, kPascal, kZeroTerminated, kPair16, kNumber32, kNumber16 };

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

constexpr std::size_t kListHeaderSize = 10;
constexpr std::size_t kPropertyHeaderSize = 16;
constexpr std::size_t RoundUp4(std::size_t n) { return (n + 3) / 4 * 4; }

bool AllZero(Bytes bytes) {
  for (const std::uint8_t b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

// The list's header: reserved 1, list version 0, and as many properties as
// the format has.
void CheckListHeader(Bytes bytes) {
  if (bytes.size() < kListHeaderSize) {
    Refuse("the list has " + std::to_string(bytes.size()) + " bytes, fewer than its " +
           std::to_string(kListHeaderSize) + "-byte header");
  }
  if (const auto reserved = Read16(bytes, 0, "list header"); reserved != 1) {
    Refuse("reserved field is " + std::to_string(reserved) + ", not 1");
  }
  if (const auto version = Read32(bytes, 2, "list header"); version != 0) {
    Refuse("list version is " + std::to_string(version) + ", not 0");
  }
  if (const auto count = Read32(bytes, 6, "list header"); count != kFormat.size()) {
    Refuse("property count is " + std::to_string(count) + ", not " +
           std::to_string(kFormat.size()));
  }
}

// The header of the property at `at`, called `position` ("property 4") in
// messages.
PropertyEntry ReadPropertyHeader(Bytes bytes, std::size_t at, const std::string& position) {
  const std::size_t left = bytes.size() - at;
  if (left < kPropertyHeaderSize) {
    Refuse(position + ": the list ends after " + std::to_string(left) + " of its " +
           std::to_string(kPropertyHeaderSize) + " header bytes");
  }
  PropertyEntry entry;
  entry.offset = at;
  entry.vendor = Read32(bytes, at, "property header");
  entry.key = Read32(bytes, at + 4, "property header");
  entry.identifier = Read32(bytes, at + 8, "property header");
  entry.length = Read32(bytes, at + 12, "property header");
  return entry;
}

// Checks the header against the property the format expects there; gives
// the name that messages about the property use from then on,
// "property 4 (8664)".
std::string CheckPropertyHeader(const PropertyEntry& entry, const Expected& expected,
                                const std::string& position) {
  if (entry.key != expected.key) {
    Refuse(position + ": key " + CodeText(entry.key) + " where " + CodeText(expected.key) +
           " belongs");
  }
  const std::string name = position + " (" + CodeText(expected.key) + ")";
  if (entry.vendor != DUSKARA_PROPERTY_VENDOR) {
    Refuse(name + ": vendor code " + CodeText(entry.vendor) + " is not " +
           CodeText(DUSKARA_PROPERTY_VENDOR));
  }
  if (entry.identifier != 0) {
    Refuse(name + ": identifier " + std::to_string(entry.identifier) + " is not 0");
  }
  return name;
}

// Checks one property's data by its encoding; gives the string it holds.
std::string CheckData(const Expected& expected, Bytes data, const std::string& name) {
  const std::size_t length = data.size();
  const auto fail = [&](const std::string& what) { Refuse(name + ": " + what); };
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
  if (length % 4 != 0) fail("length " + std::to_string(length) + " is not a multiple of 4");
  std::size_t characters = 0;
  std::size_t first = 0;  // of the characters
  if (expected.encoding == Encoding::kPascal) {
    if (length == 0) fail("length 0 leaves no room for the length byte");
    characters = data[0];
    first = 1;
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
  if (!AllZero(data.subspan(first + characters))) fail("padding is not zero");
  return std::string(reinterpret_cast<const char*>(data.data() + first), characters);
}

// The property's data, checked by its encoding, and the zero padding
// outside its length up to the next multiple of 4; fills in the entry's data
// and stored size. Gives the string the data holds.
std::string TakeData(Bytes bytes, const Expected& expected, const std::string& name,
                     PropertyEntry& entry) {
  const std::size_t dataAt = entry.offset + kPropertyHeaderSize;
  const std::size_t dataLeft = bytes.size() - dataAt;
  if (entry.length > dataLeft) {
    Refuse(name + ": length " + std::to_string(entry.length) + " runs past the end of the list (" +
           std::to_string(dataLeft) + " bytes left)");
  }
  const Bytes data = bytes.subspan(dataAt, entry.length);
  std::string text = CheckData(expected, data, name);
  const std::size_t padding = RoundUp4(entry.length) - entry.length;
  if (padding > dataLeft - entry.length) {
    Refuse(name + ": the list ends inside the padding after the data");
  }
  if (!AllZero(bytes.subspan(dataAt + entry.length, padding))) {
    Refuse(name + ": padding after the data is not zero");
  }
  entry.data.assign(data.begin(), data.end());
  entry.storedSize = kPropertyHeaderSize + entry.length + padding;
  return text;
}

// Takes the value of a property whose data is checked into the list.
void TakeValue(const PropertyEntry& entry, const std::string& text, PropertyList& list) {
  // The data's size is its encoding's: four bytes for a code, a number or a
  // pair, two for a 16-bit number.
  const Bytes data = entry.data;
  const auto number = [&] { return Read32(data, 0, "property data"); };
  const auto low = [&] { return Read16(data, 0, "property data"); };
  const auto high = [&] { return Read16(data, 2, "property data"); };
  switch (entry.key) {
    case DUSKARA_PROPERTY_KEY_KIND:
      list.kind = number();
      break;
    case DUSKARA_PROPERTY_KEY_NAME:
      list.effectName = text;
      break;
    case DUSKARA_PROPERTY_KEY_CATEGORY:
      list.categoryKey = text;
      break;
    case DUSKARA_PROPERTY_KEY_ENTRY_X64:
      list.entryPointName = text;
      break;
    case DUSKARA_PROPERTY_KEY_LIST_VERSION:
      list.listVersionMajor = low();
      list.listVersionMinor = high();
      break;
    case DUSKARA_PROPERTY_KEY_INTERFACE_VERSION:
      list.interfaceMajor = low();
      list.interfaceMinor = high();
      break;
    case DUSKARA_PROPERTY_KEY_VERSION:
      list.versionWord = number();
      break;
    case DUSKARA_PROPERTY_KEY_INFO_FLAGS:
      list.infoFlags = low();
      break;
    case DUSKARA_PROPERTY_KEY_FLAGS:
      list.flags = number();
      break;
    case DUSKARA_PROPERTY_KEY_FLAGS2:
      list.flags2 = number();
      break;
    case DUSKARA_PROPERTY_KEY_MATCH_NAME:
      list.matchName = text;
      break;
    case DUSKARA_PROPERTY_KEY_RESERVED:
      list.reservedInfo = number();
      break;
    case DUSKARA_PROPERTY_KEY_SUPPORT_URL:
      list.supportUrl = text;
      break;
  }
}

// Refuses a value just taken that this host cannot take.
void CheckValue(std::uint32_t key, const PropertyList& list, const std::string& name) {
  switch (key) {
    case DUSKARA_PROPERTY_KEY_KIND:
      if (list.kind != DUSKARA_PROPERTY_KIND_EFFECT) {
        Refuse(name + ": kind " + CodeText(list.kind) + " is not an effect (" +
               CodeText(DUSKARA_PROPERTY_KIND_EFFECT) + ")");
      }
      break;
    case DUSKARA_PROPERTY_KEY_NAME:
      if (list.effectName.empty()) Refuse(name + ": the effect name is empty");
      break;
    case DUSKARA_PROPERTY_KEY_ENTRY_X64:
      // The one command entry this host knows how to call.
      if (list.entryPointName != kCommandEntryName) {
        Refuse(name + ": entry point \"" + list.entryPointName + "\" is not " + kCommandEntryName);
      }
      break;
    case DUSKARA_PROPERTY_KEY_LIST_VERSION:
      if (list.listVersionMajor != 2) {
        Refuse(name + ": property-list version " + std::to_string(list.listVersionMajor) + "." +
               std::to_string(list.listVersionMinor) + " is not 2.x");
      }
      break;
    case DUSKARA_PROPERTY_KEY_INTERFACE_VERSION:
      if (list.interfaceMajor != kHostInterfaceMajor || list.interfaceMinor > kHostInterfaceMinor) {
        Refuse(name + ": effect interface " + std::to_string(list.interfaceMajor) + "." +
               std::to_string(list.interfaceMinor) + " is not supported by this host (" +
               std::to_string(kHostInterfaceMajor) + "." + std::to_string(kHostInterfaceMinor) +
               ")");
      }
      break;
    case DUSKARA_PROPERTY_KEY_MATCH_NAME:
      if (list.matchName.empty()) Refuse(name + ": the match name is empty");
      break;
    default:
      break;  // any value will do
  }
}

}  // namespace

std::string CodeText(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>(code >> shift);
    if (c < 0x20 || c > 0x7E) {
      char hex[11];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
      return hex;
    }
    text += static_cast<char>(c);
  }
  return text;
}

PropertyList ParsePropertyList(std::span<const std::uint8_t> bytes) {
  CheckListHeader(bytes);
  PropertyList list;
  std::size_t at = kListHeaderSize;
  for (std::size_t i = 0; i < kFormat.size(); ++i) {
    const std::string position = "property " + std::to_string(i + 1);
    PropertyEntry entry = ReadPropertyHeader(bytes, at, position);
    const std::string name = CheckPropertyHeader(entry, kFormat[i], position);
    const std::string text = TakeData(bytes, kFormat[i], name, entry);
    TakeValue(entry, text, list);
    CheckValue(entry.key, list, name);
    at += entry.storedSize;
    list.entries.push_back(std::move(entry));
  }
  if (at != bytes.size()) {
    Refuse(std::to_string(bytes.size() - at) + " bytes follow the last property");
  }
  list.size = at;
  return list;
}

}  // namespace duskara::hostsim
