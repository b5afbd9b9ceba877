// The property list the effect carries: its exact bytes in the built
// library's file, written out by hand here, and the values the host reads
// from them.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "description/PropertyList.h"
#include "hostsim/LibraryFile.h"
#include "hostsim/PropertyList.h"
#include "tests/support/Effect.h"
#include "tests/support/Files.h"

namespace duskara {
namespace {

using testing::Bytes;
using testing::ReadFile;

// The whole list written out by hand, independent of the table that builds
// it. Codes read backwards in the file: "nvrO" is the vendor code "Orvn".
constexpr char kHandWritten[] =
    "\x01\x00"
    "\x00\x00\x00\x00"
    "\x0D\x00\x00\x00"
    // 1 kind: the code "eFKT"
    "nvrO"
    "dnik"
    "\0\0\0\0"
    "\x04\0\0\0"
    "TKFe"
    // 2 name: Pascal string, 1 + 7 bytes
    "nvrO"
    "eman"
    "\0\0\0\0"
    "\x08\0\0\0"
    "\x07"
    "Duskara"
    // 3 catg: Pascal string, 1 + 71 bytes
    "nvrO"
    "gtac"
    "\0\0\0\0"
    "\x48\0\0\0"
    "\x47"
    "$$$/Quintar/FiltersAndEffects/Category/ColorCorrection=Color Correction"
    // 4 8664: zero-terminated, 9 + 1 + 2 bytes
    "nvrO"
    "4668"
    "\0\0\0\0"
    "\x0C\0\0\0"
    "MainEntry\0\0\0"
    // 5 ePVR: 2.0
    "nvrO"
    "RVPe"
    "\0\0\0\0"
    "\x04\0\0\0"
    "\x02\0\0\0"
    // 6 eSVR: 13.28
    "nvrO"
    "RVSe"
    "\0\0\0\0"
    "\x04\0\0\0"
    "\x0D\0\x1C\0"
    // 7 eVER: 755200, 0x000B8600
    "nvrO"
    "REVe"
    "\0\0\0\0"
    "\x04\0\0\0"
    "\x00\x86\x0B\x00"
    // 8 eINF: 16-bit 0, length 2, then 2 padding bytes
    "nvrO"
    "FNIe"
    "\0\0\0\0"
    "\x02\0\0\0"
    "\0\0"
    "\0\0"
    // 9 eGLO: 0x06000040
    "nvrO"
    "OLGe"
    "\0\0\0\0"
    "\x04\0\0\0"
    "\x40\0\0\x06"
    // 10 eGL2: 0x08001400
    "nvrO"
    "2LGe"
    "\0\0\0\0"
    "\x04\0\0\0"
    "\0\x14\0\x08"
    // 11 eMNA: Pascal string, 1 + 7 bytes
    "nvrO"
    "ANMe"
    "\0\0\0\0"
    "\x08\0\0\0"
    "\x07"
    "Duskara"
    // 12 eRSV, the reserved information: 0
    "nvrO"
    "VSRe"
    "\0\0\0\0"
    "\x04\0\0\0"
    "\0\0\0\0"
    // 13 eURL: Pascal string, 1 + 31 bytes
    "nvrO"
    "LRUe"
    "\0\0\0\0"
    "\x20\0\0\0"
    "\x1F"
    "https://duskara.example/support";

const Bytes kExpected(kHandWritten, kHandWritten + sizeof kHandWritten - 1);

TEST(PropertyListBytes, TheLibraryFileHoldsExactlyTheHandWrittenList) {
  const Bytes bytes = hostsim::FindPropertyListBytes(ReadFile(testing::EffectPath()));
  EXPECT_EQ(bytes, kExpected);
  // And the compile-time table the library is built from says the same.
  EXPECT_EQ(Bytes(properties::kPropertyList.begin(), properties::kPropertyList.end()), kExpected);
}

TEST(PropertyListParse, ThirteenPropertiesEndRightAfterTheLastPadding) {
  const hostsim::PropertyList& list = testing::Effect().properties();
  const std::uint32_t lengths[] = {4, 8, 72, 12, 4, 4, 4, 2, 4, 4, 8, 4, 32};
  ASSERT_EQ(list.entries.size(), std::size(lengths));
  std::size_t at = 10;  // after reserved, list version and count
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    SCOPED_TRACE(i + 1);
    const hostsim::PropertyEntry& entry = list.entries[i];
    EXPECT_EQ(entry.offset, at);
    EXPECT_EQ(entry.identifier, 0u);
    EXPECT_EQ(entry.length, lengths[i]);
    EXPECT_EQ(entry.storedSize, 16 + (lengths[i] + 3) / 4 * 4);
    at += entry.storedSize;
  }
  EXPECT_EQ(at, kExpected.size());
  EXPECT_EQ(list.size, kExpected.size());
}

std::string Reversed(const Bytes& bytes, std::size_t at) {
  return {static_cast<char>(bytes[at + 3]), static_cast<char>(bytes[at + 2]),
          static_cast<char>(bytes[at + 1]), static_cast<char>(bytes[at])};
}

TEST(PropertyListParse, EveryCodeReadsInOrderFromItsReversedBytes) {
  const Bytes bytes = hostsim::FindPropertyListBytes(ReadFile(testing::EffectPath()));
  const hostsim::PropertyList& list = testing::Effect().properties();
  const char* keys[] = {"kind", "name", "catg", "8664", "ePVR", "eSVR", "eVER",
                        "eINF", "eGLO", "eGL2", "eMNA", "eRSV", "eURL"};
  ASSERT_EQ(list.entries.size(), std::size(keys));
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    SCOPED_TRACE(keys[i]);
    const hostsim::PropertyEntry& entry = list.entries[i];
    EXPECT_EQ(Reversed(bytes, entry.offset), "Orvn");
    EXPECT_EQ(Reversed(bytes, entry.offset + 4), keys[i]);
    EXPECT_EQ(hostsim::CodeText(entry.key), keys[i]);
  }
  EXPECT_EQ(Reversed(bytes, list.entries[0].offset + 16), "eFKT");
  EXPECT_EQ(list.kind, 0x65464B54u);
}

TEST(PropertyListParse, GivesTheValuesTheListHolds) {
  const hostsim::PropertyList& list = testing::Effect().properties();
  EXPECT_EQ(list.effectName, "Duskara");
  EXPECT_EQ(list.categoryKey,
            "$$$/Quintar/FiltersAndEffects/Category/ColorCorrection=Color Correction");
  EXPECT_EQ(list.entryPointName, "MainEntry");
  EXPECT_EQ(list.listVersionMajor, 2);
  EXPECT_EQ(list.listVersionMinor, 0);
  EXPECT_EQ(list.interfaceMajor, 13);
  EXPECT_EQ(list.interfaceMinor, 28);
  EXPECT_EQ(list.versionWord, 755200u);
  EXPECT_EQ(list.infoFlags, 0);
  EXPECT_EQ(list.flags, 0x06000040u);
  EXPECT_EQ(list.flags2, 0x08001400u);
  EXPECT_EQ(list.matchName, "Duskara");
  EXPECT_EQ(list.reservedInfo, 0u);
  EXPECT_EQ(list.supportUrl, "https://duskara.example/support");
}

}  // namespace
}  // namespace duskara
