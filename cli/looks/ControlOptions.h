// The effect's controls as command-line options: what the user typed, and
// the values the host's controls get from it.
//
// Every option names a control by the first word of the control's own name
// ("Tones" is --tones, "Blend w. Original" is --blend), and every range and
// choice comes from the record the effect defined, so the tool follows the
// effect instead of repeating it. A control no option names keeps the
// effect's default.
//
// Values: Tones by choice name (any case) or choice number; colours as
// "#RRGGBB" or float "r,g,b" (floats may lie outside 0..1: the float render
// uses them as given, the 8-bit reading sees them rounded and clamped);
// sliders shown as percentages in percent, stored as the nearest 16.16
// value. Any of them as keyframes "VALUE@FRAME,VALUE@FRAME,...": popups hold
// a key until the next, sliders and colours change linearly between keys.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ControlTable.h"  // kSeparatorChoice: the line a popup shows as a separator
#include "host/Records.h"

namespace duskara::hostsim {
class Host;
}

namespace duskara::cli {

// Frames are numbered from 0; frame f renders at host time f * kTimeStep in
// units of 1 / kTimeScale seconds, so at 24 frames a second.
inline constexpr std::int32_t kTimeStep = 1;
inline constexpr std::int32_t kTimeScale = 24;
inline constexpr std::int32_t kMaxFrame = 9'999'999;
constexpr std::int32_t TimeOfFrame(std::int32_t frame) { return frame * kTimeStep; }

// A frame number as typed; throws UsageError naming `what`.
std::int32_t ParseFrame(const std::string& what, const std::string& text);

// The options and the kind of control each one sets.
struct ControlOption {
  const char* name;  // without the dashes
  std::int32_t kind;
  const char* help;
};
extern const ControlOption kControlOptions[7];

// Said when a colour option has no value or an empty one: what an unquoted
// "#RRGGBB" leaves, as the shell takes the rest of the line for a comment.
inline constexpr const char* kQuoteColourHint =
    "quote a #RRGGBB colour ('#FFF0C0'): unquoted, the shell takes # and what follows for a "
    "comment";

// What was typed, by option name; only the options given appear.
using ControlRequests = std::map<std::string, std::string>;

// One value of a control, at a frame or for all time.
struct ControlKey {
  std::optional<std::int32_t> frame;
  std::int32_t number = 0;      // popup choice or 16.16 slider value
  PixelF32 color{};             // colour controls
  std::optional<Pixel8> exact;  // a colour given as #RRGGBB
};

struct ControlSetting {
  std::string option;
  std::int32_t index = 0;  // in the control array
  std::int32_t kind = 0;
  std::vector<ControlKey> keys;
};

// The settings for a host whose effect has defined its controls. Checks
// every value against its control's record. Throws UsageError for a value
// that is malformed or out of range, Failure when the effect has no control
// an option names, or one of another kind.
std::vector<ControlSetting> ResolveControls(hostsim::Host& host, const ControlRequests& requests);

// For a render at 8 or 16 bits, which clamps colour channels to 0..1: the
// warning for the first colour given as floats with a channel above 1,
// which looks like an 8-bit colour typed as r,g,b ("255,128,0"), with its
// #RRGGBB form when it has one. Nothing when there is none. A float render
// takes such channels as they are, and wants no warning.
std::optional<std::string> ChannelsAboveOneWarning(const std::vector<ControlSetting>& settings);
// The same for one colour given as floats, named `what`, in every front end.
std::optional<std::string> ChannelsAboveOneWarning(std::string_view what, const PixelF32& color);

// Gives the host's controls the settings' values.
void ApplyControls(hostsim::Host& host, const std::vector<ControlSetting>& settings);

// The control an option names, by the first word of its name, or nothing.
std::optional<std::int32_t> FindControl(hostsim::Host& host, const std::string& option);

// A control record's name, and the choices of a popup's text.
std::string ControlName(const ControlRecord& record);
std::vector<std::string> PopupChoices(const ControlRecord& record);

// The choice number of a Tones value as typed (a choice name in any case, or
// a number), among a popup record's choices or the entries of a choice text;
// throws UsageError.
std::int32_t ParseChoice(const std::string& option, const ControlRecord& record,
                         const std::string& text);
std::int32_t ParseChoice(const std::string& option, const std::vector<std::string_view>& entries,
                         const std::string& text);

// A colour as typed, "#RRGGBB" or float "r,g,b", without a frame; throws
// UsageError naming --`option`.
ControlKey ParseColour(const std::string& option, const std::string& text);

// A slider's 16.16 value as shown to the user: a percentage, or the plain
// number for a slider not shown as one.
double SliderShown(const ControlRecord& record, std::int32_t fixed);

}  // namespace duskara::cli
