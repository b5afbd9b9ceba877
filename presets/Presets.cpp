/*
 * Turns presets text into checked presets, and puts one preset back into such text. Reading runs
 * from ReadFile through ReadWhole to ReadText, where TreeReader builds a tree from the parser's
 * events and ReadFields checks a preset over the defaults; what is wrong is gathered as lines in
 * the Reading instead of thrown. Saving runs through SavedText, which must first pass the text
 * through TreeReader and CaseClashes, because Rewriter then parses it again and reports no fault
 * of its own. Library stacks Readings in the order they are added, and its maps are keyed by names
 * in lower case.
 */
#include "presets/Presets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <unordered_map>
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

// Entry n - 1 is choice n. Separators stay in the list, as TonesText relies on when it counts, so
// dropping them here would shift the choices after them.
std::vector<std::string_view> ToneEntries() {
  return ChoiceEntries(SettingsOf(ControlIndex::Tones).popup.choices);
}

// A name or field as a message shows it: quoted, control characters (C1
// ones too, as UTF-8 spells them), quotes and backslashes as \xNN, so that
// every message is one line whatever the file holds.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // UTF-8 spells U+0080 to U+009F as C2 followed by 80 to 9F. The length test comes first, so a
    // C2 that ends the text is not read past.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || text[i] == '"' || text[i] == '\\' || c1) {
      char escaped[16];
      // A C1 character is taken as two bytes at once: C2 85 becomes \xC2\x85, and the ++i keeps
      // the loop from meeting the 85 again. That is eight characters and a terminator, within the
      // buffer.
      if (c1)
        std::snprintf(escaped, sizeof escaped, "\\xC2\\x%02X",
                      static_cast<unsigned char>(text[++i]));
      else
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      quoted += escaped;
    } else {
      quoted += text[i];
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

// The line of the byte at `at` of `text`, from 1.
std::size_t LineAt(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, std::min(at, text.size()));
  return 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
}

// "PATH:LINE:COLUMN: malformed presets file: WHY", from the parser's
// position, which counts the bytes read up to and including the fault.
std::string Located(const std::string& origin, std::string_view text, std::size_t position,
                    const std::string& what) {
  // The position counts from 1 and the offset from 0. A text that breaks off is faulted one past
  // its last byte, which gives text.size() here.
  const std::size_t at = std::min<std::size_t>(position > 0 ? position - 1 : 0, text.size());
  // Columns count bytes from 1. In "{\n  x" the x is at offset 4 and the newline at 1, so its
  // column is 3; on the first line there is no newline before it and the offset plus one serves.
  const std::size_t lineStart = text.substr(0, at).rfind('\n');
  const std::size_t column = lineStart == std::string_view::npos ? at + 1 : at - lineStart;
  // The parser's own text: "[json.exception.parse_error.101] parse error
  // at line 3, column 8: syntax error while ...", or
  // "[json.exception.out_of_range.406] number overflow parsing '1e309'".
  std::string why = what;
  const std::size_t kind = why.find("] ");
  if (kind != std::string::npos) why = why.substr(kind + 2);
  // The ": " is sought only after "column ", so the first example comes down to "syntax error
  // while ...", and the second, which has no column, keeps "number overflow parsing '1e309'"
  // whole.
  const std::size_t columnWord = why.find("column ");
  const std::size_t colon =
      columnWord == std::string::npos ? columnWord : why.find(": ", columnWord);
  if (colon != std::string::npos) why = why.substr(colon + 2);
  return origin + ":" + std::to_string(LineAt(text, at)) + ":" + std::to_string(column) +
         ": malformed presets file: " + why;
}

