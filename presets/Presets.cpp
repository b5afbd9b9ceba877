/*
 * Turns presets JSON into checked presets and back into text. ReadFile loads a bounded file and
 * hands it to ReadText, which checks names with NameFault and fields with ReadFields, and returns
 * the good presets beside the problems found. Library::Add merges readings in call order, a later
 * one replacing an earlier preset of the same name, and Find, Refusal and Nearest answer from the
 * result. SavedText goes the other way: it puts one preset into existing text and leaves writing
 * the file to its caller. Fields, choices, defaults and ranges come from the control table, so
 * reading and saving agree.
 */
#include "presets/Presets.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/ControlTable.h"
#include "core/TypedValues.h"
#include "presets/BuiltInText.h"

namespace duskara::presets {
namespace {

// Objects keep the order of the file: presets list as they were written,
// and a saved file keeps its members where they stood.
using Json = nlohmann::ordered_json;

constexpr char kPresetsMember[] = "presets";
// Presets files are small; this keeps a wrong path (a device, a video)
// from being read to its end.
constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

// Separators stay in the list, so entry i is popup choice i + 1; TonesText relies on this.
std::vector<std::string_view> ToneEntries() {
  return ChoiceEntries(SettingsOf(ControlIndex::Tones).popup.choices);
}

// A name or field as a message shows it: quoted, control characters, quotes
// and backslashes as \xNN, so that every message is one line whatever the
// file holds.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Unsigned, so that the bytes of a UTF-8 character, 0x80 and up, pass through instead of
    // comparing as negative where char is signed.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// "tones, highlights, brights, midtones, darktones, shadows and blend".
std::string AllFields() {
  std::vector<std::string> fields;
  for (const ControlSettings& control : kControlTable) fields.push_back(FieldName(control.index));
  return Listed(fields);
}

// "PATH:LINE:COLUMN: malformed presets file: WHY", from the parser's
// position, which counts the bytes read up to and including the fault.
std::string Located(const std::string& origin, std::string_view text,
                    const Json::parse_error& error) {
  const std::size_t at = std::min<std::size_t>(error.byte > 0 ? error.byte - 1 : 0, text.size());
  const std::string_view before = text.substr(0, at);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column = lineStart == std::string_view::npos ? at + 1 : at - lineStart;
  // The parser's own text: "[json.exception.parse_error.101] parse error
  // at line 3, column 8: syntax error while ...".
  std::string why = error.what();
  const std::size_t columnWord = why.find("column ");
  // Searching from "column " skips any earlier ": " in the parser's prefix, so what remains is the
  // reason without a second position.
  const std::size_t colon = why.find(": ", columnWord == std::string::npos ? 0 : columnWord);
  if (colon != std::string::npos) why = why.substr(colon + 2);
  return origin + ":" + std::to_string(line) + ":" + std::to_string(column) +
         ": malformed presets file: " + why;
}

// A value as a message shows it: JSON text, cut short.
std::string Shown(const Json& value) {
  constexpr std::size_t kMaxShown = 40;
  const std::string text = value.dump();
  return text.size() <= kMaxShown ? text : text.substr(0, kMaxShown) + "...";
}

// Sets the fields of one preset, over the effect's defaults. Gives what is
// wrong with them, or nothing.
std::optional<std::string> ReadFields(const Json& fields, Preset& preset) {
  // Defaults go in first, so a field the file leaves out keeps the effect's own value; a blend
  // given alone is a complete preset.
  preset.tones = SettingsOf(ControlIndex::Tones).popup.defaultChoice;
  preset.blend = SettingsOf(ControlIndex::Blend).slider.defaultValue;
  for (const ControlSettings& control : kControlTable)
    if (control.kind == ControlKind::Color)
      preset.colors[static_cast<std::size_t>(control.index)] = control.color;
  if (!fields.is_object()) return "expected an object of fields (" + AllFields() + ")";

  for (const auto& [field, value] : fields.items()) {
    const auto index = FieldControl(field);
    if (!index) return "unknown field " + Quoted(field) + " (the fields are " + AllFields() + ")";
    const ControlSettings& control = SettingsOf(*index);
    if (control.kind == ControlKind::Popup) {
      const auto entries = ToneEntries();
      // The type is tested before get, which throws for a value that is not a string; such a value
      // becomes an ordinary message instead.
      const auto choice =
          value.is_string() ? TypedChoice(entries, value.get<std::string>()) : std::nullopt;
      if (!choice)
        return field + " " + Shown(value) + " is not a tone mode: expected " +
               ChoicesExpected(entries);
      preset.tones = *choice;
    } else if (control.kind == ControlKind::Color) {
      const auto color = value.is_string() ? ParseHex(value.get<std::string>()) : std::nullopt;
      if (!color) return field + " " + Shown(value) + " is not a colour: expected \"#RRGGBB\"";
      preset.colors[static_cast<std::size_t>(*index)] = *color;
    } else {
      if (!value.is_number())
        return field + " " + Shown(value) + " is not a number: expected a percentage";
      const auto fixed = BlendFixed(value.get<double>());
      if (!fixed)
        return field + " " + Shown(value) + " is out of range " +
               BlendText(control.slider.validMin) + " to " + BlendText(control.slider.validMax);
      preset.blend = *fixed;
    }
  }
  return std::nullopt;
}

// Optimal string alignment distance: edits, with a swap of two neighbours
// as one, so that "sepai" is one from "sepia".
std::size_t Distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of a and the first j of b; row and
  // column 0 are pure deletions and insertions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The last two characters match crosswise, so both are settled by one swap. For "sepai" and
      // "sepia" this gives d[3][3] + 1 = 1, where two substitutions would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

Json JsonOf(const Preset& preset) {
  Json fields = Json::object();
  for (const ControlSettings& control : kControlTable) {
    const std::string field = FieldName(control.index);
    switch (control.kind) {
      case ControlKind::Popup:
        fields[field] = TonesText(preset.tones);
        break;
      case ControlKind::Color:
        fields[field] = HexText(preset.Color(control.index));
        break;
      case ControlKind::FixedSlider: {
        const double percent = BlendPercent(preset.blend);
        // A whole percentage is stored as an integer, because the library writes a double of 50 as
        // "50.0"; 37.5 stays a double.
        if (percent == std::floor(percent))
          fields[field] = static_cast<std::int64_t>(percent);
        else
          fields[field] = percent;
        break;
      }
    }
  }
  return fields;
}

// Tests for the four whitespace characters JSON allows. Empty text counts as blank too, so
// SavedText starts a new object for it.
bool Blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

// Compares what a preset does to the picture: name and origin do not count, nor does a colour's
// alpha, which HexText does not save either.
bool Preset::SameLook(const Preset& other) const {
  if (tones != other.tones || blend != other.blend) return false;
  for (const ControlSettings& control : kControlTable) {
    if (control.kind != ControlKind::Color) continue;
    const Pixel8& a = Color(control.index);
    const Pixel8& b = other.Color(control.index);
    if (a.red != b.red || a.green != b.green || a.blue != b.blue) return false;
  }
  return true;
}

// The field is the first word of the control's name in lower case. With no space, find gives npos
// and substr keeps the whole name.
std::string FieldName(ControlIndex index) {
  const std::string_view name = SettingsOf(index).name;
  return LowerAscii(name.substr(0, name.find(' ')));
}

// The match is exact, so case matters here, unlike in preset names. The first control in the table
// wins, so the controls' first words must differ.
std::optional<ControlIndex> FieldControl(std::string_view field) {
  for (const ControlSettings& control : kControlTable)
    if (FieldName(control.index) == field) return control.index;
  return std::nullopt;
}

// Gives the first fault, or nothing for a usable name: "film_2" passes, "2film" and "my look" do
// not. The empty test must come first, as front() needs a character.
std::optional<std::string> NameFault(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (name.empty()) return "a preset needs a name";
  if (name.size() > kMaxNameLength)
    return "a preset's name has at most " + std::to_string(kMaxNameLength) + " characters";
  if (!letter(name.front()) || !std::all_of(name.begin(), name.end(), [&](char c) {
        return letter(c) || digit(c) || c == '-' || c == '_';
      }))
    return "a preset's name is a letter, then letters, digits, \"-\" and \"_\"";
  // Keeps a word from meaning both a tone mode and a preset.
  if (TypedChoice(ToneEntries(), name)) return "a tone mode's name cannot name a preset";
  return std::nullopt;
}

bool SameName(std::string_view a, std::string_view b) { return LowerAscii(a) == LowerAscii(b); }

// Converts a percentage to 16.16 fixed point, where 100 % is 65536: 50 becomes 32768. A value
// outside the slider's valid range gives nothing rather than the nearest limit.
std::optional<std::int32_t> BlendFixed(double percent) {
  const SliderSettings& slider = SettingsOf(ControlIndex::Blend).slider;
  const double low = slider.validMin * 100.0 / kFixedOne;
  const double high = slider.validMax * 100.0 / kFixedOne;
  // NaN fails both comparisons and would slip through to lround, so finiteness is tested on its
  // own.
  if (!std::isfinite(percent) || percent < low || percent > high) return std::nullopt;
  const auto fixed = static_cast<std::int32_t>(std::lround(percent * (kFixedOne / 100.0)));
  // The limits were compared as doubles; the clamp keeps rounding at either end from stepping
  // outside the integer range.
  return std::clamp(fixed, slider.validMin, slider.validMax);
}

double BlendPercent(std::int32_t fixed) {
  const double exact = fixed * 100.0 / kFixedOne;
  // A step of 16.16 is 0.0015 %: three decimals always find one.
  for (double scale = 1; scale <= 1e6; scale *= 10) {
    const double shown = std::round(exact * scale) / scale;
    // An empty result equals no number, so a value outside the slider's range matches at no scale
    // and comes back as the exact quotient.
    if (BlendFixed(shown) == fixed) return shown;
  }
  return exact;
}

std::string BlendText(std::int32_t fixed) {
  char text[32];
  // to_chars ignores the locale, so the decimal mark is always a point. It writes no terminator,
  // hence the string is built up to its end pointer.
  const auto end = std::to_chars(text, text + sizeof text, BlendPercent(fixed)).ptr;
  return std::string(text, end) + "%";
}

// Takes exactly "#" and six hexadecimal digits of either case, and sets alpha to opaque: "#FF8000"
// gives red 255, green 128, blue 0.
std::optional<Pixel8> ParseHex(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint8_t channel[3];
  for (int c = 0; c < 3; ++c) {
    const char* first = text.data() + 1 + 2 * c;
    unsigned value = 0;
    const auto [stop, error] = std::from_chars(first, first + 2, value, 16);
    // from_chars stops without an error after "1" in "1G"; the test of stop is what refuses a
    // half-read pair.
    if (error != std::errc() || stop != first + 2) return std::nullopt;
    channel[c] = static_cast<std::uint8_t>(value);
  }
  return Pixel8{255, channel[0], channel[1], channel[2]};
}

std::string HexText(const Pixel8& color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", color.red, color.green, color.blue);
  return text;
}

// Choices count from 1. A separator or a number outside the list has no name to show, so the
// number itself is given.
std::string TonesText(std::int32_t choice) {
  const auto entries = ToneEntries();
  if (choice >= 1 && static_cast<std::size_t>(choice) <= entries.size()) {
    const std::string_view entry = entries[static_cast<std::size_t>(choice) - 1];
    if (entry != kSeparatorChoice) return LowerAscii(entry);
  }
  return std::to_string(choice);
}

// Malformed text or a wrong outer shape ends the reading with one problem. After that, faults are
// collected per preset, so one bad preset does not cost the others.
Reading ReadText(std::string_view text, const std::string& origin) {
  Reading reading;
  reading.origin = origin;
  Json root;
  try {
    root = Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& error) {
    reading.problems.push_back(Located(origin, text, error));
    return reading;
  }
  const auto presets = root.is_object() ? root.find(kPresetsMember) : root.end();
  if (!root.is_object() || presets == root.end() || !presets->is_object()) {
    reading.problems.push_back(origin + ": not a presets file: expected an object with \"" +
                               kPresetsMember + "\", an object of presets by name");
    return reading;
  }
  // An unknown member is reported, yet the presets beside it are still read.
  for (const auto& [member, value] : root.items())
    if (member != kPresetsMember)
      reading.problems.push_back(origin + ": unknown member " + Quoted(member) +
                                 " (a presets file holds \"" + kPresetsMember + "\")");

  for (const auto& [name, fields] : presets->items()) {
    Preset preset;
    preset.name = name;
    preset.origin = origin;
    auto fault = NameFault(name);
    if (!fault) fault = ReadFields(fields, preset);
    if (fault) {
      const std::string line = origin + ": preset " + Quoted(name) + ": " + *fault;
      reading.problems.push_back(line);
      // Keyed in lower case, as Library::Refusal looks it up, so a name typed in any case finds
      // the reason.
      reading.refused[LowerAscii(name)] = line;
      continue;
    }
    // Names that differ only in case are one name: the later counts.
    const auto same = std::find_if(reading.presets.begin(), reading.presets.end(),
                                   [&](const Preset& p) { return SameName(p.name, name); });
    // The later preset takes the earlier one's place in the list, not a new one at the end.
    if (same != reading.presets.end())
      *same = std::move(preset);
    else
      reading.presets.push_back(std::move(preset));
  }
  return reading;
}

Reading ReadFile(const std::string& path, bool optional) {
  Reading failed;
  failed.origin = path;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    // An optional file that does not exist gives an empty reading without a problem; any other
    // failure, such as missing permission, is reported even then.
    if (!(optional && errno == ENOENT))
      failed.problems.push_back("cannot read " + path + ": " + std::strerror(errno));
    return failed;
  }
  std::string text;
  char buffer[1 << 16];
  std::size_t n = 0;
  // The size is tested before each read, so a file over the limit is noticed at most one buffer
  // past it. A file of exactly 16 MiB is still accepted.
  while (text.size() <= kMaxFileBytes && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    text.append(buffer, n);
  const bool broken = std::ferror(file) != 0;
  // Saved before fclose, which may set errno itself.
  const int error = errno;
  std::fclose(file);
  if (broken) {
    failed.problems.push_back("cannot read " + path + ": " + std::strerror(error));
    return failed;
  }
  if (text.size() > kMaxFileBytes) {
    failed.problems.push_back(path + " is too large for a presets file");
    return failed;
  }
  return ReadText(text, path);
}

Reading BuiltIn() { return ReadText(kBuiltInText, kBuiltInOrigin); }

// A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and HOME is tried instead. With
// neither usable there is no user file.
std::optional<std::string> UserFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::string(config) + "/duskara/presets.json";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0')
    return std::string(home) + "/.config/duskara/presets.json";
  return std::nullopt;
}

// Call order decides: add the readings whose presets should win last. A replaced preset keeps its
// position in the listing.
void Library::Add(const Reading& reading) {
  for (const Preset& preset : reading.presets) {
    const auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
      return SameName(entry.preset.name, preset.name);
    });
    if (same == entries_.end()) {
      entries_.push_back({preset, {}});
    } else {
      // The old origin must be noted before the next line overwrites it.
      same->replaced.push_back(same->preset.origin);
      same->preset = preset;
    }
  }
  for (const auto& [name, why] : reading.refused) refused_[name] = why;
}

