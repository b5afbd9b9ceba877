// The property list as the host reads it from the built library's file:
// its exact bytes, their parse, and the stand-in host's refusal of damaged
// lists and libraries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "description/PropertyList.h"
#include "hostsim/PropertyList.h"
#include "tests/support/Effect.h"
#include "tests/support/HostileLibraries.h"

namespace duskara {
namespace {

using Bytes = std::vector<std::uint8_t>;
using hostsim::PropertyListError;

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

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Where property `number` (1 to 13) of the real list starts.
std::size_t Offset(int number) {
  return testing::Effect().properties().entries.at(number - 1).offset;
}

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

struct Damage {
  const char* what;
  std::function<void(Bytes&)> apply;
  std::string message;  // empty: the list is still accepted
};

TEST(PropertyListRefusal, EachDamagedListIsRefusedWithWhatIsWrong) {
  const auto length = [](int number) { return Offset(number) + 12; };
  const auto data = [](int number) { return Offset(number) + 16; };
  const auto erase = [](Bytes& bytes, std::size_t from, std::size_t to) {
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                bytes.begin() + static_cast<std::ptrdiff_t>(to));
  };
  const Damage damages[] = {
      {"empty", [](Bytes& b) { b.clear(); }, "the list has 0 bytes, fewer than its 10-byte header"},
      {"reserved 2", [](Bytes& b) { b[0] = 2; }, "reserved field is 2, not 1"},
      {"list version 1", [](Bytes& b) { b[2] = 1; }, "list version is 1, not 0"},
      {"count 12", [](Bytes& b) { b[6] = 12; }, "property count is 12, not 13"},
      {"length not a multiple of 4", [&](Bytes& b) { b[length(4)] = 11; },
       "property 4 (8664): length 11 is not a multiple of 4"},
      {"fixed length wrong", [&](Bytes& b) { b[length(9)] = 8; },
       "property 9 (eGLO): length 8 is not 4"},
      {"16-bit value of length 4", [&](Bytes& b) { b[length(8)] = 4; },
       "property 8 (eINF): length 4 is not 2"},
      {"padding after the 16-bit value", [&](Bytes& b) { b[data(8) + 3] = 1; },
       "property 8 (eINF): padding after the data is not zero"},
      {"Pascal length byte too large", [&](Bytes& b) { b[data(2)] = 8; },
       "property 2 (name): a string of 8 characters does not fit in length 8"},
      {"Pascal string padded too far",
       [&](Bytes& b) {
         b[length(2)] = 12;
         b.insert(b.begin() + static_cast<std::ptrdiff_t>(data(3) - 16), 4, 0);
       },
       "property 2 (name): length 12 is not the 8 bytes its 7 characters take"},
      {"string padding not zero", [&](Bytes& b) { b[data(4) + 11] = 'x'; },
       "property 4 (8664): padding is not zero"},
      {"no terminator", [&](Bytes& b) { b[data(4) + 9] = b[data(4) + 10] = b[data(4) + 11] = 'y'; },
       "property 4 (8664): no terminator within length 12"},
      {"missing property", [&](Bytes& b) { erase(b, Offset(7), Offset(8)); },
       "property 7: key eINF where eVER belongs"},
      {"missing last property and count 12",
       [&](Bytes& b) {
         erase(b, Offset(13), b.size());
         b[6] = 12;
       },
       "property count is 12, not 13"},
      {"truncated inside the data", [](Bytes& b) { b.pop_back(); },
       "property 13 (eURL): length 32 runs past the end of the list (31 bytes left)"},
      {"truncated inside a header", [&](Bytes& b) { b.resize(Offset(13) + 5); },
       "property 13: the list ends after 5 of its 16 header bytes"},
      {"bytes after the last property", [](Bytes& b) { b.insert(b.end(), 4, 0); },
       "4 bytes follow the last property"},
      {"other vendor", [&](Bytes& b) { Put32(b, Offset(5), DUSKARA_FOURCC('X', 'y', 'z', 'w')); },
       "property 5 (ePVR): vendor code Xyzw is not Orvn"},
      {"identifier 1", [&](Bytes& b) { b[Offset(2) + 8] = 1; },
       "property 2 (name): identifier 1 is not 0"},
      {"not an effect", [&](Bytes& b) { Put32(b, data(1), DUSKARA_FOURCC('e', 'G', 'E', 'N')); },
       "property 1 (kind): kind eGEN is not an effect (eFKT)"},
      {"other entry point", [&](Bytes& b) { b[data(4) + 8] = 'z'; },
       "property 4 (8664): entry point \"MainEntrz\" is not MainEntry"},
      {"property-list version 3", [&](Bytes& b) { b[data(5)] = 3; },
       "property 5 (ePVR): property-list version 3.0 is not 2.x"},
      {"newer interface major", [&](Bytes& b) { b[data(6)] = 14; },
       "property 6 (eSVR): effect interface 14.28 is not supported by this host (13.28)"},
      {"newer interface minor", [&](Bytes& b) { b[data(6) + 2] = 29; },
       "property 6 (eSVR): effect interface 13.29 is not supported by this host (13.28)"},
      {"older interface minor", [&](Bytes& b) { b[data(6) + 2] = 0; }, ""},
      {"later property-list minor", [&](Bytes& b) { b[data(5) + 2] = 5; }, ""},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    Bytes bytes = kExpected;
    damage.apply(bytes);
    if (damage.message.empty()) {
      EXPECT_NO_THROW(hostsim::ParsePropertyList(bytes));
      continue;
    }
    try {
      hostsim::ParsePropertyList(bytes);
      ADD_FAILURE() << "accepted";
    } catch (const PropertyListError& error) {
      EXPECT_EQ(std::string(error.what()), damage.message);
    }
  }
}

// Files shaped so that a reader doing more than a bounded amount of work per
// entry of the file takes many seconds (the property list is read before
// any of the library's code runs, so such a file is the first thing a host
// meets). The test's CTest timeout is the bound; a linear reader refuses
// each within milliseconds.
TEST(PropertyListRefusal, HostileFilesAreRefusedWithoutWorkBeyondTheirSize) {
  const struct {
    const char* what;
    Bytes file;
    std::string message;
  } cases[] = {
      // 1.2 MB: 131070 root entries naming one name of 65535 characters.
      {"PE, every resource entry naming one long name", testing::PeWithOneLongName(131070, 65535),
       "no property list: the library has no OVPL resource"},
      // 3.6 MB: 65535 section headers and 131070 root entries.
      {"PE, many sections before the resource section", testing::PeWithManySections(65535, 131070),
       "no property list: the library has no OVPL resource"},
      // 7.8 MB: 60000 section headers, all naming a 4 MB name without end.
      {"ELF, section names without a terminator",
       testing::ElfWithUnterminatedNames(60000, 4u << 20),
       "no property list: the library has no section ovpl_16000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      hostsim::FindPropertyListBytes(c.file);
      ADD_FAILURE() << "accepted";
    } catch (const PropertyListError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// Copies of the real library file, damaged where the host reads the list.
class DamagedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unique, as other build trees may run the same test at the same time.
    directory_ =
        std::filesystem::temp_directory_path() /
        ("duskara-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
         "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(directory_);
    original_ = ReadFile(testing::EffectPath());
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  std::string Write(const Bytes& bytes) {
    const auto path =
        directory_ / testing::EffectPath().substr(testing::EffectPath().find_last_of("/\\") + 1);
    WriteFile(path, bytes);
    return path.string();
  }

  // Replaces every occurrence of `from` in the file; the test fails when
  // there is none.
  Bytes Replaced(const Bytes& from, const Bytes& to) const {
    Bytes bytes = original_;
    bool found = false;
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), from.begin(), from.end())) != bytes.end();) {
      at = std::copy(to.begin(), to.end(), at);
      found = true;
    }
    EXPECT_TRUE(found);
    return bytes;
  }

