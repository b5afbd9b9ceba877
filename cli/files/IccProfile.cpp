#include "cli/files/IccProfile.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace duskara::cli {
namespace {

constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kTagBytes = 12;         // signature, offset, size
constexpr std::size_t kRecordBytes = 12;      // a localised text's language, size, offset
constexpr std::uint64_t kWraps = 1ull << 32;  // where OpenImageIO's 32-bit sums wrap

// The profile's bytes, read big-endian, each read inside them.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size(); }
  bool Has(std::uint64_t at, std::uint64_t count) const {
    return at <= bytes_.size() && count <= bytes_.size() - at;
  }
  std::uint32_t U16(std::size_t at) const {
    return static_cast<std::uint32_t>(bytes_[at]) << 8 | bytes_[at + 1];
  }
  std::uint32_t U32(std::size_t at) const { return U16(at) << 16 | U16(at + 2); }
  std::string_view Chars(std::size_t at, std::size_t count) const {
    return {reinterpret_cast<const char*>(bytes_.data() + at), count};
  }
  bool Is(std::size_t at, std::string_view signature) const { return Chars(at, 4) == signature; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// A signature's name as OpenImageIO words it, "" for one it does not know.
struct Name {
  std::string_view signature;
  const char* name;
};

template <std::size_t N>
const char* NameOf(const std::array<Name, N>& names, std::string_view signature) {
  for (const Name& n : names)
    if (n.signature == signature) return n.name;
  return "";
}

constexpr std::array<Name, 7> kDeviceClasses = {{
    {"scnr", "Input device profile"},
    {"mntr", "Display device profile"},
    {"prtr", "Output device profile"},
    {"link", "DeviceLink profile"},
    {"spac", "ColorSpace profile"},
    {"abst", "Abstract profile"},
    {"nmcl", "NamedColor profile"},
}};

// OpenImageIO has no "12 color": its CCLR reads as 13.
constexpr std::array<Name, 25> kColourSpaces = {{
    {"XYZ ", "XYZ"},      {"Lab ", "CIELAB"},   {"Luv ", "CIELUV"},   {"YCbr", "YCbCr"},
    {"Yxy ", "CIEYxy"},   {"RGB ", "RGB"},      {"GRAY", "Gray"},     {"HSV ", "HSV"},
    {"HLS ", "HLS"},      {"CMYK", "CMYK"},     {"CMY ", "CMY"},      {"2CLR", "2 color"},
    {"3CLR", "3 color"},  {"4CLR", "4 color"},  {"5CLR", "5 color"},  {"6CLR", "6 color"},
    {"7CLR", "7 color"},  {"8CLR", "8 color"},  {"9CLR", "9 color"},  {"ACLR", "10 color"},
    {"BCLR", "11 color"}, {"CCLR", "13 color"}, {"DCLR", "14 color"}, {"ECLR", "15 color"},
    {"FCLR", "16 color"},
}};

constexpr std::array<Name, 4> kPlatforms = {{
    {"APPL", "Apple Computer, Inc."},
    {"MSFT", "Microsoft Corporation"},
    {"SGI ", "Silicon Graphics, Inc."},
    {"SUNW", "Sun Microsystems, Inc."},
}};

constexpr std::array<const char*, 4> kIntents = {"Perceptual", "Media-relative colorimetric",
                                                 "Saturation", "ICC-absolute colorimetric"};

// Tags named for what they hold; any other text tag is named by its
// signature.
constexpr std::array<Name, 6> kTextTags = {{
    {"desc", "profile_description"},
    {"cprt", "copyright"},
    {"dmnd", "device_manufacturer_description"},
    {"dmdd", "device_model_description"},
    {"targ", "characterization_target"},
    {"vued", "viewing_conditions_description"},
}};

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// UTF-16 as the library converts it: a lone surrogate makes the whole text
// empty, except a first half at the very end, which is dropped; the text
// then ends at its first zero.
std::string Utf8Of(const Bytes& bytes, std::size_t at, std::size_t units) {
  std::string text;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t code = bytes.U16(at + 2 * i);
    if (code >= 0xDC00 && code <= 0xDFFF) return "";
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 1 == units) break;
      const std::uint32_t low = bytes.U16(at + 2 * (i + 1));
      if (low < 0xDC00 || low > 0xDFFF) return "";
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    }
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | code >> 6);
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | code >> 12);
      text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | code >> 18);
      text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text.substr(0, text.find('\0'));
}

// What a tag gives: a text, nothing (a tag of another type, or a localised
// text with no English), the end of the tags (OpenImageIO stops there), or
// a refusal (OpenImageIO would read past the profile).
enum class Outcome { kText, kNothing, kStop, kRefuse };

struct TagText {
  Outcome outcome;
  std::string text = {};
};