// The pointer leads into this library's entries, and a later Add may change or move what it points
// to.
const Preset* Library::Find(std::string_view name) const {
  for (const Entry& entry : entries_)
    if (SameName(entry.preset.name, name)) return &entry.preset;
  return nullptr;
}

std::optional<std::string> Library::Refusal(std::string_view name) const {
  const auto found = refused_.find(LowerAscii(name));
  if (found == refused_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> Library::Nearest(std::string_view name, std::size_t count,
                                          bool closeOnly) const {
  const std::string lower = LowerAscii(name);
  // One edit is allowed per three letters, and at least one: 5 letters allow 1, 6 allow 2, 9 allow
  // 3.
  const std::size_t close = std::max<std::size_t>(1, lower.size() / 3);
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (const Entry& entry : entries_) {
    const std::string other = LowerAscii(entry.preset.name);
    const std::size_t distance = Distance(lower, other);
    // An unfinished name counts as close as well: "sep" is 2 edits from "sepia" and over its limit
    // of 1, but begins it. Below three letters too many names would match.
    if (!closeOnly || distance <= close || (lower.size() >= 3 && other.starts_with(lower)))
      ranked.emplace_back(distance, entry.preset.name);
  }
  // Stable, so names at the same distance stay in library order.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> names;
  for (std::size_t i = 0; i < ranked.size() && i < count; ++i) names.push_back(ranked[i].second);
  return names;
}

std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// Gives the whole new file text with the preset in it. Text that cannot be understood throws
// SaveError instead of being replaced, so a user's damaged file is not lost to a save.
std::string SavedText(std::string_view existing, const std::string& path, const Preset& preset,
                      bool& replaced) {
  replaced = false;
  Json root = Json::object();
  if (!Blank(existing)) {
    try {
      root = Json::parse(existing.begin(), existing.end());
    } catch (const Json::parse_error& error) {
      throw SaveError(Located(path, existing, error));
    }
    if (!root.is_object()) throw SaveError(path + ": not a presets file: expected an object");
  }
  if (!root.contains(kPresetsMember)) root[kPresetsMember] = Json::object();
  // This reference is taken after the member has been added: ordered_json keeps members in a
  // vector, and adding one can move the others.
  Json& presets = root[kPresetsMember];
  if (!presets.is_object())
    throw SaveError(path + ": not a presets file: \"" + kPresetsMember + "\" is not an object");

  // The object is rebuilt because a key cannot be renamed in place. Saving "Noir" over "noir",
  // "sepia", "NOIR" leaves "Noir", "sepia": the first match is replaced where it stood and further
  // spellings are dropped.
  Json kept = Json::object();
  for (auto& [name, fields] : presets.items()) {
    if (SameName(name, preset.name)) {
      if (!replaced) kept[preset.name] = JsonOf(preset);
      replaced = true;
    } else {
      // Other presets move over unchecked, so even one that ReadFields would refuse survives the
      // save.
      kept[name] = std::move(fields);
    }
  }
  if (!replaced) kept[preset.name] = JsonOf(preset);
  presets = std::move(kept);
  return root.dump(2) + "\n";
}

}  // namespace duskara::presets
