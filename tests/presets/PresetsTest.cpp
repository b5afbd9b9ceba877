// The presets library as the tool and the filter read it: the built-in
// looks, the file format and what is refused in it, the order in which
// sources take each other's place, the nearest names, the blend's 16.16
// values and the saving of one preset among others.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "core/ControlTable.h"
#include "core/TypedValues.h"
#include "presets/Presets.h"

namespace duskara::testing {
namespace {

using presets::Library;
using presets::Preset;
using presets::ReadText;

// Alpha is left out, so two colours that differ in nothing else count as the same.
bool SameColor(const Pixel8& a, const Pixel8& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Sets an environment variable while it lives; unsets it for null.
class Environment {
 public:
  // The old value is copied into a string before the variable is changed, as the pointer getenv
  // gives may not survive setenv or unsetenv.
  Environment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // A variable that was unset before is unset again rather than set to an empty text, so tests
  // that run later in the same process find the environment as it was.
  ~Environment() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // The pointer is kept, not the text: the name must outlive the object, as the string literals
  // used here do.
  const char* name_;
  // Empty when the variable was not set at all, which is different from holding an empty string.
  std::optional<std::string> old_;
};

TEST(Presets, TheBuiltInLibraryReadsWholeAndItsLooksAreDistinct) {
  const presets::Reading builtIn = presets::BuiltIn();
  // The text after << is evaluated on failure alone, so front() is not called on an empty list
  // when the check passes.
  EXPECT_TRUE(builtIn.problems.empty()) << builtIn.problems.front();
  ASSERT_GE(builtIn.presets.size(), 8u);
  std::set<std::string> names;
  for (std::size_t i = 0; i < builtIn.presets.size(); ++i) {
    const Preset& preset = builtIn.presets[i];
    SCOPED_TRACE(preset.name);
    // Names are compared in lower case because lookup ignores case: insert reports false when an
    // earlier look already has the name in another spelling.
    EXPECT_TRUE(names.insert(LowerAscii(preset.name)).second);
    EXPECT_EQ(preset.origin, presets::kBuiltInOrigin);
    EXPECT_FALSE(presets::NameFault(preset.name));
    EXPECT_NE(preset.tones, static_cast<std::int32_t>(ToneMode::Separator));
    // With j below i each pair of looks is compared once, and a failure names the earlier look of
    // the pair.
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_FALSE(preset.SameLook(builtIn.presets[j])) << builtIn.presets[j].name;
  }
}

// The fields are named as the tool's options and the filter's parameters.
TEST(Presets, FieldsAreNamedByTheFirstWordOfTheControls) {
  // In the order of kControlTable, as the loop below pairs the two arrays by position.
  const char* expected[] = {"tones",     "highlights", "brights", "midtones",
                            "darktones", "shadows",    "blend"};
  // Fatal on purpose: with unequal lengths the loop would index past the end of the shorter array.
  ASSERT_EQ(std::size(kControlTable), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    // Both directions are checked, so a name written by FieldName is one that FieldControl finds
    // again.
    EXPECT_EQ(presets::FieldName(kControlTable[i].index), expected[i]);
    EXPECT_EQ(presets::FieldControl(expected[i]), kControlTable[i].index);
  }
  // Field names, unlike preset names, are matched exactly: a capital letter or further words after
  // the field name make it unknown.
  EXPECT_FALSE(presets::FieldControl("Tones"));
  EXPECT_FALSE(presets::FieldControl("blend w. original"));
}

TEST(Presets, FieldsLeftOutTakeTheEffectsDefaults) {
  // One preset sets three of its fields, the other none, so the defaults are seen both beside
  // given values and alone.
  const presets::Reading reading = ReadText(
      R"({"presets": {
           "warm": {"tones": "Pentone", "brights": "#e0a060", "blend": 37.5},
           "plain": {}}})",
      "warm.json");
  ASSERT_TRUE(reading.problems.empty()) << reading.problems.front();
  ASSERT_EQ(reading.presets.size(), 2u);
  const Preset& warm = reading.presets[0];
  EXPECT_EQ(warm.name, "warm");
  EXPECT_EQ(warm.origin, "warm.json");
  // "Pentone" with a capital still gives choice 3, so the names of tone modes are read in any
  // case.
  EXPECT_EQ(warm.tones, 3);
  // 37.5% in 16.16 fixed point is 0.375 * 65536 = 24576.
  EXPECT_EQ(warm.blend, 24576);
  EXPECT_TRUE(SameColor(warm.Color(ControlIndex::Brights), Pixel8{255, 0xE0, 0xA0, 0x60}));
  const Preset& plain = reading.presets[1];
  EXPECT_EQ(plain.tones, SettingsOf(ControlIndex::Tones).popup.defaultChoice);
  EXPECT_EQ(plain.blend, SettingsOf(ControlIndex::Blend).slider.defaultValue);
  // The expected colours come from the control table itself, so a changed default needs no change
  // here. Controls of another kind have no colour and are skipped.
  for (const ControlSettings& control : kControlTable) {
    if (control.kind != ControlKind::Color) continue;
    EXPECT_TRUE(SameColor(plain.Color(control.index), control.color)) << control.name;
    // Brights is the one colour that "warm" sets, and it was checked above; the others must still
    // be the defaults.
    if (control.index != ControlIndex::Brights) {
      EXPECT_TRUE(SameColor(warm.Color(control.index), control.color)) << control.name;
    }
  }
}

