// Presets in the duskara tool: --preset for render, lut and sheet with the
// options beside it over its values, the presets files and the order in
// which they take each other's place, `duskara presets` and its --save,
// and what bad files and names give. The user's configuration folder is
// one of the test's own.
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/looks/ControlOptions.h"
#include "cli/render/Sheet.h"
#include "hostsim/Host.h"
#include "presets/Presets.h"
#include "tests/cli/support/Reference.h"
#include "tests/support/Effect.h"

namespace duskara::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 23;
constexpr int kHeight = 9;

// Finds a built-in preset by its exact spelling, unlike the tool, which ignores case. The
// reference stays valid for the whole run because the reading it points into is static.
const presets::Preset& BuiltIn(const std::string& name) {
  static const presets::Reading builtIn = presets::BuiltIn();
  for (const presets::Preset& preset : builtIn.presets)
    if (preset.name == name) return preset;
  // A renamed or removed preset ends the test with its name in the message, where returning a
  // reference would have nothing to refer to.
  throw std::runtime_error("no built-in preset " + name);
}

// The stops are filled by position, so the order must stay from highlights down to shadows.
Stops<Pixel8> StopsOf(const presets::Preset& preset) {
  return {preset.Color(ControlIndex::Highlights), preset.Color(ControlIndex::Brights),
          preset.Color(ControlIndex::Midtones), preset.Color(ControlIndex::Darktones),
          preset.Color(ControlIndex::Shadows)};
}

// The arguments as one text, for a golden block's name.
std::string CommandLineOf(const std::vector<std::string>& args) {
  std::string line;
  // The space goes before each argument but the first, so the line has none at its end.
  for (const std::string& arg : args) line += (line.empty() ? "" : " ") + arg;
  return line;
}