// Walks a text for the parser and leaves where it has read to, so that what
// the reader meets can be given its line.
class Cursor {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  Cursor() = default;
  // The end cursor gets a null `read`, as it has nothing to report.
  Cursor(const char* at, const char** read) : at_(at), read_(read) {}
  reference operator*() const { return *at_; }
  Cursor& operator++() {
    ++at_;
    // The position goes out through a pointer because the parser works on its own copy of the
    // cursor; a count kept inside would be lost with that copy.
    if (read_ != nullptr) *read_ = at_;
    return *this;
  }
  Cursor operator++(int) {
    Cursor before = *this;
    ++*this;
    return before;
  }
  // The reporting pointer takes no part, since the start cursor has one and the end cursor does
  // not, and they must still compare equal at the end of the text.
  bool operator==(const Cursor& other) const { return at_ == other.at_; }

 private:
  const char* at_ = nullptr;
  const char** read_ = nullptr;
};

// Gives the parser's events to `handler`, which can ask `read` how far the
// text has been read.
template <typename Handler>
void Parse(std::string_view text, Handler& handler, const char*& read) {
  // Set before parsing so that a handler can subtract text.data() from it even if nothing was
  // read.
  read = text.data();
  // The result is dropped on purpose: a handler that returns false stops the parse, and what went
  // wrong is kept in the handler. Text after the first whole value is a parse error.
  nlohmann::ordered_json::sax_parse(Cursor(text.data(), &read),
                                    Cursor(text.data() + text.size(), nullptr), &handler);
}

// A presets file as a tree, read from the parser's events without ever
// recursing: nesting past kMaxDepth is refused where it starts, before
// anything walks the tree, and a second "presets" member is refused as
// ambiguous. Objects keep every member in the order of the file, without
// looking for an earlier one of the same key: a file of many presets reads
// in linear time, and what a key given twice means is for the reader of
// the tree to say.
class TreeReader {
 public:
  // The whole parse happens here, after the members below have their initial values. Text and
  // origin are held by reference and must outlive the reader. Ask fault() before root(): after a
  // fault the tree holds just what was read up to it.
  TreeReader(std::string_view text, const std::string& origin) : text_(text), origin_(origin) {
    Parse(text, *this, read_);
  }
  Json& root() { return root_; }
  const std::optional<std::string>& fault() const { return fault_; }

  // Put gives the address of the stored value, which is not null, so a plain value does not stop
  // the parse.
  bool null() { return Put(nullptr) != nullptr; }
  bool boolean(bool value) { return Put(value) != nullptr; }
  bool number_integer(std::int64_t value) { return Put(value) != nullptr; }
  bool number_unsigned(std::uint64_t value) { return Put(value) != nullptr; }
  bool number_float(double value, const std::string&) { return Put(value) != nullptr; }
  bool string(std::string& value) { return Put(std::move(value)) != nullptr; }
  bool binary(Json::binary_t&) { return Refuse("binary data"); }  // never in JSON text
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(std::string& key) {
    // With one container open, the key belongs to the outermost object, so a preset that is itself
    // called "presets" is not counted. The counter moves only when both tests before it hold: the
    // first such key compares 0 and passes, the second compares 1 and is refused.
    if (open_.size() == 1 && key == kPresetsMember && presetsSeen_++ > 0)
      return Refuse("a second \"" + std::string(kPresetsMember) +
                    "\" member: which one holds the presets is ambiguous");
    // Held until the value arrives. Put moves it into the member as soon as a container opens,
    // before the keys inside that container overwrite it.
    key_ = std::move(key);
    return true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& error) {
    fault_ = Located(origin_, text_, position, error.what());
    return false;
  }