// The parser's position of the fault, as line and column of the file.
TEST(Presets, MalformedFilesAreRefusedWithTheirLineAndColumn) {
  const struct {
    const char* text;
    const char* problem;
  } cases[] = {
      {"{\n  \"presets\": {\n    \"a\": x\n  }\n}",
       "f.json:3:10: malformed presets file: syntax error while parsing value - invalid literal; "
       "last read: '\"a\": x'"},
      {"{\"presets\": {\"a\": {\"blend\": 1,}}}",
       "f.json:1:31: malformed presets file: syntax error while parsing object key - unexpected "
       "'}'; expected string literal"},
      {"",
       "f.json:1:1: malformed presets file: syntax error while parsing value - unexpected end "
       "of input; expected '[', '{', or a literal"},
      {"{\"presets\": {}}\n\n  }",
       "f.json:3:3: malformed presets file: syntax error while parsing value - unexpected '}'; "
       "expected end of input"},
      {"[1, 2]",
       "f.json: not a presets file: expected an object with \"presets\", an object of "
       "presets by name"},
      {"{\"presets\": [\"sepia\"]}",
       "f.json: not a presets file: expected an object with "
       "\"presets\", an object of presets by name"},
      {"{\"looks\": {}}",
       "f.json: not a presets file: expected an object with \"presets\", an "
       "object of presets by name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const presets::Reading reading = ReadText(c.text, "f.json");
    EXPECT_TRUE(reading.presets.empty());
    // Parsing stops at the first fault, so a malformed file gives one problem and no presets, not
    // even those that stood before the fault.
    ASSERT_EQ(reading.problems.size(), 1u);
    EXPECT_EQ(reading.problems.front(), c.problem);
  }
}

// A preset with a fault is left out alone, named with the field; the
// others in the file stand.
TEST(Presets, APresetWithAFaultNamesThePresetAndTheField) {
  // The fields are JSON text placed in the file as they stand, and the problem is what follows the
  // preset's name in the message. Wrong values are quoted back as JSON, which is why the text "10"
  // keeps its quotes and the number 150 has none. The last five cases have faultless fields and
  // fail by their name alone.
  const struct {
    const char* name;
    const char* fields;
    const char* problem;
  } cases[] = {
      {"hot", R"({"blend": 150})", "blend 150 is out of range 0% to 100%"},
      {"cold", R"({"blend": -0.5})", "blend -0.5 is out of range 0% to 100%"},
      {"text", R"({"blend": "10"})", "blend \"10\" is not a number: expected a percentage"},
      {"odd", R"({"tones": "sepia"})",
       "tones \"sepia\" is not a tone mode: expected duotone, tritone, pentone, solid, or a "
       "choice number 1 to 5"},
      {"count", R"({"tones": 3})",
       "tones 3 is not a tone mode: expected duotone, tritone, pentone, solid, or a choice "
       "number 1 to 5"},
      {"named", R"({"shadows": "black"})",
       "shadows \"black\" is not a colour: expected \"#RRGGBB\""},
      {"short", R"({"midtones": "#12345"})",
       "midtones \"#12345\" is not a colour: expected \"#RRGGBB\""},
      {"signed", R"({"midtones": "#+12345"})",
       "midtones \"#+12345\" is not a colour: expected \"#RRGGBB\""},
      {"float", R"({"highlights": [1, 0.5, 0]})",
       "highlights [1,0.5,0] is not a colour: expected \"#RRGGBB\""},
      {"typo", R"({"hilights": "#FFFFFF"})",
       "unknown field \"hilights\" (the fields are tones, highlights, brights, midtones, "
       "darktones, shadows and blend)"},
      {"list", R"(["pentone"])",
       "expected an object of fields (tones, highlights, brights, midtones, darktones, shadows "
       "and blend)"},
      {"3d", "{}", "a preset's name is a letter, then letters, digits, \"-\" and \"_\""},
      {"two words", "{}", "a preset's name is a letter, then letters, digits, \"-\" and \"_\""},
      {"", "{}", "a preset needs a name"},
      {"a-name-of-thirty-two-characters0", "{}", "a preset's name has at most 31 characters"},
      {"Duotone", "{}", "a tone mode's name cannot name a preset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The faulty preset stands between two good ones, so the checks below show that reading goes
    // on after it. The name is not escaped here, so a case's name must need no escaping in JSON.
    const std::string text = std::string(R"({"presets": {"before": {}, ")") + c.name +
                             "\": " + c.fields + R"(, "after": {"tones": "solid"}}})";
    const presets::Reading reading = ReadText(text, "mine.json");
    ASSERT_EQ(reading.problems.size(), 1u);
    const std::string problem = "mine.json: preset \"" + std::string(c.name) + "\": " + c.problem;
    EXPECT_EQ(reading.problems.front(), problem);
    ASSERT_EQ(reading.presets.size(), 2u);
    EXPECT_EQ(reading.presets[0].name, "before");
    EXPECT_EQ(reading.presets[1].name, "after");

    // A library also remembers what it left out: asked for the refused name, it can give the
    // reason, while Find treats the preset as absent.
    Library library;
    library.Add(reading);
    EXPECT_EQ(library.Refusal(c.name), problem);
    EXPECT_FALSE(library.Find(c.name));
  }
  // A name of 31 characters is a name.
  EXPECT_FALSE(presets::NameFault("a-name-of-thirty-one-characters"));
}

// Whatever a name holds, the problem is one line.
TEST(Presets, NamesInProblemsAreShownOnOneLine) {
  // After JSON's own escapes are undone, the first name holds a line break and two quotes, the
  // second an e with an acute accent.
  const presets::Reading reading = ReadText(
      "{\"presets\": {\"two\\nlines \\\"quoted\\\"\": {}, \"s\\u00e9pia\": {}}}", "f.json");
  // The line break and the quotes are shown as hexadecimal bytes, since either would break up the
  // quoted one-line message. The accented letter is printable and stays as its two UTF-8 bytes,
  // though it is still refused in a name.
  EXPECT_EQ(reading.problems,
            (std::vector<std::string>{
                "f.json: preset \"two\\x0Alines \\x22quoted\\x22\": a preset's name is a letter, "
                "then letters, digits, \"-\" and \"_\"",
                "f.json: preset \"s\xC3\xA9pia\": a preset's name is a letter, then letters, "
                "digits, \"-\" and \"_\""}));
}

// An unknown member costs the file nothing but a message, unlike an unknown field, which costs the
// preset that holds it.
TEST(Presets, AFileMemberOtherThanPresetsIsAProblemButTheFileIsRead) {
  const presets::Reading reading = ReadText(R"({"version": 2, "presets": {"mine": {}}})", "f.json");
  ASSERT_EQ(reading.problems.size(), 1u);
  EXPECT_EQ(reading.problems.front(),
            "f.json: unknown member \"version\" (a presets file holds \"presets\")");
  ASSERT_EQ(reading.presets.size(), 1u);
}

// Names are one in any case; within a file and across sources the later
// counts, in the place the name first had.
TEST(Presets, LaterSourcesTakeThePlaceOfEarlierOnesByName) {
  Library library;
  library.Add(presets::BuiltIn());
  // Taken before the other sources are added, to tell a replaced entry from a new one.
  const std::size_t builtIn = library.entries().size();
  library.Add(
      ReadText(R"({"presets": {"Sepia": {"tones": "duotone"}, "mine": {}, "MINE": {"blend": 10}}})",
               "user.json"));
  library.Add(ReadText(R"({"presets": {"SEPIA": {"tones": "solid"}}})", "team.json"));

  // Five presets in two files add one entry: those named sepia in any case replace the built-in
  // one, and "mine" and "MINE" share a single new place.
  ASSERT_EQ(library.entries().size(), builtIn + 1);
  const Preset* sepia = library.Find("sepia");
  ASSERT_TRUE(sepia);
  // The entry takes the spelling of the source that counts, along with its values.
  EXPECT_EQ(sepia->name, "SEPIA");
  EXPECT_EQ(sepia->tones, 5);
  EXPECT_EQ(sepia->origin, "team.json");
  EXPECT_EQ(library.entries().front().preset.name, "SEPIA");
  // The origins that lost their place are listed oldest first, without the one that now counts.
  EXPECT_EQ(library.entries().front().replaced,
            (std::vector<std::string>{presets::kBuiltInOrigin, "user.json"}));
  const Preset* mine = library.Find("Mine");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->name, "MINE");
  // 10% is 6553.6 in 16.16, which rounds to 6554. A blend of 0 would mean that the first "mine"
  // had won.
  EXPECT_EQ(mine->blend, 6554);
  // A name repeated within one file is settled before the library sees it, so "MINE" is not
  // recorded as replacing another source.
  EXPECT_TRUE(library.entries().back().replaced.empty());
}

TEST(Presets, UnknownNamesFindTheNearest) {
  Library library;
  library.Add(presets::BuiltIn());
  // Without closeOnly the nearest names are given however far off they are. With it, a name must
  // be within the allowance or begin with what was typed, as "teal" does for "teal-orange".
  // "sepai" has five letters and so one edit, which means that two swapped neighbours count as
  // one. An empty text finds nothing, although every name begins with it.
  const struct {
    const char* typed;
    bool closeOnly;
    std::vector<std::string> nearest;
  } cases[] = {
      {"sepai", false, {"sepia", "selenium", "silver"}},
      {"sepai", true, {"sepia"}},
      {"SLVER", true, {"silver"}},
      {"thermol", true, {"thermal"}},
      {"bleach", true, {"bleach-bypass"}},
      {"teal", true, {"teal-orange"}},
      {"bogus", true, {}},
      {"", true, {}},
      // The allowance is a third of the typed length, at least one edit:
      // two edits are too many for four or five letters, not for six.
      {"slvr", true, {}},
      {"media", true, {}},
      {"platnm", true, {"platinum"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The 3 is the most names wanted; fewer come back when closeOnly leaves fewer.
    EXPECT_EQ(library.Nearest(c.typed, 3, c.closeOnly), c.nearest);
  }
}

TEST(Presets, BlendPercentagesAreTheSlidersValues) {
  // Values are rounded to the nearest step: 33% is 21626.88 and gives 21627, 0.0008% is about 0.52
  // and gives 1, and 99.9993% is about 65535.54 and gives 65536. What lies outside 0 to 100, or is
  // not a number, has no value; it is not clamped to the nearest end.
  const struct {
    double percent;
    std::optional<std::int32_t> fixed;
  } cases[] = {{0, 0},        {100, 65536}, {25, 16384},       {37.5, 24576},
               {33, 21627},   {0.0008, 1},  {99.9993, 65536},  {-1, {}},
               {100.001, {}}, {1e308, {}},  {std::nan(""), {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    EXPECT_EQ(presets::BlendFixed(c.percent), c.fixed);
  }
  // Every value is shown as the shortest percentage that reads back to it.
  for (std::int32_t fixed = 0; fixed <= kFixedOne; ++fixed)
    ASSERT_EQ(presets::BlendFixed(presets::BlendPercent(fixed)), fixed) << fixed;
  // 21627 is a little over 33%, but 33 already reads back to it, so no more digits are shown.
  EXPECT_EQ(presets::BlendText(21627), "33%");
  EXPECT_EQ(presets::BlendText(24576), "37.5%");
  // One step is about 0.0015%. Two decimals would read back as 0, so three are needed; both 0.001
  // and 0.002 read back to 1, and the nearer one is shown.
  EXPECT_EQ(presets::BlendText(1), "0.002%");
}

// The preset is saved over one of the same name in another case, with members around it that a
// reader would report.
TEST(Presets, SavingKeepsEverythingElseInTheFile) {
  Preset preset;
  preset.name = "Warm";
  preset.tones = 3;
  for (const ControlSettings& control : kControlTable)
    if (control.kind == ControlKind::Color)
      preset.colors[static_cast<std::size_t>(control.index)] = control.color;
  // The channels are in the order alpha, red, green, blue, so this is written as "#FFEE10"; alpha
  // does not appear in the file.
  preset.colors[static_cast<std::size_t>(ControlIndex::Highlights)] = Pixel8{255, 0xFF, 0xEE, 0x10};
  preset.blend = 21627;

  // An unknown member, an unknown field and an out-of-range blend: reading reports each of them,
  // but none stops a save. The blend of 150 goes away with the preset that is replaced.
  const std::string existing = R"({
  "note": ["kept", 1],
  "presets": {
    "first": {"tones": "solid", "future": true},
    "warm": {"blend": 150},
    "last": {}
  }
})";
  bool replaced = false;
  const std::string saved = presets::SavedText(existing, "user.json", preset, replaced);
  EXPECT_TRUE(replaced);
  // The new preset stands in the old one's place with the new spelling of its name, and every
  // field is written out, defaults too. The file is laid out afresh with two spaces a level and
  // ends in a line break.
  EXPECT_EQ(saved, R"({
  "note": [
    "kept",
    1
  ],
  "presets": {
    "first": {
      "tones": "solid",
      "future": true
    },
    "Warm": {
      "tones": "pentone",
      "highlights": "#FFEE10",
      "brights": "#C0AA78",
      "midtones": "#806446",
      "darktones": "#40320A",
      "shadows": "#000000",
      "blend": 33
    },
    "last": {}
  }
}
)");
  const presets::Reading reading = ReadText(saved, "user.json");
  // Looked up by name, as its position depends on whether "first", with its unknown field, is
  // read.
  const auto warm = std::find_if(reading.presets.begin(), reading.presets.end(),
                                 [](const Preset& p) { return p.name == "Warm"; });
  // Fatal, since the next line goes through the iterator.
  ASSERT_NE(warm, reading.presets.end());
  EXPECT_TRUE(warm->SameLook(preset));

  // A new name goes last; an empty or blank file is a new one.
  preset.name = "new";
  EXPECT_NE(presets::SavedText(existing, "user.json", preset, replaced)
                .find("\"last\": {},\n    \"new\": {"),
            std::string::npos);
  // The first save left the flag true, so this also shows that SavedText clears it and does not
  // merely set it.
  EXPECT_FALSE(replaced);
  for (const char* blank : {"", " \n\t"})
    EXPECT_EQ(ReadText(presets::SavedText(blank, "user.json", preset, replaced), "user.json")
                  .presets.size(),
              1u);
}

TEST(Presets, SavingRefusesWhatIsNotAPresetsFile) {
  // These files are refused rather than overwritten, so that a user's damaged file is not lost to
  // a save.
  const struct {
    const char* existing;
    const char* error;
  } cases[] = {
      {"{\"presets\": {\n  \"a\": {},\n}",
       "user.json:3:1: malformed presets file: syntax error "
       "while parsing object key - unexpected '}'; expected "
       "string literal"},
      {"[]", "user.json: not a presets file: expected an object"},
      {"{\"presets\": 3}", "user.json: not a presets file: \"presets\" is not an object"},
  };
  // The preset itself is sound, so the refusals below can come from the existing text alone.
  Preset preset;
  preset.name = "mine";
  preset.tones = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.existing);
    bool replaced = false;
    try {
      presets::SavedText(c.existing, "user.json", preset, replaced);
      ADD_FAILURE() << "saved";
    } catch (const presets::SaveError& error) {
      // Both sides are C strings: EXPECT_EQ would compare their addresses, not their text.
      EXPECT_STREQ(error.what(), c.error);
    }
  }
}