class PresetsCommandTest : public CliTest {
 protected:
  // Keep must see both variables before setenv changes them, or TearDown would put the test's own
  // folders back as if they were the user's.
  void SetUp() override {
    CliTest::SetUp();
    Keep("XDG_CONFIG_HOME");
    Keep("HOME");
    setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
    setenv("HOME", Path("home").c_str(), 1);
    fs::create_directories(Path("config/duskara"));
    fs::create_directories(Path("home"));
    // The same values are written to in.png and kept in source_, which is what ExpectRendered
    // feeds the kernels.
    source_ = {kWidth, kHeight, 4, TypeDesc::UINT8, Noise8(kWidth * kHeight * 4, 18)};
    WriteImage("in.png", source_);
  }
  void TearDown() override {
    // A variable that was unset before is unset again; setting it to an empty text instead would
    // leave the environment different for later tests.
    for (const auto& [name, value] : kept_)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    CliTest::TearDown();
  }
  // Copies the value into a string, since the pointer getenv gives may not outlive the setenv that
  // follows. An empty optional means the variable was not set, which is not the same as set to
  // nothing.
  void Keep(const char* name) {
    const char* value = std::getenv(name);
    kept_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  std::string UserFile() const { return Path("config/duskara/presets.json"); }
  // Reads a whole file byte for byte. A file that cannot be opened gives an empty text, and a FIFO
  // must not be passed, as opening one waits for a writer.
  std::string Text(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Messages with the working folder left out, as the golden files hold them.
  std::string Local(std::string text) const {
    const std::string work = Path("");
    // Each pass cuts one occurrence and searches again from the start until none is left. The
    // folder's path must not be empty: an empty text is found at 0 each time and the loop would
    // not end.
    for (std::size_t at; (at = text.find(work)) != std::string::npos;) text.erase(at, work.size());
    return text;
  }
  // Tests that compare messages go through here, so that neither expected texts nor golden files
  // depend on where the working folder is.
  Outcome Run(const std::vector<std::string>& args) const {
    Outcome run = Duskara(args);
    run.out = Local(run.out);
    run.err = Local(run.err);
    return run;
  }

  // Renders in.png with `options` and compares with the kernels' result.
  void ExpectRender(const std::vector<std::string>& options, int mode, std::int32_t blend,
                    const Stops<Pixel8>& stops) {
    std::vector<std::string> args{"render", "in.png", "out.png"};
    args.insert(args.end(), options.begin(), options.end());
    const Outcome run = Run(args);
    // A failed run returns from this helper before the images are compared, so an out.png left by
    // an earlier run is not taken for this one's. The calling test itself goes on.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ExpectRendered(mode, blend, stops);
  }
  // out.png is the kernels' render of in.png with these values.
  void ExpectRendered(int mode, std::int32_t blend, const Stops<Pixel8>& stops) {
    // The case only carries mode, blend and stops to Expected; its name and options stay empty
    // because the tool has already run. All four channels are compared, alpha included.
    const RenderCase<Depth8> c{"", "in.png", TypeDesc::UINT8, 4, "out.png", {}, mode, blend, stops};
    EXPECT_TRUE(
        SameValues(ReadImage<std::uint8_t>("out.png").values, Expected(c, source_.values, 4), 4));
  }

  // The pixels of in.png as last written. A test that changes them must write the image again, or
  // the expected renders would be of another input.
  FileImage<std::uint8_t> source_;
  // Name and earlier value of each variable the fixture changes, filled by Keep and put back by
  // TearDown.
  std::vector<std::pair<std::string, std::optional<std::string>>> kept_;
};

// A preset gives exactly the render its mode, colours and blend give.
TEST_F(PresetsCommandTest, RenderWithAPresetIsTheRenderOfItsValues) {
  // The expected values come from the presets library itself and not from a table here, so a
  // preset added to the built-in ones is tested without a change to this loop.
  for (const presets::Preset& preset : presets::BuiltIn().presets) {
    SCOPED_TRACE(preset.name);
    ExpectRender({"--preset", preset.name}, preset.tones, preset.blend, StopsOf(preset));
  }
}

TEST_F(PresetsCommandTest, OptionsBesideAPresetOverrideItsValues) {
  const presets::Preset& sepia = BuiltIn("sepia");
  Stops<Pixel8> stops = StopsOf(sepia);
  // A Pixel8 is alpha, red, green, blue, so #102030 becomes 255, 0x10, 0x20, 0x30.
  stops.brights = Pixel8{255, 0x10, 0x20, 0x30};
  // SEPIA in capitals also shows that names are matched without regard to case. Tones, brights and
  // blend come from the options, 50 % being 32768 of 65536; the other four colours stay sepia's.
  ExpectRender({"--preset", "SEPIA", "--tones", "pentone", "--brights", "#102030", "--blend", "50"},
               3, 32768, stops);
  // Keyframes of an option beside it, at the frame rendered.
  ExpectRender({"--preset", "sepia", "--blend", "0@1,100@3", "--frames", "2"}, sepia.tones, 32768,
               StopsOf(sepia));
}

TEST_F(PresetsCommandTest, FilesTakeThePlaceOfEarlierPresetsByName) {
  // The user's file redefines a built-in name and adds a new one, so both ways of taking effect
  // are seen in the runs below.
  WriteText("config/duskara/presets.json",
            R"({"presets": {"sepia": {"tones": "solid", "midtones": "#FF0000"},
                            "mine": {"tones": "duotone", "shadows": "#000080"}}})");
  // Mine differs from the user's mine only in case, so it must replace that preset and not stand
  // beside it.
  WriteText("team.json", R"({"presets": {"Mine": {"tones": "solid", "midtones": "#00FF00"},
                                        "ours": {"blend": 12.5}}})");
  // Gives ours once more, so the order of the two --preset-file options decides which blend
  // counts.
  WriteText("late.json", R"({"presets": {"ours": {"blend": 80}}})");
  const Outcome list = Run({"presets", "--preset-file", "team.json", "--preset-file", "late.json"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  Golden golden("presets-list.txt");
  golden.Expect(
      "list with files",
      Transcript({"presets", "--preset-file", "team.json", "--preset-file", "late.json"}, list));

  // No --preset-file is given here, so the user's red midtones stand against the built-in sepia
  // alone.
  Stops<Pixel8> stops = StopsOf(BuiltIn("sepia"));
  stops.midtones = Pixel8{255, 255, 0, 0};
  ExpectRender({"--preset", "sepia"}, 5, 0, stops);
  stops = kDefaults8;
  stops.midtones = Pixel8{255, 0, 255, 0};
  // With team.json the green Mine wins over the user's mine, though it is asked for in lower case.
  ExpectRender({"--preset", "mine", "--preset-file", "team.json"}, 5, 0, stops);
  stops = kDefaults8;
  stops.shadows = Pixel8{255, 0, 0, 0x80};
  // Without team.json the user's own mine is back: a file named on the command line counts for
  // that run alone.
  ExpectRender({"--preset", "mine"}, 1, 0, stops);
  // The later file wins: 80 % of 65536 is 52428.8, stored as 52429, where team.json's 12.5 would
  // give 8192. Neither file gives tones or colours, so the mode is the default Tritone with the
  // default colours.
  ExpectRender({"--preset", "ours", "--preset-file", "team.json", "--preset-file", "late.json"}, 2,
               52429, kDefaults8);
}

TEST_F(PresetsCommandTest, WithoutXdgConfigHomeTheUsersFileIsInHome) {
  // The configuration folder from SetUp still exists, but nothing points to it now; the tool has
  // to fall back to .config under HOME. TearDown restores the variable.
  unsetenv("XDG_CONFIG_HOME");
  fs::create_directories(Path("home/.config/duskara"));
  WriteText("home/.config/duskara/presets.json", R"({"presets": {"mine": {"tones": "solid"}}})");
  // The preset names only its tones, so the colours and the blend expected are the defaults.
  ExpectRender({"--preset", "mine"}, 5, 0, kDefaults8);
}

TEST_F(PresetsCommandTest, ASavedPresetRendersAsItsOptions) {
  // The new preset starts from sepia, and the options beside it replace its tones, blend and
  // highlights before it is saved.
  const std::vector<std::string> save = {"presets", "--save",       "mine",    "--preset",
                                         "sepia",   "--tones",      "pentone", "--blend",
                                         "33",      "--highlights", "#FFEEDD"};
  Outcome run = Run(save);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "saved preset mine in config/duskara/presets.json\n");
  EXPECT_EQ(run.err, "");
  // The text is compared exactly, layout and last newline included. Fields that came from sepia
  // are written out too, so the saved preset holds its colours itself instead of referring to
  // sepia.
  EXPECT_EQ(Text(UserFile()), R"({
  "presets": {
    "mine": {
      "tones": "pentone",
      "highlights": "#FFEEDD",
      "brights": "#E0C49C",
      "midtones": "#9A7450",
      "darktones": "#55391F",
      "shadows": "#1C0F06",
      "blend": 33
    }
  }
}
)");
  // Rendering by the saved name must give sepia's other four colours with the replaced highlights;
  // 33 % of 65536 is 21626.88, stored as 21627.
  Stops<Pixel8> stops = StopsOf(BuiltIn("sepia"));
  stops.highlights = Pixel8{255, 0xFF, 0xEE, 0xDD};
  ExpectRender({"--preset", "mine"}, 3, 21627, stops);

  // Another one beside it; the same name in another case replaces it where
  // it stands; a built-in name is taken by the user's.
  run = Run({"presets", "--save", "other", "--tones", "solid"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Differs from the saved mine only in case, so the message has to tell of a replacement.
  run = Run({"presets", "--save", "MINE", "--tones", "duotone"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "saved preset MINE in config/duskara/presets.json, in place of the one there\n");
  // No user preset is called sepia yet, so this adds one that hides the built-in preset, and the
  // message says so.
  run = Run({"presets", "--save", "sepia", "--tones", "solid", "--midtones", "#000000"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "saved preset sepia in config/duskara/presets.json; it takes the place of the "
            "built-in one\n");
  // The file is read with the library and not compared as text: what matters here is that it reads
  // without problems and in which order the names stand.
  const presets::Reading reading = presets::ReadFile(UserFile());
  EXPECT_TRUE(reading.problems.empty());
  std::vector<std::string> names;
  for (const presets::Preset& preset : reading.presets) names.push_back(preset.name);
  // MINE stands first, where mine was, with its new spelling; a replacement that removed the old
  // entry and appended the new one would put it after other.
  EXPECT_EQ(names, (std::vector<std::string>{"MINE", "other", "sepia"}));
  // The replacement is whole: the sepia colours and the 33 % blend of the first mine are gone, and
  // what --tones duotone does not give is at its default.
  ExpectRender({"--preset", "mine"}, 1, 0, kDefaults8);
  Stops<Pixel8> black = kDefaults8;
  black.midtones = Pixel8{255, 0, 0, 0};
  ExpectRender({"--preset", "sepia"}, 5, 0, black);
  // No hidden file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("config/duskara")), fs::directory_iterator()),
            1);
}

// What the file held that the tool does not read, or reads as faulty, is
// kept as it was; so are the file's permissions, and a link to it.
TEST_F(PresetsCommandTest, SavingKeepsWhatTheFileHeld) {
  fs::create_directories(Path("dotfiles"));
  // Three things a careless rewrite would drop: a preset with a blend out of range, a field the
  // tool does not know, and a member outside presets.
  WriteText("dotfiles/presets.json", R"({"presets": {"broken": {"blend": 150},
    "later": {"tones": "solid", "comment": "a field of the future"}}, "kept": [1, 2]})");
  // The link's target is taken relative to the folder the link is in, config/duskara, hence the
  // two steps up.
  fs::create_symlink("../../dotfiles/presets.json", UserFile());
  // A mode narrower than new files usually get, so that a save which makes a new file and forgets
  // to copy the permissions is noticed.
  chmod(Path("dotfiles/presets.json").c_str(), 0600);

  const Outcome run = Run({"presets", "--save", "new", "--tones", "pentone"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The message names the file the link leads to, not the link.
  EXPECT_EQ(run.out, "saved preset new in dotfiles/presets.json\n");
  // Writing a new file over the link's own path would leave a plain file here and the one in
  // dotfiles untouched.
  EXPECT_TRUE(fs::is_symlink(UserFile()));
  struct stat info {};
  ASSERT_EQ(stat(Path("dotfiles/presets.json").c_str(), &info), 0);
  // The mask removes the file type bits and keeps the permission bits with setuid, setgid and
  // sticky.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // Values and their order survive, with the new preset after the ones there; the spacing does
  // not, as the whole file is written out again in the tool's layout.
  EXPECT_EQ(Text(Path("dotfiles/presets.json")), R"({
  "presets": {
    "broken": {
      "blend": 150
    },
    "later": {
      "tones": "solid",
      "comment": "a field of the future"
    },
    "new": {
      "tones": "pentone",
      "highlights": "#FFFFFF",
      "brights": "#C0AA78",
      "midtones": "#806446",
      "darktones": "#40320A",
      "shadows": "#000000",
      "blend": 0
    }
  },
  "kept": [
    1,
    2
  ]
}
)");
  // A helper file made for the save would lie beside the real file, so this folder is the one to
  // count in.
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("dotfiles")), fs::directory_iterator()), 1);
}

