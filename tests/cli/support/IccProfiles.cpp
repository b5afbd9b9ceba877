/*
 * Builds ICC profiles as strings of bytes, or loads installed ones. The tag functions give the
 * bytes of one tag, MadeProfile lays such tags out behind a header and a table of offsets, and its
 * callback can then damage the result, for which PutBig32 serves. Numbers are written big-endian,
 * as the format stores them.
 */
#include "tests/cli/support/IccProfiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace duskara::testing {
namespace {

// Where Debian's packages install their profiles.
constexpr const char* kSystemProfiles = "/usr/share/color/icc/";

std::string Big32(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> InstalledProfile(const std::string& name) {
  std::ifstream file(kSystemProfiles + name, std::ios::binary);
  // A missing file fails the test without ending it, and the caller gets an empty vector.
  EXPECT_TRUE(file) << name << ": installed by scripts/install-deps";
  return {std::istreambuf_iterator<char>(file), {}};
}

// Throws std::out_of_range when fewer than four bytes follow `at`, after writing those that fit.
void PutBig32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    bytes.at(at + i) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::vector<std::uint8_t> MadeProfile(
    const std::vector<ProfileTag>& tags,
    const std::function<void(std::vector<std::uint8_t>&)>& change) {
  std::string header(128, '\0');
  const auto put = [&header](std::size_t at, const std::string& bytes) {
    header.replace(at, bytes.size(), bytes);
  };
  put(4, "lcms");
  put(8, std::string("\x04\x30\0\0", 4));
  put(12, "mntrRGB XYZ ");
  put(24, std::string("\x07\xea\0\x0c\0\x1f\0\x17\0\x3b\0\x3a", 12));  // 2026-12-31 23:59:58
  put(36, "acspAPPL");
  put(48, "dusk");
  put(80, "lcms");
  std::string table = Big32(static_cast<std::uint32_t>(tags.size()));
  std::string data;
  // Header, tag count, then 12 bytes per entry: with two tags the data starts at 128 + 4 + 24 =
  // 156.
  const std::size_t start = 128 + 4 + 12 * tags.size();
  for (const ProfileTag& tag : tags) {
    const auto at = static_cast<std::uint32_t>(start + data.size());
    // A stated offset or size changes the table entry alone; the tag's bytes still go to the
    // computed offset.
    table += tag.signature.substr(0, 4) + Big32(tag.at.value_or(at)) +
             Big32(tag.size.value_or(static_cast<std::uint32_t>(tag.bytes.size())));
    data += tag.bytes;
    // Pads to a multiple of four, so 13 bytes become 16, while the table keeps the unpadded size.
    data.resize((data.size() + 3) / 4 * 4, '\0');
  }
  const std::string all = header + table + data;
  std::vector<std::uint8_t> profile(all.begin(), all.end());
  PutBig32(profile, 0, static_cast<std::uint32_t>(profile.size()));
  if (change) change(profile);
  return profile;
}

std::string TextTag(const std::string& text) { return std::string("text\0\0\0\0", 8) + text; }

std::string DescTag(const std::string& text) {
  // The count includes the closing null, so "abc" states 4; the 78 zeros after it are the empty
  // Unicode and ScriptCode parts.
  return std::string("desc\0\0\0\0", 8) + Big32(static_cast<std::uint32_t>(text.size() + 1)) +
         text + '\0' + std::string(4 + 4 + 2 + 1 + 67, '\0');
}

std::string MlucTag(const std::vector<Localised>& texts) {
  std::string records, strings;
  // Offsets count from the tag's own start: two texts put the first string at 16 + 24 = 40.
  const std::size_t start = 16 + 12 * texts.size();
  for (const Localised& t : texts) {
    std::string units;
    for (const char16_t unit : t.text) {
      units += static_cast<char>(unit >> 8);
      units += static_cast<char>(unit & 0xFF);
    }
    records += t.language.substr(0, 4) + Big32(static_cast<std::uint32_t>(units.size())) +
               Big32(static_cast<std::uint32_t>(start + strings.size()));
    strings += units;
  }
  return std::string("mluc\0\0\0\0", 8) + Big32(static_cast<std::uint32_t>(texts.size())) +
         Big32(12) + records + strings;
}

std::string MlucTagOfUnits(const std::string& language, const std::string& units) {
  return std::string("mluc\0\0\0\0", 8) + Big32(1) + Big32(12) + language.substr(0, 4) +
         Big32(static_cast<std::uint32_t>(units.size())) + Big32(28) + units;
}

}  // namespace duskara::testing
