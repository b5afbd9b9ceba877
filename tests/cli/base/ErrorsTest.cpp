// Bad input: each case gives its one-line message and exit code, as the
// golden file has them, prints nothing on stdout, and leaves the working
// folder exactly as it was: no output, no temporary file.
#include <algorithm>
#include <filesystem>

#include "cli/base/Errors.h"
#include "tests/cli/support/CliSupport.h"

namespace duskara::testing {
namespace {

using OIIO::TypeDesc;

// Runs the command-line tool on bad arguments and bad files, and checks the two functions that
// make text fit for a one-line message. The fixture fills the working folder with good, broken and
// misplaced files, and the table test then runs the tool once per row in that one folder. Since
// the rows share it, a row that left a file behind would change what later rows start from, so the
// listing is compared after each run. One further test takes a strange but valid name through a
// successful render. The Printable and ShortReason tests call their functions directly and use no
// folder.
class ErrorsTest : public CliTest {
 protected:
  // The files every case may use.
  void SetUp() override {
    // GoogleTest calls only the most derived SetUp, so the base class's has to be called here,
    // before its helpers are used.
    CliTest::SetUp();
    // Eight by four pixels of four channels need 8 * 4 * 4 = 128 values, so the noise count must
    // follow any change of size. The fourth channel is what the row that writes out.jpg without
    // --channels trips over; the JPEG rows about quality pass --channels rgb to get past that.
    const FileImage<std::uint8_t> image{8, 4, 4, TypeDesc::UINT8, Noise8(8 * 4 * 4, 3)};
    // The names set up the frame rows: seq has frames 1 and 2 only, so 1-3 asks for one too many;
    // gap lacks frame 2; cut gets its frame 2 below, as a broken file.
    for (const char* name : {"in.png", "seq.0001.png", "seq.0002.png", "gap.0001.png",
                             "gap.0003.png", "cut.0001.png", "cut.0003.png"})
      WriteImage(name, image);
    // The first eight bytes are the true PNG signature, so the file looks like a PNG and fails
    // only when it is decoded. It also completes cut's frames 1 to 3, so that row fails on a
    // broken frame and not on a missing one.
    WriteText("cut.0002.png", "\x89PNG\r\n\x1a\n but cut short");
    // Unlike the cut frame, this has not even the signature, only the extension.
    WriteText("bad.png", "not an image at all");
    // Serves twice: as an input that is no image, and as an --output-dir that exists but is a
    // file.
    WriteText("notes.txt", "just some text\n");
    // The name that the template {name}.tif makes from in.png. The batch row gives both files as
    // inputs, so the output of the first would land on the second.
    WriteImage("in.png.tif", image);
    // Stands where a folder should be in afile/out.png.
    WriteText("afile", "a file, not a folder\n");
    // Used as an input that is a folder, and as a step in folder/../in.png, which resolves to
    // in.png only while the folder exists.
    std::filesystem::create_directory(Path("folder"));
    // The libraries are copied in so that rows can name them by a short relative path, which keeps
    // build folders out of the golden text.
    std::filesystem::copy_file(NOT_AN_EFFECT_PATH, Path("not-an-effect.so"));
    std::filesystem::copy_file(FAILING_EFFECT_PATH, Path("failing-effect.so"));
    std::filesystem::copy_file(FAILING_REGISTRATION_PATH, Path("failing-registration.so"));
  }
};

TEST_F(ErrorsTest, EachBadInputGivesItsMessageAndExitCodeAndLeavesNoFile) {
  // The name is both the trace label and the key of the row's golden entry, so renaming a row
  // means renaming its entry too.
  struct Case {
    const char* name;
    // The arguments after the program's name; empty for the row that gives no command.
    std::vector<std::string> args;
  };
  // The long names are built to pass the usual limit of 255 bytes for one file name: 252 + 4 for
  // ".png" makes 256, and in the batch row 250 + 6 for "in.png" makes 256 as well. Most rows have
  // one thing wrong, so a new row should be valid in all other respects, or another check may
  // answer first.
  const Case cases[] = {
      // Files
      {"missing input", {"render", "missing.png", "out.png"}},
      {"input is a folder", {"render", "folder", "out.png"}},
      {"unreadable input", {"render", "bad.png", "out.png"}},
      {"unsupported input format", {"render", "notes.txt", "out.png"}},
      {"unsupported output format", {"render", "in.png", "out.xyz"}},
      {"output format cannot hold the depth", {"render", "in.png", "out.exr"}},
      {"output format cannot hold alpha", {"render", "in.png", "out.jpg"}},
      {"output folder missing", {"render", "in.png", "nowhere/out.png"}},
      {"output in a file, not a folder", {"render", "in.png", "afile/out.png"}},
      {"output format that writes no file", {"render", "in.png", "out.term"}},
      {"output format whose writes cannot be checked", {"render", "in.png", "out.heic"}},
      {"output name too long", {"render", "in.png", std::string(252, 'n') + ".png"}},
      // What the output is stored as
      {"data type not offered", {"render", "in.png", "out.tif", "--data-type", "int8"}},
      {"data type the format cannot hold", {"render", "in.png", "out.png", "--data-type", "half"}},
      {"compression the format does not know",
       {"render", "in.png", "out.tif", "--compression", "piz"}},
      {"compression of a format without names",
       {"render", "in.png", "out.bmp", "--compression", "rle"}},
      {"compression level out of range",
       {"render", "in.png", "out.tif", "--compression", "zip:12"}},
      {"compression level where none is taken",
       {"render", "in.png", "out.tif", "--compression", "lzw:3"}},
      {"compression level malformed", {"render", "in.png", "out.tif", "--compression", "zip:0x9"}},
      {"compression without a name", {"render", "in.png", "out.tif", "--compression", ":9"}},
      {"compression empty", {"render", "in.png", "out.tif", "--compression", ""}},
      {"compression level too large for any format",
       {"render", "in.png", "out.tif", "--compression", "zip:99999999999"}},
      {"quality of a format without one", {"render", "in.png", "out.bmp", "--quality", "90"}},
      {"quality empty", {"render", "in.png", "out.jpg", "--channels", "rgb", "--quality", ""}},
      {"data type empty", {"render", "in.png", "out.tif", "--data-type", ""}},
      {"depth empty", {"render", "in.png", "out.tif", "--depth", ""}},
      {"compression the pixels cannot take",
       {"render", "in.png", "out.tif", "--data-type", "uint16", "--compression", "jpeg"}},
      {"quality of a lossless compression", {"render", "in.png", "out.png", "--quality", "90"}},
      {"quality out of range",
       {"render", "in.png", "out.jpg", "--channels", "rgb", "--quality", "101"}},
      {"quality and a level",
       {"render", "in.png", "out.jpg", "--channels", "rgb", "--compression", "jpeg:50", "--quality",
        "90"}},
      {"output is the input", {"render", "in.png", "in.png"}},
      {"output is the input by another path", {"render", "in.png", "./folder/../in.png"}},
      {"input whose name holds a line break", {"render", "new\nline.png", "out.png"}},
      {"output folder whose name holds control characters",
       {"render", "in.png", "tab\there\x1B[2J\r/out.png"}},
      {"sheet over its input", {"sheet", "in.png", "in.png"}},
      // Values
      {"malformed colour", {"render", "in.png", "out.png", "--midtones", "#12345"}},
      {"malformed hex digit", {"render", "in.png", "out.png", "--brights", "#12G456"}},
      {"float colour with two channels", {"render", "in.png", "out.png", "--shadows", "0.1,0.2"}},
      {"float colour not a number", {"render", "in.png", "out.png", "--shadows", "0.1,x,0.3"}},
      {"blend out of range", {"render", "in.png", "out.png", "--blend", "120"}},
      {"blend below range", {"render", "in.png", "out.png", "--blend", "-1"}},
      {"blend malformed", {"render", "in.png", "out.png", "--blend", "half"}},
      {"unknown tone mode", {"render", "in.png", "out.png", "--tones", "sepia"}},
      {"tone choice out of range", {"render", "in.png", "out.png", "--tones", "6"}},
      {"keys without frames", {"render", "in.png", "out.png", "--blend", "0,100"}},
      {"two keys at one frame", {"render", "in.png", "out.png", "--blend", "0@3,50@3"}},
      {"malformed key frame", {"render", "in.png", "out.png", "--blend", "0@1.5"}},
      {"depth not offered", {"render", "in.png", "out.png", "--depth", "12"}},
      {"channels not offered", {"render", "in.png", "out.png", "--channels", "argb"}},
      {"threads zero", {"render", "in.png", "out.png", "--threads", "0"}},
      {"threads in hexadecimal", {"render", "in.png", "out.png", "--threads", "0x4"}},
      {"blend in hexadecimal", {"render", "in.png", "out.png", "--blend", "0x10"}},
      {"host version malformed", {"render", "in.png", "out.png", "--host-version", "13"}},
      {"sheet tile width out of range", {"sheet", "in.png", "sheet.png", "--tile-width", "2"}},
      {"sheet tile width in hexadecimal", {"sheet", "in.png", "sheet.png", "--tile-width", "0x40"}},
      {"controls with an unknown mode", {"controls", "--tones", "sepia"}},
      // Frames
      {"frame range does not match the files",
       {"render", "seq.%04d.png", "out.%04d.png", "--frames", "1-3"}},
      {"gap in the frames", {"render", "gap.%04d.png", "out.%04d.png", "--frames", "1-3"}},
      {"a broken frame fails the whole sequence",
       {"render", "cut.%04d.png", "out.%04d.png", "--frames", "1-3", "--threads", "1"}},
      {"pattern without frames", {"render", "seq.%04d.png", "out.%04d.png"}},
      {"several frames into one file", {"render", "seq.%04d.png", "out.png", "--frames", "1-2"}},
      {"frame range backwards", {"render", "seq.%04d.png", "out.%04d.png", "--frames", "2-1"}},
      {"frame range malformed", {"render", "seq.%04d.png", "out.%04d.png", "--frames", "1-x"}},
      {"pattern with an unknown field", {"render", "seq.%4d.png", "out.%04d.png", "--frames", "1"}},
      {"output pattern is the input pattern",
       {"render", "seq.%04d.png", "seq.%04d.png", "--frames", "1-2"}},
      // Many files
      {"several inputs without an output folder", {"render", "in.png", "seq.0001.png", "out.png"}},
      {"a batch output is an input", {"render", "in.png", "seq.0001.png", "--output-dir", "."}},
      {"a batch output is another input",
       {"render", "in.png", "in.png.tif", "--output-dir", ".", "--name", "{name}.tif"}},
      {"a batch output name too long",
       {"render", "in.png", "seq.0001.png", "--output-dir", "out", "--name",
        std::string(250, 'n') + "{name}"}},
      {"two inputs to one output", {"render", "in.png", "folder/../in.png", "--output-dir", "out"}},
      {"two inputs to one output by the name template",
       {"render", "seq.0001.png", "seq.0002.png", "--output-dir", "out", "--name", "{ext}.tif"}},
      {"name template with an unknown field",
       {"render", "in.png", "--output-dir", "out", "--name", "{base}.tif"}},
      {"name template that makes a path",
       {"render", "in.png", "--output-dir", "out", "--name", "sub/{name}"}},
      {"output folder that is a file", {"render", "in.png", "--output-dir", "notes.txt"}},
      {"frames with an output folder",
       {"render", "seq.%04d.png", "--output-dir", "out", "--frames", "1-2"}},
      {"keep going without an output folder", {"render", "in.png", "out.png", "--keep-going"}},
      {"an unreadable file stops a batch before anything is rendered",
       {"render", "in.png", "bad.png", "seq.0001.png", "--output-dir", "out"}},
      {"a batch the format cannot hold is refused before anything is rendered",
       {"render", "in.png", "seq.0001.png", "--output-dir", "out", "--name", "{stem}.exr"}},
      // The effect library
      {"library missing", {"render", "in.png", "out.png", "--library", "missing.so"}},
      {"library without a property list",
       {"render", "in.png", "out.png", "--library", "./not-an-effect.so"}},
      {"library that fails to register",
       {"render", "in.png", "out.png", "--library", "./failing-registration.so"}},
      {"library whose commands fail",
       {"render", "in.png", "out.png", "--library", "./failing-effect.so"}},
      {"info of a library that fails", {"info", "./failing-effect.so"}},
      // The command line
      {"unknown option", {"render", "in.png", "out.png", "--bogus"}},
      {"missing output", {"render", "in.png"}},
      {"no command", {}},
      // Slips answered with the way out.
      {"a command misspelt", {"rendr", "in.png", "out.png"}},
      {"a command of a command misspelt", {"submit", "slrum", "in.png", "out.png"}},
      {"an option misspelt", {"render", "in.png", "out.png", "--tone", "pentone"}},
      {"an option misspelt with its value", {"render", "in.png", "out.png", "--tone=pentone"}},
      {"an option of another command", {"render", "in.png", "out.png", "--presets"}},
      {"a colour the shell ate", {"render", "in.png", "out.png", "--highlights"}},
      {"a colour the shell left empty", {"render", "in.png", "out.png", "--highlights", ""}},
      {"an option given twice", {"render", "in.png", "out.png", "--blend", "25", "--blend", "50"}},
      {"help of an unknown command", {"help", "rendr"}},
      {"a command missing", {"submit"}},
      {"an option of the tool misspelt", {"--hlep"}},
  };
  Golden golden("errors.txt");
  // Taken after SetUp has written its files and before the first run, so it holds exactly what the
  // rows may find.
  const auto before = Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Duskara(c.args);
    // Stands apart from the golden file: a recorded transcript with exit code 0 would still fail
    // here.
    EXPECT_NE(run.exitCode, 0);
    // One line, whatever the names hold.
    ExpectOneErrorLine(run);
    golden.Expect(c.name, Transcript(c.args, run));
    // Checked inside the loop, so a leftover file is reported under the row that made it. The
    // listing is not taken anew, so later rows would fail too; the first failing row is the one to
    // look at.
    EXPECT_EQ(Entries(), before);
  }
}

TEST_F(ErrorsTest, NamesWithControlCharactersArePrintedEscapedOnOneLine) {
  // A real line break and a real tab, both allowed in a Linux file name.
  const std::string name = "two\nlines\t.png";
  const Outcome run = Duskara({"render", "in.png", name});
  // Stops the test on failure, since the output and the file mean nothing then, and shows what the
  // tool said.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The doubled backslashes stand for a printed backslash and a letter; only the last \n is a real
  // line break.
  EXPECT_EQ(run.out, "rendered in.png into two\\nlines\\t.png: 8x4, 8-bit, RGBA\n");
  // Escaping is for display alone: the file on disk keeps the raw name.
  EXPECT_TRUE(std::filesystem::exists(Path(name)));
}

// The one escaping function: C0 and C1 controls and DEL escaped, other
// UTF-8 (a no-break space, C2 A0, is no control) kept as it is.
TEST(Printable, EscapesEveryControlAndKeepsOtherText) {
  // The text is a std::string because one row holds a NUL, where a C string would end; its length
  // 8 counts "nul", the NUL, "bel" and the byte 07. A C1 control is two bytes in UTF-8, C2 and
  // then 80 to 9F, and both are escaped: C2 85 becomes \xC2\x85. C2 before A0, or with nothing
  // after it, is kept.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain/path.png", "plain/path.png"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {std::string("nul\0bel\x07", 8), "nul\\x00bel\\x07"},
      {"esc\x1B[31mred", "esc\\x1B[31mred"},
      {"del\x7F", "del\\x7F"},
      {"c1 \xC2\x85 \xC2\x9B \xC2\x80", "c1 \\xC2\\x85 \\xC2\\x9B \\xC2\\x80"},
      {"kept \xC2\xA0 \xC3\xA9", "kept \xC2\xA0 \xC3\xA9"},
      {"lone \xC2", "lone \xC2"},
  };
  for (const auto& c : cases) {
    // Labels the row by its escaped form, which keeps most raw control bytes out of the test's own
    // output.
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(cli::Printable(c.text), c.shown);
  }
}

// A library's text as one line of at most kMaxReasonBytes, never cut
// inside a character.
TEST(ShortReason, IsOneLineCutWhereACharacterEnds) {
  // A line break between lines becomes "; ", while the one at the end is dropped.
  EXPECT_EQ(cli::ShortReason("first\nsecond\n"), "first; second");
  const std::string exact(cli::kMaxReasonBytes, 'x');
  // The limit is inclusive: text of exactly that many bytes comes back whole, without dots.
  EXPECT_EQ(cli::ShortReason(exact), exact);
  // One byte more and the text is cut back to the limit. The dots come on top, so the limit counts
  // the kept text and not the three bytes after it.
  EXPECT_EQ(cli::ShortReason(exact + "y"), exact + "...");
  // "é" across the limit goes whole.
  const std::string before(cli::kMaxReasonBytes - 1, 'x');
  // The two bytes of the character fall on either side of the limit. A cut at the limit would keep
  // C3 and lose A9, leaving broken UTF-8, so the kept text ends one byte earlier.
  EXPECT_EQ(cli::ShortReason(before + "\xC3\xA9" + "tail"), before + "...");
}

}  // namespace
}  // namespace duskara::testing