// A user's file that cannot be read is a warning: the built-in presets and
// the file's good ones go on working, and --save leaves it as it is.
TEST_F(PresetsCommandTest, ADamagedUsersFileLeavesTheOtherPresetsWorking) {
  const presets::Preset& sepia = BuiltIn("sepia");
  Golden golden("presets-damaged.txt");
  // solid lacks its quotes, so the file as a whole is not JSON and none of its presets can be
  // used.
  WriteText("config/duskara/presets.json", "{\"presets\": {\n  \"mine\": {\"tones\": solid}\n}}\n");
  // ExpectRender requires exit code 0, so the damaged file may not fail a render that does not
  // need it.
  ExpectRender({"--preset", "sepia"}, sepia.tones, sepia.blend, StopsOf(sepia));
  // The same file met twice: a built-in name still works, while mine, which the file would have
  // given, cannot be found. The golden file holds both outcomes.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"render", "in.png", "out.png", "--preset", "sepia"},
        std::vector<std::string>{"render", "in.png", "out.png", "--preset", "mine"}}) {
    const Outcome run = Run(args);
    golden.Expect("malformed user file, " + args.back(), Transcript(args, run));
  }
  // Now the JSON is sound and one preset is not: a blend of 150 is past 100 %. The fault must stay
  // with bad and leave good usable.
  WriteText("config/duskara/presets.json",
            R"({"presets": {"good": {"tones": "solid"}, "bad": {"blend": 150}}})");
  ExpectRender({"--preset", "good"}, 5, 0, kDefaults8);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"render", "in.png", "out.png", "--preset", "good"},
        std::vector<std::string>{"render", "in.png", "out.png", "--preset", "bad"},
        std::vector<std::string>{"presets"}}) {
    const Outcome run = Run(args);
    golden.Expect("user file with a bad preset, " + args.back(), Transcript(args, run));
  }

  // Not saved into: it would lose what it holds.
  const std::string damaged = "{\"presets\": {\"mine\": {}},\n \"oops\" }";
  // The last member has a name and no value, so the text cannot be parsed, and writing out what
  // was understood of it would drop the rest.
  WriteText("config/duskara/presets.json", damaged);
  const std::vector<std::string> args = {"presets", "--save", "new", "--tones", "solid"};
  const Outcome run = Run(args);
  EXPECT_EQ(run.exitCode, 1);
  golden.Expect("save into a malformed file", Transcript(args, run));
  // Compared byte for byte, since a file merely laid out anew would already have been touched.
  EXPECT_EQ(Text(UserFile()), damaged);
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("config/duskara")), fs::directory_iterator()),
            1);
}

