// The stand-in host's loading of an effect library: damaged libraries
// refused before they are loaded, with what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "hostsim/Library.h"
#include "tests/support/Effect.h"
#include "tests/support/Files.h"

namespace duskara {
namespace {

using testing::Bytes;
using testing::PropertyOffset;
using testing::ReadFile;
using testing::WriteFile;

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
  const Bytes list = testing::EffectPropertyList();
  Bytes damaged = list;
  damaged[PropertyOffset(4) + 12] = 11;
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
