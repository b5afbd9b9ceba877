// ICC profiles for the direct readers' tests: real ones that Debian
// installs, and profiles made tag by tag, damaged where a test needs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace duskara::testing {

// A profile of Debian's icc-profiles-free or colord-data, by its name in
// the system's folder of profiles ("sRGB.icc", "colord/AdobeRGB1998.icc").
std::vector<std::uint8_t> InstalledProfile(const std::string& name);

// One tag of a made profile: its signature and its bytes, type first,
// placed after the table; or, for an entry of no bytes of its own, the
// offset and size it states.
struct ProfileTag {
  std::string signature;
  std::string bytes;
  std::optional<std::uint32_t> at = std::nullopt;
  std::optional<std::uint32_t> size = std::nullopt;
};

// A display RGB profile of `tags`, its size field its own; `change` then
// alters its bytes (and the size field is left as it made it).
std::vector<std::uint8_t> MadeProfile(
    const std::vector<ProfileTag>& tags,
    const std::function<void(std::vector<std::uint8_t>&)>& change = {});

// Tag types of text: plain, a version 2 description, localised texts
// (language and country, then the text as UTF-16).
std::string TextTag(const std::string& text);
std::string DescTag(const std::string& text);
struct Localised {
  std::string language;  // two letters, then two of the country
  std::u16string text;
};
std::string MlucTag(const std::vector<Localised>& texts);
// A localised text's bytes as they stand, for units no std::u16string of
// valid text holds.
std::string MlucTagOfUnits(const std::string& language, const std::string& units);

// Writes a big-endian 32-bit value into a profile.
void PutBig32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);

}  // namespace duskara::testing