TEST_F(PresetsCommandTest, EachBadInputGivesItsMessageAndLeavesNoFile) {
  // The name is both the trace of a failure and the heading of the case's block in the golden
  // file, so changing one means changing the other.
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // The comma after the last field is what makes this malformed; it stands on the second line,
  // which gives the message a position to report.
  WriteText("malformed.json", "{\"presets\": {\n  \"a\": {\"tones\": \"solid\",}\n}}");
  WriteText("range.json", R"({"presets": {"loud": {"tones": "solid", "blend": 150}}})");
  // Valid JSON without a presets member, so the refusal has to come from the content and not from
  // the parser.
  WriteText("notpresets.json", R"({"looks": {}})");
  // A good user's file, so that it adds no warning of its own to the single error line and a
  // refused --save has something it could damage.
  WriteText("config/duskara/presets.json", R"({"presets": {"mine": {"tones": "solid"}}})");
  const Case cases[] = {
      {"unknown preset", {"render", "in.png", "out.png", "--preset", "sepai"}},
      {"unknown preset for a lut", {"lut", "look.cube", "--preset", "thermol"}},
      {"unknown preset for a sheet", {"sheet", "in.png", "sheet.png", "--preset", "xyz"}},
      {"malformed presets file",
       {"render", "in.png", "out.png", "--preset", "sepia", "--preset-file", "malformed.json"}},
      {"preset out of range",
       {"render", "in.png", "out.png", "--preset", "loud", "--preset-file", "range.json"}},
      {"not a presets file", {"presets", "--preset-file", "notpresets.json"}},
      {"missing presets file",
       {"render", "in.png", "out.png", "--preset", "sepia", "--preset-file", "missing.json"}},
      {"sheet of every preset and one",
       {"sheet", "in.png", "sheet.png", "--presets", "--preset", "sepia"}},
      {"save without a name", {"presets", "--save"}},
      {"save under a bad name", {"presets", "--save", "2 words"}},
      {"save under a tone mode's name", {"presets", "--save", "Pentone"}},
      {"save a float colour", {"presets", "--save", "x", "--shadows", "0.5,0,0"}},
      {"save keyframes", {"presets", "--save", "x", "--blend", "0@1,50@2"}},
      {"save an unknown preset", {"presets", "--save", "x", "--preset", "sepai"}},
      {"controls without save", {"presets", "--tones", "solid"}},
  };
  Golden golden("presets.txt");
  // Taken after the input files are written, so they belong to the expected state. Since each case
  // is compared with this one state, a file left by one case fails there and in the cases after
  // it.
  const auto before = Entries();
  // The user's file is compared by its text as well, because a list of entries would not show a
  // changed content.
  const std::string user = Text(UserFile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Run(c.args);
    EXPECT_NE(run.exitCode, 0);
    ExpectOneErrorLine(run);
    golden.Expect(c.name, Transcript(c.args, run));
    EXPECT_EQ(Entries(), before);
    EXPECT_EQ(Text(UserFile()), user);
  }
}

