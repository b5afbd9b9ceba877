/*
 * Turns option text into values for a host's controls in two stages, so that a malformed option is
 * reported before the host is changed. ResolveControls walks the option table, finds the control
 * each requested option names, splits its text into keys and parses them by the option's kind.
 * ApplyControls then passes the resulting settings to the host's control store. Ranges and choices
 * are read from the host's records, so the effect must have defined its controls before the first
 * stage, and the settings hold indexes into that host's control array.
 */
#include "cli/looks/ControlOptions.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "cli/base/Errors.h"
#include "cli/base/Numbers.h"
#include "core/TypedValues.h"
#include "hostsim/Host.h"

namespace duskara::cli {

// Names stay in lower case, since FindControl compares them with the lowered first word of a
// control's name. ResolveControls follows this order, so it also decides which bad option is
// reported first and which colour is warned about.
const ControlOption kControlOptions[7] = {
    {"tones", kControlKindPopup,
     "tone mode: duotone, tritone, pentone, solid, or the choice number"},
    {"highlights", kControlKindColor, "colour of the highlights: #RRGGBB or r,g,b"},
    {"brights", kControlKindColor, "colour of the brights: #RRGGBB or r,g,b"},
    {"midtones", kControlKindColor, "colour of the midtones: #RRGGBB or r,g,b"},
    {"darktones", kControlKindColor, "colour of the darktones: #RRGGBB or r,g,b"},
    {"shadows", kControlKindColor, "colour of the shadows: #RRGGBB or r,g,b"},
    {"blend", kControlKindFixedSlider, "blend with the original, in percent"},
};

namespace {

std::string Flag(const std::string& option) { return "--" + option; }

// Being noreturn, it lets callers use a parsed value straight after the check that calls it.
[[noreturn]] void Malformed(const std::string& option, const std::string& what,
                            const std::string& text, const std::string& expected) {
  throw UsageError(Flag(option) + ": malformed " + what + " \"" + text + "\": expected " +
                   expected);
}

// One key as split but not yet parsed; without an '@' it has no frame and its value holds for all
// time.
struct RawKey {
  std::string value;
  std::optional<std::int32_t> frame;
};

// Splits "V@F,V@F" into its keys. Float colours hold commas of their own,
// so for colours a key is either one "#RRGGBB" token or three number
// tokens, the frame following the last.
std::vector<RawKey> SplitKeys(const std::string& option, const std::string& text, bool colour) {
  // Refused here because the split below would turn empty text into one empty token.
  if (text.empty())
    throw UsageError(Flag(option) + ": no value given" +
                     (colour ? std::string("; ") + kQuoteColourHint : std::string()));
  std::vector<std::string> tokens;
  // A trailing comma leaves an empty last token, so "50@0," becomes two keys and is refused below
  // instead of losing its end silently.
  for (std::size_t start = 0;;) {
    const auto comma = text.find(',', start);
    tokens.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::vector<RawKey> keys;
  for (std::size_t i = 0; i < tokens.size();) {
    std::size_t count = 1;
    // With colours, "#FF0000@0,1,0.5,0@24" gives four tokens and two keys: the first token alone,
    // then the other three joined again as "1,0.5,0@24".
    if (colour && !tokens[i].starts_with('#')) {
      count = 3;
      if (i + count > tokens.size())
        Malformed(option, "colour", text, "#RRGGBB or r,g,b, each optionally @FRAME");
      // Looks at the first two of the three tokens. In "1@5,0,0" the split at '@' would otherwise
      // take "5,0,0" for the frame, and the message would blame the frame instead of the colour.
      for (std::size_t j = i; j + 1 < i + count; ++j)
        if (tokens[j].find('@') != std::string::npos)
          Malformed(option, "colour", text, "#RRGGBB or r,g,b, each optionally @FRAME");
    }
    std::string value;
    for (std::size_t j = i; j < i + count; ++j) value += (j > i ? "," : "") + tokens[j];
    i += count;
    RawKey key;
    // The first '@' divides the key; a second one stays in the frame's text for ParseFrame to
    // judge.
    const auto at = value.find('@');
    key.value = value.substr(0, at);
    if (at != std::string::npos) key.frame = ParseFrame(Flag(option), value.substr(at + 1));
    keys.push_back(std::move(key));
  }
  // A lone key may go with or without a frame. Several need one each, all different, but in no
  // particular order: they are kept as typed.
  if (keys.size() > 1) {
    std::set<std::int32_t> frames;
    for (const RawKey& key : keys) {
      if (!key.frame)
        throw UsageError(Flag(option) + ": \"" + text +
                         "\" has several values; give each its frame, as VALUE@FRAME");
      if (!frames.insert(*key.frame).second)
        throw UsageError(Flag(option) + ": two values at frame " + std::to_string(*key.frame));
    }
  }
  return keys;
}

// Returns -1 for a character that is no hex digit. The cast to unsigned char is needed because
// tolower is undefined for negative values other than EOF.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the number in the units the user sees and stores it as 16.16: on a percentage slider "50"
// is 50 * 655.36 = 32768, on a plain one "0.5" gives the same.
ControlKey ParseSlider(const std::string& option, const ControlRecord& record,
                       const std::string& text) {
  const FixedSliderValue& slider = record.value.fixedSlider;
  const bool percent = (slider.displayFlags & kSliderDisplayPercent) != 0;
  std::string digits = text;
  // Takes off one sign at most, and only for a percentage slider; elsewhere the sign stays and the
  // number parser sees it.
  if (percent && digits.ends_with('%')) digits.pop_back();
  const auto value = DecimalNumber<double>(digits);
  if (!value) Malformed(option, "value", text, percent ? "a percentage" : "a number");
  const double low = SliderShown(record, slider.validMin);
  const double high = SliderShown(record, slider.validMax);
  // Compared in shown units, so that the message gives the limits as the user would type them.
  if (*value < low || *value > high) {
    char range[96];
    std::snprintf(range, sizeof range, "%g to %g", low, high);
    throw UsageError(Flag(option) + ": " + text + " is out of range " + range);
  }
  ControlKey key;
  const double scale = percent ? kFixedOne / 100.0 : double{kFixedOne};
  // Rounds to the nearest step: 33 percent is 21626.88, stored as 21627.
  key.number = static_cast<std::int32_t>(std::lround(*value * scale));
  // The range was checked on doubles in shown units; this holds the stored integer to the record's
  // own limits whatever the conversion back rounds to.
  key.number = std::clamp(key.number, slider.validMin, slider.validMax);
  return key;
}

// Throws Failure, not UsageError, as a missing control or one of another kind is a mismatch with
// the effect and not a typing mistake. The record returned is the host's own, not a copy, and
// `index` receives its place.
const ControlRecord& RecordFor(hostsim::Host& host, const ControlOption& option,
                               std::int32_t& index) {
  const auto found = FindControl(host, option.name);
  if (!found)
    throw Failure("the effect has no control for " + Flag(option.name) +
                  " (no control name begins with \"" + option.name + "\")");
  index = *found;
  const ControlRecord& record = host.controls().Record(index);
  if (record.kind != option.kind)
    throw Failure("the effect's control \"" + ControlName(record) + "\" is not of the kind " +
                  Flag(option.name) + " sets");
  return record;
}

}  // namespace

// Here `what` is printed as given, so callers pass an option with its dashes on, unlike the
// `option` parameters elsewhere.
std::int32_t ParseFrame(const std::string& what, const std::string& text) {
  const auto frame = DecimalInteger(text, 0, kMaxFrame);
  if (!frame)
    throw UsageError(what + ": malformed frame \"" + text + "\": expected a whole number 0 to " +
                     std::to_string(kMaxFrame));
  return static_cast<std::int32_t>(*frame);
}

// The name is a fixed array that may be full with no terminator, so the search for one stops at
// the array's size.
std::string ControlName(const ControlRecord& record) {
  const void* end = std::memchr(record.name, '\0', kControlNameSize);
  return std::string(record.name, end ? static_cast<const char*>(end) - record.name
                                      : static_cast<std::ptrdiff_t>(kControlNameSize));
}

// Copies the entries into strings, so the result does not depend on the record's text. A record of
// another kind, or one with no text, has no choices.
std::vector<std::string> PopupChoices(const ControlRecord& record) {
  if (record.kind != kControlKindPopup || record.value.popup.choices == nullptr) return {};
  const std::vector<std::string_view> entries = ChoiceEntries(record.value.popup.choices);
  return {entries.begin(), entries.end()};
}

// The views passed on point into `choices`, which lives until the call returns.
std::int32_t ParseChoice(const std::string& option, const ControlRecord& record,
                         const std::string& text) {
  const std::vector<std::string> choices = PopupChoices(record);
  return ParseChoice(option, std::vector<std::string_view>(choices.begin(), choices.end()), text);
}

std::int32_t ParseChoice(const std::string& option, const std::vector<std::string_view>& entries,
                         const std::string& text) {
  if (const auto choice = TypedChoice(entries, text)) return *choice;
  throw UsageError(Flag(option) + ": unknown choice \"" + text + "\": expected " +
                   ChoicesExpected(entries));
}

// The "#RRGGBB" form fills both `exact` and `color`, the float form `color` alone. ApplyControls
// and the warning tell the two apart by whether `exact` is set.
ControlKey ParseColour(const std::string& option, const std::string& text) {
  constexpr const char* kExpected = "#RRGGBB or r,g,b";
  ControlKey key;
  if (text.starts_with('#')) {
    // The '#' and three pairs of digits; the fixed indexes below rely on this length.
    if (text.size() != 7) Malformed(option, "colour", text, kExpected);
    std::uint8_t channel[3];
    for (int c = 0; c < 3; ++c) {
      const int high = HexDigit(text[1 + 2 * c]);
      const int low = HexDigit(text[2 + 2 * c]);
      if (high < 0 || low < 0) Malformed(option, "colour", text, kExpected);
      // For "#FF8000" the second channel reads '8' and '0', so 8 * 16 + 0 = 128.
      channel[c] = static_cast<std::uint8_t>(high * 16 + low);
    }
    key.exact = Pixel8{255, channel[0], channel[1], channel[2]};
    // The float colour the host holds for an 8-bit one.
    key.color = PixelF32{1.0f, channel[0] / 255.0f, channel[1] / 255.0f, channel[2] / 255.0f};
    return key;
  }
  float channel[3];
  std::size_t start = 0;
  for (int c = 0; c < 3; ++c) {
    const auto comma = text.find(',', start);
    // A comma must follow the first two channels and not the third: "1,2" fails on the second
    // pass, "1,2,3,4" on the third.
    if ((comma == std::string::npos) != (c == 2)) Malformed(option, "colour", text, kExpected);
    const auto number = DecimalNumber<float>(
        text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (!number) Malformed(option, "colour", text, kExpected);
    channel[c] = *number;
    // After the third channel there is no comma and this wraps to 0, which is harmless as the loop
    // ends there.
    start = comma + 1;
  }
  key.color = PixelF32{1.0f, channel[0], channel[1], channel[2]};
  return key;
}

// Inverse of the scaling in ParseSlider: 32768 shows as 50 on a percentage slider and as 0.5 on a
// plain one.
double SliderShown(const ControlRecord& record, std::int32_t fixed) {
  const bool percent = (record.value.fixedSlider.displayFlags & kSliderDisplayPercent) != 0;
  return fixed / double{kFixedOne} * (percent ? 100.0 : 1.0);
}

// The search starts at index 1, so control 0 is never found, and the first match wins when two
// names share a first word. A name without a space is compared whole.
std::optional<std::int32_t> FindControl(hostsim::Host& host, const std::string& option) {
  for (std::int32_t index = 1; index < host.controls().Count(); ++index) {
    const std::string name = ControlName(host.controls().Record(index));
    if (LowerAscii(name.substr(0, name.find(' '))) == option) return index;
  }
  return std::nullopt;
}

// Settings come out in table order, and one bad value throws away them all.
std::vector<ControlSetting> ResolveControls(hostsim::Host& host, const ControlRequests& requests) {
  std::vector<ControlSetting> settings;
  for (const ControlOption& option : kControlOptions) {
    const auto request = requests.find(option.name);
    if (request == requests.end()) continue;
    ControlSetting setting{option.name, 0, option.kind, {}};
    const ControlRecord& record = RecordFor(host, option, setting.index);
    for (const RawKey& raw :
         SplitKeys(option.name, request->second, option.kind == kControlKindColor)) {
      ControlKey key;
      switch (option.kind) {
        case kControlKindPopup:
          key.number = ParseChoice(option.name, record, raw.value);
          break;
        case kControlKindColor:
          key = ParseColour(option.name, raw.value);
          break;
        default:
          key = ParseSlider(option.name, record, raw.value);
          break;
      }
      // Set after the switch, because ParseColour replaces the whole key.
      key.frame = raw.frame;
      setting.keys.push_back(key);
    }
    settings.push_back(std::move(setting));
  }
  return settings;
}

// A key with a frame is added at that frame's time; one without sets the control's plain value.
// SplitKeys lets a frameless key stand only alone, so the two do not mix within an option.
void ApplyControls(hostsim::Host& host, const std::vector<ControlSetting>& settings) {
  hostsim::ControlStore& controls = host.controls();
  for (const ControlSetting& setting : settings) {
    for (const ControlKey& key : setting.keys) {
      if (key.frame) {
        const std::int32_t time = TimeOfFrame(*key.frame);
        if (setting.kind == kControlKindPopup)
          controls.AddPopupKey(setting.index, time, key.number);
        else if (setting.kind == kControlKindColor)
          controls.AddColorKey(setting.index, time, key.color);
        else
          controls.AddFixedKey(setting.index, time, key.number);
      } else if (setting.kind == kControlKindPopup) {
        controls.SetPopup(setting.index, key.number);
      } else if (setting.kind == kControlKindColor) {
        // Only a frameless colour is passed on in its 8-bit form; at a frame, "#RRGGBB" goes in as
        // floats, each channel over 255.
        if (key.exact)
          controls.SetColor8(setting.index, *key.exact);
        else
          controls.SetColor(setting.index, key.color);
      } else {
        controls.SetFixed(setting.index, key.number);
      }
    }
  }
}

// "255,128,0" is whole bytes, so the warning offers #FF8000; "1.5,0,0" is not, and gets the
// warning without a hex form.
std::optional<std::string> ChannelsAboveOneWarning(std::string_view what, const PixelF32& color) {
  const float channels[3] = {color.red, color.green, color.blue};
  if (std::none_of(std::begin(channels), std::end(channels), [](float v) { return v > 1; }))
    return std::nullopt;
  std::string typed;
  std::string hex = "#";
  bool bytes = true;  // every channel a whole number 0 to 255
  for (const float v : channels) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    if (!typed.empty()) typed += ',';
    typed += text;
    // Once a channel fails this stays false, and the unfinished hex text is left out of the
    // message. The limit of 255 also keeps each channel to the two digits the buffer has room for.
    bytes = bytes && v >= 0 && v <= 255 && v == std::floor(v);
    if (bytes) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(v));
      hex += digits;
    }
  }
  return std::string(what) + " " + typed +
         ": the channels of r,g,b are floats, 1 full, and a render at 8 or 16 bits clamps "
         "them to 1" +
         (bytes ? "; " + hex + " is the 8-bit form" : std::string());
}

std::optional<std::string> ChannelsAboveOneWarning(const std::vector<ControlSetting>& settings) {
  for (const ControlSetting& setting : settings) {
    if (setting.kind != kControlKindColor) continue;
    for (const ControlKey& key : setting.keys) {
      // Channels made from bytes cannot pass 1.
      if (key.exact) continue;
      if (auto warning = ChannelsAboveOneWarning(Flag(setting.option), key.color)) return warning;
    }
  }
  return std::nullopt;
}

}  // namespace duskara::cli
