// The stand-in host's reading of a library's property list: damaged lists
// refused with what is wrong, hostile files refused without work beyond
// their size, and damaged libraries refused before they are loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/Registration.h"
#include "hostsim/Library.h"
#include "hostsim/LibraryFile.h"
#include "hostsim/PropertyList.h"
#include "tests/support/Effect.h"
#include "tests/support/Files.h"
#include "tests/support/HostileLibraries.h"

namespace duskara {
namespace {

using hostsim::PropertyListError;
using testing::Bytes;
using testing::ReadFile;
using testing::WriteFile;

// The list as the built library carries it (tests/description proves its
// bytes).
Bytes RealList() { return hostsim::FindPropertyListBytes(ReadFile(testing::EffectPath())); }

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Where property `number` (1 to 13) of the real list starts.
std::size_t Offset(int number) {
  return testing::Effect().properties().entries.at(number - 1).offset;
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
  const Bytes list = RealList();
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    Bytes bytes = list;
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
  const Bytes list = RealList();
  Bytes damaged = list;
  damaged[Offset(4) + 12] = 11;
  const std::string path = Write(Replaced(list, damaged));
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
