// Named looks: a tone mode, the five colours and a blend under one name,
// read from presets files. The built-in library and the files users keep
// are read alike, and the command-line tool and the frei0r filter choose
// their controls by these names, so a name gives the same look in both.
//
// A presets file is JSON:
//
//   {"presets": {"NAME": {"tones": "pentone", "highlights": "#FFF0C0",
//                         "brights": "#E0A060", "midtones": "#A04040",
//                         "darktones": "#402050", "shadows": "#100010",
//                         "blend": 25}}}
//
// The fields are named as the controls' options and the filter's
// parameters are: the first word of the control's name in lower case. A
// field left out takes the effect's default. Colours are "#RRGGBB", 8-bit
// stops as the filter holds them; the blend is a percentage 0 to 100, as
// the tool's --blend. Front ends only: the effect never reads presets.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/ControlSet.h"
#include "host/Types.h"

namespace duskara::presets {

// Where the built-in presets come from, as a preset's origin says it.
inline constexpr char kBuiltInOrigin[] = "built-in";
// A name is a letter, then letters, digits, "-" and "_": text every host
// passes through unchanged, and never a tone choice's number.
inline constexpr std::size_t kMaxNameLength = 31;
// A presets file nests a preset's fields two levels deep; deeper nesting
// than this is refused before anything walks it.
inline constexpr std::size_t kMaxDepth = 8;
// Presets files are small; this keeps a wrong path (a video, a device
// linked in its place) from being read.
inline constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

struct Preset {
  std::string name;
  std::int32_t tones = 0;                      // the Tones choice
  std::array<Pixel8, kControlCount> colors{};  // by ControlIndex; the colour controls only
  std::int32_t blend = 0;                      // 16.16
  std::string origin;                          // kBuiltInOrigin or the file's path

  const Pixel8& Color(ControlIndex index) const { return colors[static_cast<std::size_t>(index)]; }
  // The same look: mode, colours and blend, whatever the name and origin.
  bool SameLook(const Preset& other) const;
};

/// The field that sets a control: "tones", "highlights", ..., "blend".
std::string FieldName(ControlIndex index);
/// The control a field sets, or nothing.
std::optional<ControlIndex> FieldControl(std::string_view field);

/// Why `name` cannot name a preset, or nothing when it can.
std::optional<std::string> NameFault(std::string_view name);
/// Names are matched in any case.
bool SameName(std::string_view a, std::string_view b);

/// A blend percentage 0 to 100 as the slider's 16.16 value, the nearest,
/// as the tool's --blend takes it; nothing outside the range.
std::optional<std::int32_t> BlendFixed(double percent);
/// The 16.16 value as the shortest percentage that reads back to it.
double BlendPercent(std::int32_t fixed);
/// "25%" or "37.5%".
std::string BlendText(std::int32_t fixed);
/// "#RRGGBB" in either case, or nothing.
std::optional<Pixel8> ParseHex(std::string_view text);
/// "#RRGGBB" in upper case.
std::string HexText(const Pixel8& color);
/// A Tones choice as a preset names it: the mode in lower case, or the
/// number of a choice without a name.
std::string TonesText(std::int32_t choice);

/// What one source of presets gave: its presets in order, and one line for
/// each thing wrong, naming the source. A file that cannot be read or
/// parsed gives no presets; a preset with a fault is left out alone.
struct Reading {
  std::string origin;
  std::vector<Preset> presets;
  std::vector<std::string> problems;
  std::map<std::string, std::string> refused;  // by name in lower case: why
};

/// The presets in `text`, which came from `origin`. A malformed text is
/// refused with the line and column of the fault, nesting deeper than
/// kMaxDepth and a second "presets" member with the line where they start.
/// Names that differ only in case are one name, the later counting, and a
/// problem.
Reading ReadText(std::string_view text, const std::string& origin);

/// The bytes of a presets file, or why they cannot be read. Only a regular
/// file of at most kMaxFileBytes is read: anything else (a folder, a FIFO,
/// a device) is refused before reading and without waiting for a writer.
struct FileText {
  std::optional<std::string> text;
  std::string problem;   // when there is no text: one line naming the path
  bool missing = false;  // no such file
};
FileText ReadWhole(const std::string& path);
/// The presets in the file at `path`; a file that does not exist is a
/// problem unless `optional`.
Reading ReadFile(const std::string& path, bool optional = false);
/// The built-in library.
Reading BuiltIn();

/// The presets file in the user's configuration folder:
/// $XDG_CONFIG_HOME/duskara/presets.json, or ~/.config/duskara/presets.json
/// when XDG_CONFIG_HOME is unset, empty or not absolute. Nothing when
/// neither is known.
std::optional<std::string> UserFile();

/// Presets from several sources, a later one taking the place of an
/// earlier one of the same name.
class Library {
 public:
  struct Entry {
    Preset preset;
    std::vector<std::string> replaced;  // the origins of the presets it took the place of
  };

  void Add(const Reading& reading);

  const Preset* Find(std::string_view name) const;
  /// Why the preset of that name was left out of its file, or nothing.
  std::optional<std::string> Refusal(std::string_view name) const;
  /// Up to `count` names nearest to `name` in spelling, nearest first;
  /// with `closeOnly`, only those a slip of the keyboard away (an edit for
  /// every three letters) or that begin with it.
  std::vector<std::string> Nearest(std::string_view name, std::size_t count,
                                   bool closeOnly = false) const;
  /// In the order the names first came.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::map<std::string, std::size_t> byName_;  // by name in lower case: its place in entries_
  std::map<std::string, std::string> refused_;
};

/// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& names);

/// How far apart two spellings are: the optimal string alignment distance,
/// edits with a swap of two neighbours as one, so that "sepai" is one from
/// "sepia". Shared by every answer that names the nearest names to a slip.
std::size_t SpellingDistance(std::string_view a, std::string_view b);

/// A file that cannot take a preset without losing what it holds.
class SaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The text of a presets file holding `preset` and everything `existing`
/// held: a preset of the same name (in any case) is replaced where it
/// stood, a new one added at the end, and every other member kept as it
/// was, numbers as the file spelt them. An empty `existing` is a new file.
/// Throws SaveError, naming `path`, when `existing` is not a presets file or
/// does not say which preset it means: two "presets" members, or names
/// that differ only in case.
std::string SavedText(std::string_view existing, const std::string& path, const Preset& preset,
                      bool& replaced);

}  // namespace duskara::presets