// Presets files the user did not write, or that broke: as the user's file
// each is a warning and the built-in presets work; as --preset-file it is
// the run's error; --save refuses it and leaves it as it was. One line
// each, and nothing waits on a FIFO or reads a device to its end.
TEST_F(PresetsCommandTest, HostilePresetsFilesAreOneLineAndLeftAsTheyWere) {
  const presets::Preset& sepia = BuiltIn("sepia");
  // The names fifo and link to /dev/zero also tell make and same what to create and how to check
  // it, so they must match in all three places. The number 1e309 is past the largest double, about
  // 1.8e308.
  const struct {
    const char* name;
    std::string text;  // the file's text; a FIFO or a link to /dev/zero for those
  } cases[] = {
      {"nested 70000 deep", "{\"presets\": {\"a\": {\"blend\": " + std::string(70000, '[') +
                                std::string(70000, ']') + "}}}"},
      {"number overflow", "{\"presets\": {\"a\": {\"blend\": 1e309}}}"},
      {"two presets members", "{\"presets\": {\"a\": {}},\n \"presets\": {\"b\": {}}}"},
      {"names differing in case", R"({"presets": {"Warm": {"blend": 10}, "warm": {}}})"},
      {"fifo", ""},
      {"link to /dev/zero", ""},
  };
  const auto make = [&](const std::string& path, const std::string& name, const std::string& text) {
    // What the case before left must go first: opening a FIFO to write would wait for a reader,
    // and writing through a link would reach its target. Removing a link leaves the target alone,
    // and a missing path is no error.
    fs::remove(path);
    if (name == "fifo")
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    else if (name == "link to /dev/zero")
      fs::create_symlink("/dev/zero", path);
    else
      std::ofstream(path) << text;
  };
  // A FIFO and a device link are judged by kind and target, not by content, as reading the one
  // would block and the other has no end.
  const auto same = [&](const std::string& path, const std::string& name, const std::string& text) {
    if (name == "fifo") return fs::is_fifo(path);
    if (name == "link to /dev/zero") return fs::read_symlink(path) == "/dev/zero";
    return Text(path) == text;
  };
  Golden golden("presets-hostile.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // As another file, with the user's own file good, then as the user's.
    make(Path("team.json"), c.name, c.text);
    const std::vector<std::string> team = {"render", "in.png",        "out.png",  "--preset",
                                           "sepia",  "--preset-file", "team.json"};
    const Outcome teamRun = Run(team);
    golden.Expect(std::string(c.name) + ", " + CommandLineOf(team), Transcript(team, teamRun));
    // Sepia is built in and would be found without team.json, yet a file asked for by name that
    // cannot be read fails the run.
    EXPECT_EQ(teamRun.exitCode, 1);
    ExpectOneErrorLine(teamRun);
    EXPECT_TRUE(same(Path("team.json"), c.name, c.text));
    make(UserFile(), c.name, c.text);
    // The first two runs need nothing from the user's file and go on with a warning; the third
    // would write into it and must refuse.
    const std::vector<std::vector<std::string>> runs = {
        {"render", "in.png", "out.png", "--preset", "sepia"},
        {"presets"},
        {"presets", "--save", "new", "--tones", "solid"},
    };
    for (const auto& args : runs) {
      const Outcome run = Run(args);
      golden.Expect(std::string(c.name) + ", " + CommandLineOf(args), Transcript(args, run));
      // The render has already run for the golden file, so its out.png is compared directly and
      // not rendered again through ExpectRender.
      if (args[0] == "render") ExpectRendered(sepia.tones, sepia.blend, StopsOf(sepia));
      if (args.size() > 1 && args[1] == "--save") {
        EXPECT_EQ(run.exitCode, 1);
        ExpectOneErrorLine(run);
      } else {
        EXPECT_EQ(run.exitCode, 0);
        // One newline means one line of warning, however long or deep the faulty file is.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      }
      EXPECT_TRUE(same(UserFile(), c.name, c.text));
    }
    // Nothing made beside it, such as a lock.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(Path("config/duskara")), fs::directory_iterator()), 1);
    // The next case begins with the team.json run, where a faulty user's file would add its
    // warning to the one error line expected.
    fs::remove(UserFile());
    // Without this a render that wrote nothing in the next case could pass on the image of this
    // one.
    fs::remove(Path("out.png"));
  }
}

// A presets file its owner may not write is left alone by --save.
TEST_F(PresetsCommandTest, SavingRefusesAReadOnlyFile) {
  const std::string text = R"({"presets": {"mine": {"tones": "solid"}}})";
  WriteText("config/duskara/presets.json", text);
  // Replacing a file by renaming another over it needs only write permission on the folder, so the
  // save has to look at the file's own mode to respect this.
  chmod(UserFile().c_str(), 0444);
  const std::vector<std::string> args = {"presets", "--save", "new", "--tones", "solid"};
  const Outcome run = Run(args);
  EXPECT_EQ(run.exitCode, 1);
  ExpectOneErrorLine(run);
  EXPECT_EQ(run.err,
            "duskara: error: config/duskara/presets.json is read-only (its owner may not write "
            "it); nothing saved: give it write permission to save into it\n");
  EXPECT_EQ(Text(UserFile()), text);
  struct stat info {};
  ASSERT_EQ(stat(UserFile().c_str(), &info), 0);
  // The mode must still be 0444: making the file writable for the save and writing nothing would
  // be a change too.
  EXPECT_EQ(info.st_mode & 07777, 0444u);
}

// Saves at the same moment take turns: every one lands, none is lost.
TEST_F(PresetsCommandTest, SavesAtOnceAllLand) {
  // Eight rounds of three saves give 24 presets, a0 to c7. In the first round there is no presets
  // file yet, so its creation is contested as well.
  constexpr int kRounds = 8;
  std::vector<std::string> names;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> saves;
    for (const char* who : {"a", "b", "c"}) {
      names.push_back(std::string(who) + std::to_string(round));
      // Each thread takes its own copy of the name, because names grows while threads run and a
      // reference into it could be left dangling.
      saves.emplace_back([this, name = names.back()] {
        // The limit of 1 GiB on file size is far above what 24 presets need, so it does not stop a
        // save.
        const Outcome run = DuskaraWithLimit({"presets", "--save", name, "--tones", "solid"},
                                             RLIMIT_FSIZE, 1L << 30);
        EXPECT_EQ(run.exitCode, 0) << run.err;
      });
    }
    // A round ends before the next begins, so at most three saves compete at a time.
    for (std::thread& save : saves) save.join();
  }
  const presets::Reading reading = presets::ReadFile(UserFile());
  EXPECT_TRUE(reading.problems.empty());
  std::vector<std::string> saved;
  for (const presets::Preset& preset : reading.presets) saved.push_back(preset.name);
  // Which save of a round lands first is open, so both lists are sorted; equality then shows that
  // no name is lost and none stands twice.
  std::sort(saved.begin(), saved.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(saved, names);
  // Neither a hidden file nor the lock is left.
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("config/duskara")), fs::directory_iterator()),
            1);
}