 private:
  bool Refuse(const std::string& why) {
    // `read_` stands one past the last byte taken, so the byte before it is the bracket or closing
    // quote that brought the refusal.
    const auto at = static_cast<std::size_t>(read_ - text_.data());
    fault_ = origin_ + ": line " + std::to_string(LineAt(text_, at > 0 ? at - 1 : 0)) + ": " + why;
    return false;
  }
  // Stores a value in the innermost open container, or as the root when none is open, and gives
  // its address. The pointers in `open_` stay good when a vector grows, because the only one that
  // grows is that of the innermost container, and what it holds already is closed.
  Json* Put(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) {
      auto& array = container.get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return &array.back();
    }
    // The ordered map's own insertion compares the key with the members before it, which makes
    // many presets quadratic. Appending to the vector underneath skips that, and lets a repeated
    // key stand twice.
    auto& members = static_cast<Json::object_t::Container&>(container.get_ref<Json::object_t&>());
    members.emplace_back(std::move(key_), std::move(value));
    return &members.back().second;
  }
  bool Open(Json empty) {
    // Checked before Put, so the refused container does not join the tree. The eighth level opens
    // with seven on the stack; the ninth finds eight and is refused.
    if (open_.size() >= kMaxDepth) return Refuse("nested too deeply");
    open_.push_back(Put(std::move(empty)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  std::string_view text_;
  const std::string& origin_;
  const char* read_ = nullptr;
  Json root_;
  std::vector<Json*> open_;  // the containers being read, outermost first
  std::string key_;
  int presetsSeen_ = 0;
  std::optional<std::string> fault_;
};

// The names in "presets" that differ only in case from an earlier one, each
// with the earlier one: a file that holds both does not say which it means.
std::vector<std::pair<std::string, std::string>> CaseClashes(const Json& presets) {
  // Later spellings are paired with the first one, as emplace leaves an existing entry alone:
  // "Dusk", "dusk", "DUSK" gives (Dusk, dusk) and (Dusk, DUSK). A name repeated letter for letter
  // is paired too.
  std::vector<std::pair<std::string, std::string>> clashes;
  std::unordered_map<std::string, std::string> seen;
  for (const auto& [name, fields] : presets.items()) {
    const auto [first, fresh] = seen.emplace(LowerAscii(name), name);
    if (!fresh) clashes.emplace_back(first->second, name);
  }
  return clashes;
}

// A value as a message shows it: JSON text, cut short.
std::string Shown(const Json& value) {
  constexpr std::size_t kMaxShown = 40;
  // Without an indent the dump is a single line. It recurses, which the depth limit in TreeReader
  // keeps shallow.
  const std::string text = value.dump();
  return text.size() <= kMaxShown ? text : text.substr(0, kMaxShown) + "...";
}

// Sets the fields of one preset, over the effect's defaults. Gives what is
// wrong with them, or nothing.
std::optional<std::string> ReadFields(const Json& fields, Preset& preset) {
  // The defaults go in first, so a field left out keeps its default. When a fault is returned the
  // preset may be half set and must be dropped, as ReadText does.
  preset.tones = SettingsOf(ControlIndex::Tones).popup.defaultChoice;
  preset.blend = SettingsOf(ControlIndex::Blend).slider.defaultValue;
  for (const ControlSettings& control : kControlTable)
    if (control.kind == ControlKind::Color)
      preset.colors[static_cast<std::size_t>(control.index)] = control.color;
  if (!fields.is_object()) return "expected an object of fields (" + AllFields() + ")";

  // The first fault ends the reading, so a preset gives at most one problem. A field given twice
  // is set twice and the later value stays.
  for (const auto& [field, value] : fields.items()) {
    const auto index = FieldControl(field);
    // Fields match letter for letter, unlike preset names: "Tones" is unknown. Past this line the
    // field is one of the table's names, so the messages below show it without Quoted.
    if (!index) return "unknown field " + Quoted(field) + " (the fields are " + AllFields() + ")";
    const ControlSettings& control = SettingsOf(*index);
    if (control.kind == ControlKind::Popup) {
      const auto entries = ToneEntries();
      // Only a string is tried; a bare 2 is refused. JsonOf keeps to this by writing a choice
      // without a name as a string as well.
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
      // Whole and fractional numbers both pass, but "25" in quotes does not.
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

// Writes a field for each control in the table, defaults included, so that a saved look does not
// shift if a default changes.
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
        // A whole percentage is written as an integer, since the library would print the double 25
        // as "25.0".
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

// True for an empty text too. These four characters are the whole of JSON's white space.
bool Blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// JSON text of `value`, indented as a member `depth` levels down.
std::string Indented(const Json& value, std::size_t depth) {
  // The dump writes a newline within a string as an escape, so each '\n' here is layout and can
  // take extra spaces. At depth 2 a preset's fields move from 2 spaces to 6, and its closing brace
  // from 0 to 4.
  std::string text = value.dump(2);
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '\n') out.append(2 * depth, ' ');
  }
  return out;
}

// Writes a presets file back from the parser's events, with `preset` in
// the place of the member of its name in "presets", or last: indented as
// dump(2) indents, numbers as the file spelt them, without recursing
// however the members nest.
class Rewriter {
 public:
  // The parse runs here, so the output is ready once the object exists. The text must already have
  // passed TreeReader, with an object as its root: an error here would just leave the output cut
  // short.
  Rewriter(std::string_view text, const Preset& preset) : preset_(preset) {
    const char* read = nullptr;
    Parse(text, *this, read);
  }
  std::string& text() { return out_; }
  bool replaced() const { return replaced_; }

  bool null() { return Scalar("null"); }
  bool boolean(bool value) { return Scalar(value ? "true" : "false"); }
  bool number_integer(std::int64_t value) { return Scalar(std::to_string(value)); }
  bool number_unsigned(std::uint64_t value) { return Scalar(std::to_string(value)); }
  // The source text keeps spellings such as 0.10 or 1e2. Integers too large for 64 bits arrive
  // here as well, and so keep their digits.
  bool number_float(double, const std::string& source) { return Scalar(source); }
  bool string(std::string& value) { return Scalar(Json(value).dump()); }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return Open('{'); }
  bool start_array(std::size_t) { return Open('['); }
  bool end_object() {
    // Must run before Close, while the ending object is still the innermost level. A preset not
    // met so far goes in last, and `replaced_` stays false because nothing gave way to it.
    if (skipping_ == 0 && InPresets() && !replaced_) Member(preset_.name, JsonOf(preset_));
    // The outermost object ends without a "presets" member, so one is added holding this preset
    // alone: {"a": 1} gains it after "a".
    if (skipping_ == 0 && levels_.size() == 1 && !presetsSeen_) {
      Json presets = Json::object();
      presets[preset_.name] = JsonOf(preset_);
      Member(kPresetsMember, presets);
    }
    return Close('}');
  }
  bool end_array() { return Close(']'); }
  bool key(std::string& key) {
    if (skipping_ > 0) return true;
    if (levels_.size() == 1 && key == kPresetsMember) presetsSeen_ = true;
    // Changes only at the outermost level, so it still names the enclosing member while deeper
    // keys go by. InPresets depends on that.
    if (levels_.size() == 1) topKey_ = key;
    // The new member is written whole at the old key, with the new spelling of the name: saving
    // "dusk" over "Dusk" leaves "dusk" in its place. What remains is to pass over the old value.
    if (InPresets() && SameName(key, preset_.name)) {
      Member(preset_.name, JsonOf(preset_));
      replaced_ = true;
      skipValue_ = true;  // the old preset's fields go
      return true;
    }
    Element();
    out_ += Json(key).dump() + ": ";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;  // the text was read whole before
  }

 private:
  struct Level {
    bool array;
    // Elements written so far; it decides the comma before the next one and whether the closing
    // bracket needs its own line.
    std::size_t count = 0;
  };

  bool InPresets() const {
    // Two levels open under the top key "presets" means the innermost object is the one that maps
    // names to presets.
    return levels_.size() == 2 && !levels_.back().array && topKey_ == kPresetsMember;
  }
  // The separator and indentation before an element of the innermost level.
  void Element() {
    if (levels_.empty()) return;
    // The first element gets no comma, the later ones do. The count is also what tells Close that
    // the container is not empty.
    if (levels_.back().count++ > 0) out_ += ',';
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  void Member(const std::string& key, const Json& value) {
    Element();
    out_ += Json(key).dump() + ": " + Indented(value, levels_.size());
  }
  // Leaves out the value after the replaced preset's key: one scalar, or a
  // container to its end.
  bool Skipped(bool opens, bool closes) {
    // The first event after the replaced key settles what is left out. For {"a": [1]} the opening
    // brace sets `skipping_` to 1, "[" makes it 2, "]" 1 and "}" 0; that last bracket is still
    // dropped, and the next event is written again.
    if (skipValue_) {
      skipValue_ = false;
      if (!opens) return true;
      skipping_ = 1;
      return true;
    }
    if (skipping_ == 0) return false;
    if (opens) ++skipping_;
    if (closes) --skipping_;
    return true;
  }
  bool Scalar(const std::string& text) {
    if (Skipped(false, false)) return true;
    // In an array an element brings its own separator; in an object key() has already written it.
    if (!levels_.empty() && levels_.back().array) Element();
    out_ += text;
    return true;
  }
  bool Open(char bracket) {
    if (Skipped(true, false)) return true;
    if (!levels_.empty() && levels_.back().array) Element();
    out_ += bracket;
    // Pushed after the bracket is written, so the separator above belongs to the outer container
    // and later elements are indented one level deeper.
    levels_.push_back({bracket == '['});
    return true;
  }
  bool Close(char bracket) {
    if (Skipped(false, true)) return true;
    // Read before the level goes. An empty container closes on the same line, as {} or [], the way
    // dump(2) prints it.
    const bool empty = levels_.back().count == 0;
    levels_.pop_back();
    if (!empty) {
      out_ += '\n';
      out_.append(2 * levels_.size(), ' ');
    }
    out_ += bracket;
    return true;
  }

  const Preset& preset_;
  std::string out_;
  std::vector<Level> levels_;
  std::string topKey_;  // the last member's key in the outermost object
  bool presetsSeen_ = false;
  bool replaced_ = false;
  bool skipValue_ = false;
  std::size_t skipping_ = 0;  // containers open in a value left out
};

}  // namespace

bool Preset::SameLook(const Preset& other) const {
  if (tones != other.tones || blend != other.blend) return false;
  for (const ControlSettings& control : kControlTable) {
    if (control.kind != ControlKind::Color) continue;
    const Pixel8& a = Color(control.index);
    const Pixel8& b = other.Color(control.index);
    // Red, green and blue are compared; the remaining member, which ParseHex sets to 255, is left
    // out because a preset cannot choose it.
    if (a.red != b.red || a.green != b.green || a.blue != b.blue) return false;
  }
  return true;
}

std::string FieldName(ControlIndex index) {
  const std::string_view name = SettingsOf(index).name;
  // A name of one word has no space; find then gives npos and substr takes it whole.
  return LowerAscii(name.substr(0, name.find(' ')));
}

std::optional<ControlIndex> FieldControl(std::string_view field) {
  // The first match wins, so the first words of the control names in the table must differ, or a
  // later control could not be reached by its field.
  for (const ControlSettings& control : kControlTable)
    if (FieldName(control.index) == field) return control.index;
  return std::nullopt;
}

std::optional<std::string> NameFault(std::string_view name) {
  // Plain ASCII ranges instead of the C library's tests, so the answer does not vary with the
  // locale and the bytes of accented letters are refused.
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (name.empty()) return "a preset needs a name";
  // Bytes and characters agree for a name that passes, as the next test admits ASCII only. 31 is
  // allowed, 32 is not.
  if (name.size() > kMaxNameLength)
    return "a preset's name has at most " + std::to_string(kMaxNameLength) + " characters";
  if (!letter(name.front()) || !std::all_of(name.begin(), name.end(), [&](char c) {
        return letter(c) || digit(c) || c == '-' || c == '_';
      }))
    return "a preset's name is a letter, then letters, digits, \"-\" and \"_\"";
  // Tried last, on text that already has the shape of a name, so that a word cannot mean both a
  // tone mode and a preset.
  if (TypedChoice(ToneEntries(), name)) return "a tone mode's name cannot name a preset";
  return std::nullopt;
}

bool SameName(std::string_view a, std::string_view b) { return LowerAscii(a) == LowerAscii(b); }

std::optional<std::int32_t> BlendFixed(double percent) {
  const SliderSettings& slider = SettingsOf(ControlIndex::Blend).slider;
  const double low = slider.validMin * 100.0 / kFixedOne;
  const double high = slider.validMax * 100.0 / kFixedOne;
  // The finite test is needed for NaN, which compares false with both bounds and would otherwise
  // reach lround, whose result for it is unspecified.
  if (!std::isfinite(percent) || percent < low || percent > high) return std::nullopt;
  // One percent is 655.36 steps: 25 gives 16384, and 12.34 gives 8087.14, rounded to 8087. The
  // clamp below holds rounding at the ends within the slider's range.
  const auto fixed = static_cast<std::int32_t>(std::lround(percent * (kFixedOne / 100.0)));
  return std::clamp(fixed, slider.validMin, slider.validMax);
}

double BlendPercent(std::int32_t fixed) {
  const double exact = fixed * 100.0 / kFixedOne;
  // A step of 16.16 is 0.0015 %: three decimals always find one.
  for (double scale = 1; scale <= 1e6; scale *= 10) {
    const double shown = std::round(exact * scale) / scale;
    // Fewest decimals first: 8087 is 12.33978 %, 12 reads back as 7864 and 12.3 as 8061, but 12.34
    // gives 8087 and is returned. A value outside the slider's range matches at no scale, since
    // BlendFixed gives nothing, and comes back unrounded.
    if (BlendFixed(shown) == fixed) return shown;
  }
  return exact;
}

std::string BlendText(std::int32_t fixed) {
  char text[32];
  // to_chars gives the shortest digits with a point in any locale. It writes no terminator, hence
  // the string made from the two ends.
  const auto end = std::to_chars(text, text + sizeof text, BlendPercent(fixed)).ptr;
  return std::string(text, end) + "%";
}

std::optional<Pixel8> ParseHex(std::string_view text) {
  // The exact length is what makes the two-character reads below stay inside the text.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint8_t channel[3];
  for (int c = 0; c < 3; ++c) {
    const char* first = text.data() + 1 + 2 * c;
    unsigned value = 0;
    const auto [stop, error] = std::from_chars(first, first + 2, value, 16);
    // from_chars stops quietly at the first character that is not a hex digit: "1G" would give 1
    // without an error, and the stop test refuses it.
    if (error != std::errc() || stop != first + 2) return std::nullopt;
    channel[c] = static_cast<std::uint8_t>(value);
  }
  return Pixel8{255, channel[0], channel[1], channel[2]};
}

std::string HexText(const Pixel8& color) {
  // The hash, six digits and the terminator fill this exactly.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", color.red, color.green, color.blue);
  return text;
}

std::string TonesText(std::int32_t choice) {
  const auto entries = ToneEntries();
  // Choices count from 1. Zero, a negative number, one past the list or a separator has no name
  // and falls through to its number.
  if (choice >= 1 && static_cast<std::size_t>(choice) <= entries.size()) {
    const std::string_view entry = entries[static_cast<std::size_t>(choice) - 1];
    if (entry != kSeparatorChoice) return LowerAscii(entry);
  }
  return std::to_string(choice);
}

Reading ReadText(std::string_view text, const std::string& origin) {
  Reading reading;
  reading.origin = origin;
  try {
    TreeReader tree(text, origin);
    // Comes before root() is used, as a faulty text leaves a partial tree.
    if (tree.fault()) {
      reading.problems.push_back(*tree.fault());
      return reading;
    }
    const Json& root = tree.root();
    const auto presets = root.is_object() ? root.find(kPresetsMember) : root.end();
    if (!root.is_object() || presets == root.end() || !presets->is_object()) {
      reading.problems.push_back(origin + ": not a presets file: expected an object with \"" +
                                 kPresetsMember + "\", an object of presets by name");
      return reading;
    }
    // An unknown member is a problem but does not stop the reading; the presets beside it still
    // count.
    for (const auto& [member, value] : root.items())
      if (member != kPresetsMember)
        reading.problems.push_back(origin + ": unknown member " + Quoted(member) +
                                   " (a presets file holds \"" + kPresetsMember + "\")");
    for (const auto& [first, later] : CaseClashes(*presets))
      reading.problems.push_back(
          origin + ": presets " + Quoted(first) + " and " + Quoted(later) +
          " differ only in case, and names are one in any case: " + Quoted(later) + " counts");

    // Holds positions in reading.presets, not pointers, since that vector may move as it grows. A
    // refused preset takes no position.
    std::unordered_map<std::string, std::size_t> places;  // by name in lower case
    for (const auto& [name, fields] : presets->items()) {
      Preset preset;
      preset.name = name;
      preset.origin = origin;
      // The name is checked before the fields, and the first fault found is the one reported. The
      // loop then goes on to the next preset.
      auto fault = NameFault(name);
      if (!fault) fault = ReadFields(fields, preset);
      if (fault) {
        const std::string line = origin + ": preset " + Quoted(name) + ": " + *fault;
        reading.problems.push_back(line);
        // Kept under the lower-case name so that Library::Refusal can explain a missing preset
        // however its name was typed.
        reading.refused[LowerAscii(name)] = line;
        continue;
      }
      // Names that differ only in case are one name: the later counts.
      const auto [place, fresh] = places.emplace(LowerAscii(name), reading.presets.size());
      // A later preset takes over the earlier position: "Dusk", "Ember", "dusk" lists as dusk,
      // Ember.
      if (fresh)
        reading.presets.push_back(std::move(preset));
      else
        reading.presets[place->second] = std::move(preset);
    }
  } catch (const Json::exception& error) {
    // The reader checks each value's type before taking it; whatever the
    // library still finds is the file's fault, and the file gives nothing.
    reading.presets.clear();
    reading.refused.clear();
    reading.problems.push_back(origin + ": malformed presets file: " + error.what());
  }
  return reading;
}

FileText ReadWhole(const std::string& path) {
  FileText result;
  const auto refuse = [&](const std::string& why) {
    result.problem = "cannot read " + path + ": " + why;
    return result;
  };
  // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // ENOENT also covers a missing folder on the way. Other failures, such as a lack of
    // permission, leave this false, so ReadFile reports them even for an optional file.
    result.missing = errno == ENOENT;
    return refuse(std::strerror(errno));
  }
  // Closes the descriptor on each return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks about the open descriptor rather than the path, so the checks hold for the very file that
  // is read even if the path changes meanwhile.
  if (::fstat(fd, &info) != 0) return refuse(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return refuse(std::strerror(EISDIR));
  if (!S_ISREG(info.st_mode)) return refuse("not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxFileBytes) {
    result.problem = path + " is too large for a presets file";
    return result;
  }
  std::string text;
  char buffer[1 << 16];
  // Stops as soon as the limit is passed, so a growing file can cost at most one buffer beyond it.
  while (text.size() <= kMaxFileBytes) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal may interrupt a read before any byte came; that is no failure, and the read is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse(std::strerror(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // A file that grew while it was read.
  if (text.size() > kMaxFileBytes) {
    result.problem = path + " is too large for a presets file";
    return result;
  }
  result.text = std::move(text);
  return result;
}

Reading ReadFile(const std::string& path, bool optional) {
  FileText file = ReadWhole(path);
  if (!file.text) {
    Reading failed;
    failed.origin = path;
    // Being optional excuses only a file that does not exist. Either way the Reading has no
    // presets and can still be added to a Library.
    if (!(optional && file.missing)) failed.problems.push_back(file.problem);
    return failed;
  }
  return ReadText(*file.text, path);
}

Reading BuiltIn() { return ReadText(kBuiltInText, kBuiltInOrigin); }

std::optional<std::string> UserFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative path is passed over and HOME is used instead. Whether the file exists is not looked
  // at here.
  if (config != nullptr && config[0] == '/') return std::string(config) + "/duskara/presets.json";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0')
    return std::string(home) + "/.config/duskara/presets.json";
  return std::nullopt;
}

void Library::Add(const Reading& reading) {
  for (const Preset& preset : reading.presets) {
    // If the name is new, emplace records the position the push below will fill; if not, it leaves
    // the old position alone.
    const auto [place, fresh] = byName_.emplace(LowerAscii(preset.name), entries_.size());
    if (fresh) {
      entries_.push_back({preset, {}});
    } else {
      Entry& same = entries_[place->second];
      // The old origin must be noted before the preset is overwritten. With three sources of one
      // name, the list holds the first two origins, oldest first.
      same.replaced.push_back(same.preset.origin);
      same.preset = preset;
    }
  }
  // Refusals live apart from the presets: a name can have both, when one source gave a good preset
  // and another a faulty one. The latest reason stays.
  for (const auto& [name, why] : reading.refused) refused_[name] = why;
}

const Preset* Library::Find(std::string_view name) const {
  const auto found = byName_.find(LowerAscii(name));
  // Points into `entries_`, so it does not outlast the next Add, which may move or overwrite the
  // entry.
  return found == byName_.end() ? nullptr : &entries_[found->second].preset;
}

std::optional<std::string> Library::Refusal(std::string_view name) const {
  const auto found = refused_.find(LowerAscii(name));
  if (found == refused_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::string> Library::Nearest(std::string_view name, std::size_t count,
                                          bool closeOnly) const {
  const std::string lower = LowerAscii(name);
  // Whole-number division with a floor of one: up to five letters allow one edit, six allow two.
  const std::size_t close = std::max<std::size_t>(1, lower.size() / 3);
  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (const Entry& entry : entries_) {
    const std::string other = LowerAscii(entry.preset.name);
    const std::size_t distance = SpellingDistance(lower, other);
    // "sep" is two edits from "sepia", beyond its limit of one, but counts as its beginning. Under
    // three letters a beginning is too weak a hint and is ignored.
    if (!closeOnly || distance <= close || (lower.size() >= 3 && other.starts_with(lower)))
      ranked.emplace_back(distance, entry.preset.name);
  }
  // Stable, so names at the same distance keep the order of the library.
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

std::string SavedText(std::string_view existing, const std::string& path, const Preset& preset,
                      bool& replaced) {
  // Set at once, so the caller's value is defined on each way out, a throw included.
  replaced = false;
  if (Blank(existing)) {
    Json root = Json::object();
    // Indexing a missing member creates it, which makes the "presets" object and the preset's
    // member in one step.
    root[kPresetsMember][preset.name] = JsonOf(preset);
    return root.dump(2) + "\n";
  }
  try {
    TreeReader tree(existing, path);
    // SaveError is not one of the library's exceptions, so the catch below lets it through
    // unchanged.
    if (tree.fault()) throw SaveError(*tree.fault());
    const Json& root = tree.root();
    if (!root.is_object()) throw SaveError(path + ": not a presets file: expected an object");
    const auto presets = root.find(kPresetsMember);
    if (presets != root.end()) {
      if (!presets->is_object())
        throw SaveError(path + ": not a presets file: \"" + kPresetsMember + "\" is not an object");
      // A clash between any two names refuses the save, even when the new preset has another name.
      // The fields of the presets already there are not checked; Rewriter carries them over as
      // they are.
      const auto clashes = CaseClashes(*presets);
      if (!clashes.empty())
        throw SaveError(path + ": presets " + Quoted(clashes.front().first) + " and " +
                        Quoted(clashes.front().second) +
                        " differ only in case: rename one, names are one in any case");
    }
  } catch (const Json::exception& error) {
    throw SaveError(path + ": malformed presets file: " + error.what());
  }
  Rewriter rewriter(existing, preset);
  // True only when an old preset gave way; one added at the end leaves it false.
  replaced = rewriter.replaced();
  return std::move(rewriter.text()) + "\n";
}

std::size_t SpellingDistance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i bytes of `a` and the first j of `b`. Case counts
  // as a difference, so Nearest lowers both spellings first.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  // Against an empty text the distance is the length: all deletions here, all insertions in the
  // row below.
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The swap builds on the distance before both letters. For "sepai" and "sepia" the last cell
      // takes d[3][3] + 1, which is 1, where two substitutions would have cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace duskara::presets