  static std::string Refusal(const std::string& path) {
    try {
      hostsim::EffectLibrary library(path);
    } catch (const hostsim::LoadError& error) {
      return error.what();
    }
    return "loaded";
  }

  std::filesystem::path directory_;
  Bytes original_;
};

TEST_F(DamagedLibrary, AWrongLengthInTheFileIsRefusedBeforeLoading) {
  Bytes damaged = kExpected;
  damaged[Offset(4) + 12] = 11;
  const std::string path = Write(Replaced(kExpected, damaged));
  EXPECT_EQ(Refusal(path), "effect library " + path +
                               " refused: property 4 (8664): length 11 is not a multiple of 4");
}

TEST_F(DamagedLibrary, ALibraryWithoutAListIsRefused) {
#if defined(_WIN32)
  // The resource type's name, in the resource directory's UTF-16.
  const Bytes name = {'O', 0, 'V', 0, 'P', 0, 'L', 0};
  const Bytes other = {'O', 0, 'V', 0, 'P', 0, 'X', 0};
  const std::string message = "no property list: the library has no OVPL resource";
#else
  // The section's name, in the section-name table.
  const Bytes name = {'o', 'v', 'p', 'l', '_', '1', '6', '0', '0', '0'};
  const Bytes other = {'o', 'v', 'p', 'l', '_', '1', '6', '0', '0', '1'};
  const std::string message = "no property list: the library has no section ovpl_16000";
#endif
  const std::string path = Write(Replaced(name, other));
  EXPECT_EQ(Refusal(path), "effect library " + path + " refused: " + message);
}

TEST_F(DamagedLibrary, WhatIsNoLibraryAtAllIsRefused) {
  const std::string text = "not a library\n";
  const std::string path = Write(Bytes(text.begin(), text.end()));
  EXPECT_EQ(Refusal(path),
            "effect library " + path + " refused: not a library: neither a PE nor an ELF file");
  // Cut short right after the file's first header.
  const std::string cut = Write(Bytes(original_.begin(), original_.begin() + 64));
  EXPECT_NE(Refusal(cut).find(" outside the file"), std::string::npos) << Refusal(cut);
  std::filesystem::remove(path);
  EXPECT_EQ(Refusal(path), "effect library " + path + " refused: cannot open " + path);
}

}  // namespace
}  // namespace duskara