// The sheet of every preset: rows of tiles, each the render of its preset,
// labelled; the sheet of one preset: its colours and blend in every mode.
TEST_F(PresetsCommandTest, SheetsShowThePresets) {
  using Layout = cli::SheetLayout;
  // Copies one tile's pixels out of the sheet, row by row, as three channels. It takes the sheet
  // itself to have three channels; the cast makes the index be computed in size_t.
  const auto tileOf = [&](const FileImage<std::uint8_t>& sheet, int column, int row) {
    std::vector<std::uint8_t> tile;
    const int left = Layout::TileLeft(column, kWidth);
    const int top = Layout::TileTop(row, kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c)
          tile.push_back(
              sheet.values[(static_cast<std::size_t>(top + y) * sheet.width + left + x) * 3 + c]);
    return tile;
  };
  // Renders in.png with the options to RGB, to match the three channels of a tile. Each call
  // overwrites tile.png, so the values are read before it returns.
  const auto rendered = [&](const std::vector<std::string>& options) {
    std::vector<std::string> args{"render", "in.png", "tile.png", "--channels", "rgb"};
    args.insert(args.end(), options.begin(), options.end());
    // EXPECT and not ASSERT, since a lambda that returns a value cannot leave through the bare
    // return an ASSERT makes.
    EXPECT_EQ(Run(args).exitCode, 0);
    // Alpha over the sheet's checkerboard is no concern here: the input is
    // made opaque first.
    return ReadImage<std::uint8_t>("tile.png").values;
  };
  // Opaque, so that a tile is the render itself.
  for (std::size_t i = 3; i < source_.values.size(); i += 4) source_.values[i] = 255;
  WriteImage("in.png", source_);

  const presets::Reading builtIn = presets::BuiltIn();
  Outcome run = Run({"sheet", "in.png", "sheet.png", "--presets"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The extra tile is the input, shown before the presets.
  const int count = 1 + static_cast<int>(builtIn.presets.size());
  const int columns = Layout::PresetColumns(count);
  // Rounds up, so a last row that is not full still counts: 9 tiles in 4 columns give (9 + 3) / 4
  // = 3 rows.
  const int rows = (count + columns - 1) / columns;
  EXPECT_EQ(columns, 4);
  FileImage<std::uint8_t> sheet = ReadImage<std::uint8_t>("sheet.png");
  // The left edge of the column after the last one is the sheet's width, so the gap is counted on
  // the right as well.
  ASSERT_EQ(sheet.width, Layout::TileLeft(columns, kWidth));
  // Below the last row's tiles there is room for their labels and nothing more.
  ASSERT_EQ(sheet.height, Layout::TileTop(rows - 1, kHeight) + kHeight + Layout::kLabelHeight);
  std::string labels = "Input";
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    // Tile 0 is the input, which a render at full blend reproduces; tile i is preset i - 1.
    const std::vector<std::uint8_t> want =
        i == 0 ? rendered({"--blend", "100"})
               : rendered({"--preset", builtIn.presets[static_cast<std::size_t>(i - 1)].name});
    // Tiles run along the rows: with 4 columns tile 5 is in column 1 of row 1.
    EXPECT_TRUE(SameValues(tileOf(sheet, i % columns, i / columns), want, 3));
    if (i > 0) labels += ", " + builtIn.presets[static_cast<std::size_t>(i - 1)].name;
  }
  EXPECT_EQ(run.out, "wrote sheet.png: " + std::to_string(sheet.width) + "x" +
                         std::to_string(sheet.height) + ", " + labels + "\n");

  run = Run({"sheet", "in.png", "sheet.png", "--preset", "teal-orange", "--blend", "10"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  sheet = ReadImage<std::uint8_t>("sheet.png");
  // Five tiles in one row: the four modes stand in columns 1 to 4, after the first one.
  ASSERT_EQ(sheet.width, Layout::TileLeft(5, kWidth));
  // The order of the modes on the sheet; the mode at i is compared with column i + 1.
  const char* modes[] = {"duotone", "tritone", "pentone", "solid"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(modes[i]);
    EXPECT_TRUE(
        SameValues(tileOf(sheet, i + 1, 0),
                   rendered({"--preset", "teal-orange", "--blend", "10", "--tones", modes[i]}), 3));
  }
}

// The tool's --blend and the presets' blend are one reading of a
// percentage, and the presets' fields are the tool's options.
TEST(PresetsAndOptions, AgreeOnNamesAndOnTheBlendsValues) {
  hostsim::Host host(Effect());
  ASSERT_EQ(host.Setup(), kErrorSuccess);
  // Both tables are walked by the same position, so an option moved or added in one without the
  // other shows up as a name that differs.
  for (std::size_t i = 0; i < std::size(cli::kControlOptions); ++i)
    EXPECT_EQ(presets::FieldName(kControlTable[i].index), cli::kControlOptions[i].name);
  // One unit of the blend is 100 / 65536, about 0.001526 %. Several values lie close to half a
  // unit, where two ways of rounding would part: 0.0008 is 0.524 units and 0.00076 is 0.498;
  // 99.9992 is 65535.476 and 99.9993 is 65535.541.
  for (const char* percent : {"0", "0.0008", "0.00076", "12.5", "33", "33.3333", "50.00076",
                              "66.6667", "99.9992", "99.9993", "100"}) {
    SCOPED_TRACE(percent);
    const auto settings = cli::ResolveControls(host, {{"blend", percent}});
    // Stops the test before settings[0] is read if the one option did not give exactly one
    // setting.
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(presets::BlendFixed(std::stod(percent)), settings[0].keys[0].number);
  }
}

}  // namespace
}  // namespace duskara::testing