// The text of a tag of `size` bytes at `at`, which lie inside the profile.
TagText TextOf(const Bytes& bytes, std::size_t at, std::size_t size) {
  // Its type is read whatever the tag's size says.
  if (!bytes.Has(at, 4)) return {Outcome::kRefuse};
  const auto plain = [&](std::size_t skip) -> TagText {
    // Up to its first zero or its end; the stated length of a `desc` is
    // not read.
    if (size < skip) return {Outcome::kRefuse};
    const std::string_view chars = bytes.Chars(at + skip, size - skip);
    return {Outcome::kText, std::string(chars.substr(0, chars.find('\0')))};
  };
  if (bytes.Is(at, "text")) return plain(8);
  if (bytes.Is(at, "desc")) return plain(12);
  if (!bytes.Is(at, "mluc")) return {Outcome::kNothing};
  // Localised texts: the first English one, its record found before one
  // that passes the profile's end (not the tag's: no count is checked).
  if (!bytes.Has(at, 16)) return {Outcome::kStop};
  const std::uint64_t records = bytes.U32(at + 8);
  if (bytes.U32(at + 12) != kRecordBytes) return {Outcome::kStop};
  for (std::uint64_t r = 0; r < records; ++r) {
    const std::size_t record = at + 16 + static_cast<std::size_t>(kRecordBytes * r);
    if (!bytes.Has(record, kRecordBytes)) return {Outcome::kStop};
    if (bytes.Chars(record, 2) != "en") continue;
    const std::uint64_t length = bytes.U32(record + 4);
    const std::uint64_t offset = bytes.U32(record + 8);
    // Its text is read for as long as the record says.
    if (!bytes.Has(at + offset, length)) return {Outcome::kRefuse};
    return {Outcome::kText, Utf8Of(bytes, at + static_cast<std::size_t>(offset),
                                   static_cast<std::size_t>(length / 2))};
  }
  return {Outcome::kNothing};
}

}  // namespace

bool AddIccProfile(Header& header, std::span<const std::uint8_t> profile) {
  // (Its type holds a length of an int.)
  if (profile.empty() || profile.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  Header added;
  added.attribute(kIccProfile, ValueType(ValueType::UINT8, static_cast<int>(profile.size())),
                  profile.data());
  const Bytes bytes(profile);
  const auto done = [&] {
    for (Attribute& a : added.extra_attribs) header.attribute(std::move(a));
    return true;
  };
  // A profile that is too small, of another size than its own, or without
  // its signature, is kept but not decoded.
  if (bytes.size() < kHeaderBytes || bytes.U32(0) != bytes.size() || !bytes.Is(36, "acsp"))
    return done();

  const auto field = [&](std::string_view name, const std::string& value) {
    added.attribute(std::string(kIccFieldPrefix).append(name), value);
  };
  added.attribute(std::string(kIccFieldPrefix).append("profile_size"), bytes.U32(0));
  added.attribute(std::string(kIccFieldPrefix).append("cmm_type"), bytes.U32(4));
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u", bytes.U16(8) >> 8, bytes.U16(8) >> 4 & 0xF,
                bytes.U16(8) & 0xF);
  field("profile_version", text);
  field("device_class", NameOf(kDeviceClasses, bytes.Chars(12, 4)));
  field("color_space", NameOf(kColourSpaces, bytes.Chars(16, 4)));
  field("profile_connection_space", NameOf(kColourSpaces, bytes.Chars(20, 4)));
  field("platform_signature", NameOf(kPlatforms, bytes.Chars(40, 4)));
  std::snprintf(text, sizeof text, "%02u:%02u:%02u %02u:%02u:%02u", bytes.U16(24), bytes.U16(26),
                bytes.U16(28), bytes.U16(30), bytes.U16(32), bytes.U16(34));
  field("creation_date", text);
  const std::uint32_t flags = bytes.U32(44);
  field("flags", std::string(flags & 1 ? "Embedded " : "Not Embedded") + ", " +
                     (flags & 2 ? "Dependent" : "Independent"));
  field("manufacturer", Hex(bytes.U32(48)));
  field("model", Hex(bytes.U32(52)));
  const std::uint32_t kind = bytes.U32(60);
  field("attributes", std::string(kind & 1 ? "Transparency " : "Reflective") + ", " +
                          (kind & 2 ? "Matte" : "Glossy") + ", " +
                          (kind & 4 ? "Negative" : "Positive") + ", " +
                          (kind & 8 ? "Black & White" : "Color"));
  const std::uint32_t intent = bytes.U32(64);
  field("rendering_intent", intent < kIntents.size() ? kIntents[intent] : "Unknown");
  field("creator_signature", Hex(bytes.U32(80)));

  // The tags, in the order of the table, until one that does not fit: the
  // count is not checked against the profile's size, each entry is.
  if (bytes.size() < kHeaderBytes + 4) return done();
  const std::uint64_t tags = bytes.U32(kHeaderBytes);
  for (std::uint64_t i = 0; i < tags; ++i) {
    const std::size_t entry = kHeaderBytes + 4 + static_cast<std::size_t>(kTagBytes * i);
    if (!bytes.Has(entry, kTagBytes)) return done();
    const std::uint64_t at = bytes.U32(entry + 4);
    const std::uint64_t size = bytes.U32(entry + 8);
    if (at + size >= kWraps) return false;
    if (at + size > bytes.size()) return done();
    const TagText tag = TextOf(bytes, static_cast<std::size_t>(at), static_cast<std::size_t>(size));
    if (tag.outcome == Outcome::kRefuse) return false;
    if (tag.outcome == Outcome::kStop) return done();
    if (tag.outcome == Outcome::kNothing) continue;
    const std::string_view signature = bytes.Chars(entry, 4);
    const char* name = NameOf(kTextTags, signature);
    // A signature is a name up to its first zero.
    field(*name != '\0' ? std::string_view(name) : signature.substr(0, signature.find('\0')),
          tag.text);
  }
  return done();
}

}  // namespace duskara::cli