TEST(Presets, TheUsersFileIsInTheConfigurationFolder) {
  // A configuration folder counts when it is an absolute path. Unset, empty or relative, it gives
  // way to .config in the home folder, and with no home folder either, or an empty one, there is
  // no user file.
  const struct {
    const char* config;
    const char* home;
    std::optional<std::string> file;
  } cases[] = {
      {"/config", "/home/u", "/config/duskara/presets.json"},
      {nullptr, "/home/u", "/home/u/.config/duskara/presets.json"},
      {"", "/home/u", "/home/u/.config/duskara/presets.json"},
      {"relative", "/home/u", "/home/u/.config/duskara/presets.json"},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Null stands for an unset variable and cannot be made into a string, so the trace shows a
    // word for it.
    SCOPED_TRACE(std::string(c.config ? c.config : "(unset)") + ", " +
                 (c.home ? c.home : "(unset)"));
    // These must be named objects: they hold the variables for the rest of this pass of the loop
    // and put them back at its end, before the next case.
    const Environment config("XDG_CONFIG_HOME", c.config);
    const Environment home("HOME", c.home);
    EXPECT_EQ(presets::UserFile(), c.file);
  }
}

// Only a regular file of a presets file's size is read: anything else is
// refused at once, without waiting for a FIFO's writer or reading a device.
TEST(Presets, FilesThatCannotBeReadAreProblems) {
  // The process number keeps test runs at the same time apart; a folder left behind under the same
  // number is removed first.
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("duskara-presets-files-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string missing = (folder / "no-such-presets.json").string();
  const std::string fifo = (folder / "fifo.json").string();
  // Nobody ever writes to this FIFO, so a reader that simply opened it would wait and the test
  // would hang here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = (folder / "zero.json").string();
  // A link is judged by what it points to, so a device is refused under an ordinary file name too.
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string large = (folder / "large.json").string();
  std::ofstream(large) << "{}";
  // Grown by its size alone to one byte over the limit, so the file is refused for its length
  // whatever it holds.
  std::filesystem::resize_file(large, presets::kMaxFileBytes + 1);
  const std::string limit = (folder / "limit.json").string();
  {
    // Padded with spaces, which JSON allows after the value, up to exactly the limit: the largest
    // file that is still read.
    std::string text = R"({"presets": {"mine": {}}})";
    text.resize(presets::kMaxFileBytes, ' ');
    std::ofstream(limit) << text;
  }

  const struct {
    std::string path;
    std::string problem;
  } cases[] = {
      {missing, "cannot read " + missing + ": No such file or directory"},
      {folder.string(), "cannot read " + folder.string() + ": Is a directory"},
      {fifo, "cannot read " + fifo + ": not a regular file"},
      {"/dev/zero", "cannot read /dev/zero: not a regular file"},
      {zero, "cannot read " + zero + ": not a regular file"},
      {large, large + " is too large for a presets file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const presets::Reading reading = presets::ReadFile(c.path);
    EXPECT_TRUE(reading.presets.empty());
    EXPECT_EQ(reading.problems, std::vector<std::string>{c.problem});
  }
  // With the second argument true a missing file is no problem, as for a user who has saved
  // nothing yet. It excuses nothing else: the FIFO is still reported.
  EXPECT_TRUE(presets::ReadFile(missing, true).problems.empty());
  EXPECT_EQ(presets::ReadFile(fifo, true).problems.size(), 1u);
  const presets::Reading atLimit = presets::ReadFile(limit);
  EXPECT_TRUE(atLimit.problems.empty());
  EXPECT_EQ(atLimit.presets.size(), 1u);
  // Removes the links themselves and does not follow them, so the device is left alone.
  std::filesystem::remove_all(folder);
}

// Text nested as deep as a preset never could, deeper than the limit.
std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// What no one would write, but a damaged or hostile file holds: each is
// refused with one line naming the file and its line, as a malformed file
// is, without a walk that the file's nesting could drive.
TEST(Presets, HostileFilesAreProblemsOfTheirOwn) {
  // Three levels are already open at a field's value: the file's object, "presets" and the preset
  // itself.
  const std::size_t inside = presets::kMaxDepth - 3;  // the depth left inside a preset's field
  // Nesting of exactly the limit is read and faulted as an ordinary wrong value; one level more
  // refuses the whole file. Number overflow is a fault of the file too, since 1e309 is beyond a
  // double, and its column is that of the number's last character: it starts at 18 and ends at 22.
  // The count is of the presets that can still be used.
  const struct {
    std::string text;
    std::vector<std::string> problems;
    std::size_t presets;
  } cases[] = {
      {"{\"presets\": {\n\"a\": {\"blend\": " + Nested(70000) + "}}}",
       {"f.json: line 2: nested too deeply"},
       0},
      {"{\"presets\": {\"a\": {\"blend\": " + Nested(inside + 1) + "}}}",
       {"f.json: line 1: nested too deeply"},
       0},
      {"{\"presets\": {\"a\": {\"blend\": " + Nested(inside) + "}, \"b\": {}}}",
       {"f.json: preset \"a\": blend " + Nested(inside) +
        " is not a number: expected a percentage"},
       1},
      {"{\"note\": " + Nested(presets::kMaxDepth - 1) + ", \"presets\": {\"b\": {}}}",
       {"f.json: unknown member \"note\" (a presets file holds \"presets\")"},
       1},
      {"{\"presets\": {\n  \"a\": {\"blend\": 1e309}}}",
       {"f.json:2:22: malformed presets file: number overflow parsing '1e309'"},
       0},
      {"{\"presets\": {\"a\": {\"blend\": 1e400, \"tones\": \"solid\"}}}",
       {"f.json:1:33: malformed presets file: number overflow parsing '1e400'"},
       0},
      {"{\"presets\": {\"a\": {}},\n\"note\": 1,\n\"presets\": {\"b\": {}}}",
       {"f.json: line 3: a second \"presets\" member: which one holds the presets is ambiguous"},
       0},
      {R"({"presets": {"Warm": {"blend": 10}, "cold": {}, "warm": {"blend": 20}}})",
       {"f.json: presets \"Warm\" and \"warm\" differ only in case, and names are one in any "
        "case: \"warm\" counts"},
       2},
      {"{\"presets\": {\"a\u0085b\": {}}}",
       {"f.json: preset \"a\\xC2\\x85b\": a preset's name is a letter, then letters, digits, "
        "\"-\" and \"_\""},
       0},
  };
  for (const auto& c : cases) {
    // Cut short, as some of these texts hold over a hundred thousand brackets.
    SCOPED_TRACE(c.text.substr(0, 80));
    const presets::Reading reading = ReadText(c.text, "f.json");
    EXPECT_EQ(reading.problems, c.problems);
    EXPECT_EQ(reading.presets.size(), c.presets);
  }
  // The later of two names in different case counts, in the earlier's place.
  const presets::Reading clash = ReadText(cases[7].text, "f.json");
  // The text is taken from the table by its index, so a case put in before it must move that index
  // as well.
  ASSERT_EQ(clash.presets.size(), 2u);
  EXPECT_EQ(clash.presets[0].name, "warm");
  // 20% is 13107.2 and gives 13107; the earlier preset's 10% would give 6554.
  EXPECT_EQ(clash.presets[0].blend, 13107);
}

// Saving keeps what it does not understand as the file spelt it, and
// refuses a file that does not say which preset it means.
TEST(Presets, SavingKeepsNumbersAndRefusesToGuess) {
  // Colours and blend are left as a new Preset has them, which the saved text below shows as black
  // and 0.
  Preset preset;
  preset.name = "mine";
  preset.tones = 1;
  bool replaced = false;
  // Already in the layout that saving produces, so that any difference is a changed number. Passed
  // through a double, 12.50 would lose its zero, 1E2 its spelling and the thirty-digit number most
  // of its digits.
  const std::string kept =
      "{\n  \"presets\": {\n    \"other\": {\n      \"blend\": 12.50,\n"
      "      \"future\": [\n        123456789012345678901234567890,\n"
      "        1E2,\n        -0.0,\n        18446744073709551615,\n"
      "        -9223372036854775808\n      ]\n    }";
  const std::string saved = presets::SavedText(kept + "\n  }\n}", "user.json", preset, replaced);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(saved.substr(0, kept.size()), kept);
  // The 22 characters run from the comma after the kept preset to the indentation of the new one's
  // first field.
  EXPECT_EQ(saved.substr(kept.size(), 22), ",\n    \"mine\": {\n      ");

  // A preset kept as it stood when it is a value of any kind, the saved one
  // in place of any value.
  const std::string odd = R"({"presets": {"a": 3, "MINE": [[1], {"x": [2]}], "b": "c"}})";
  EXPECT_EQ(presets::SavedText(odd, "user.json", preset, replaced), R"({
  "presets": {
    "a": 3,
    "mine": {
      "tones": "duotone",
      "highlights": "#000000",
      "brights": "#000000",
      "midtones": "#000000",
      "darktones": "#000000",
      "shadows": "#000000",
      "blend": 0
    },
    "b": "c"
  }
}
)");
  // The old value was a list and not a preset, but its name matched, so it still counts as
  // replaced.
  EXPECT_TRUE(replaced);

  // Reading settles two names that differ in case by letting the later one count. Saving refuses
  // them, even when they are spelt alike, because it could not tell which of the two to replace.
  const struct {
    std::string existing;
    std::string error;
  } refused[] = {
      {"{\"presets\": {\"a\": {}},\n\"presets\": {}}",
       "user.json: line 2: a second \"presets\" member: which one holds the presets is ambiguous"},
      {R"({"presets": {"Warm": {}, "warm": {}}})",
       "user.json: presets \"Warm\" and \"warm\" differ only in case: rename one, names are one "
       "in any case"},
      {R"({"presets": {"x": {}, "x": {}}})",
       "user.json: presets \"x\" and \"x\" differ only in case: rename one, names are one in "
       "any case"},
      {"{\"note\": " + Nested(70000) + ", \"presets\": {}}",
       "user.json: line 1: nested too deeply"},
      {R"({"presets": {"a": {"blend": -1e999}}})",
       "user.json:1:34: malformed presets file: number overflow parsing '-1e999'"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.existing.substr(0, 80));
    try {
      presets::SavedText(c.existing, "user.json", preset, replaced);
      ADD_FAILURE() << "saved";
    } catch (const presets::SaveError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace duskara::testing
