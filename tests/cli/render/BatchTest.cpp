// Many files in one run: every input into the output folder with the same
// controls, outputs named by a template, and a failing file stopping the run
// or, with --keep-going, listed at its end. The refusals before anything is
// rendered are among the bad inputs of ErrorsTest.
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tests/cli/support/Reference.h"

namespace duskara::testing {
namespace {

constexpr int kWidth = 21;
constexpr int kHeight = 9;

// "rendered WHAT files into DIR in S s: F files per second".
bool Summary(const std::string& out, const std::string& start) {
  double seconds = -1;
  double rate = -1;
  return out.rfind(start + " in ", 0) == 0 && out.ends_with(" files per second\n") &&
         std::sscanf(out.c_str() + start.size(), " in %lf s: %lf files per second", &seconds,
                     &rate) == 2;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class BatchTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    std::filesystem::create_directory(Path("shots"));
    for (int i = 0; i < 4; ++i)
      WriteImage(Input(i), FileImage<std::uint8_t>{kWidth, kHeight, 4, TypeDesc::UINT8,
                                                   Noise8(kWidth * kHeight * 4, 70u + i)});
  }
  static std::string Input(int i) { return "shots/s" + std::to_string(i) + ".png"; }
  std::vector<std::string> Inputs() const { return {Input(0), Input(1), Input(2), Input(3)}; }

  // The output is the kernel's result for the input's pixels.
  void ExpectRendered(const std::string& input, const std::string& output, int mode,
                      std::int32_t blend) {
    SCOPED_TRACE(output);
    const RenderCase<Depth8> c{"", "", TypeDesc::UINT8, 4, "", {}, mode, blend, kDefaults8};
    EXPECT_TRUE(SameValues(ReadImage<std::uint8_t>(output).values,
                           Expected(c, ReadImage<std::uint8_t>(input).values, 4), 4));
  }

  // Half a real file: its header reads, its pixels do not. OpenEXR, for a
  // PNG cut short makes libpng jump past OpenImageIO's own clean-up, which
  // the sanitizer build's leak checker reports.
  void WriteCutExr(const std::string& name) {
    WriteImage(name, FileImage<float>{64, 64, 3, TypeDesc::HALF, NoiseF32(64 * 64 * 3, 1)});
    std::filesystem::resize_file(Path(name), std::filesystem::file_size(Path(name)) / 2);
  }
};

// One file is one file, in the summary and in the failure's count.
TEST_F(BatchTest, OneFileIsCountedInTheSingular) {
  const Outcome run = Duskara({"render", Input(0), "--output-dir", "one"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Summary(run.out, "rendered 1 file into one")) << run.out;
  WriteCutExr("shots/cut.exr");
  const Outcome failed =
      Duskara({"render", "shots/cut.exr", "--output-dir", "cut", "--keep-going"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_TRUE(failed.err.ends_with("duskara: error: 1 of 1 file failed\n")) << failed.err;
}

TEST_F(BatchTest, EveryInputRendersIntoTheFolderWithTheSameControls) {
  std::vector<std::string> args{"render"};
  for (const std::string& input : Inputs()) args.push_back(input);
  for (const char* option : {"--output-dir", "out", "--tones", "pentone", "--blend", "25"})
    args.push_back(option);
  const Outcome run = Duskara(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Summary(run.out, "rendered 4 files into out")) << run.out;
  EXPECT_EQ(run.err, "");  // not a terminal: no progress bar
  for (int i = 0; i < 4; ++i)
    ExpectRendered(Input(i), "out/s" + std::to_string(i) + ".png", 3, 16384);
  // The folder was made; nothing else was left.
  const auto entries = Entries();
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& e) { return e.starts_with("out"); }),
            5);
}

TEST_F(BatchTest, TheNameTemplateNamesTheOutputs) {
  struct Case {
    const char* name;
    const char* expected;  // for shots/s0.png
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"{name}", "s0.png", {}},
      {"{stem}.tif", "s0.tif", {}},
      {"graded_{stem}.{ext}", "graded_s0.png", {}},
      {"{{{stem}}}.exr", "{s0}.exr", {"--data-type", "half"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"render", Input(0), "--output-dir", "named", "--name", c.name};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = Duskara(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(Path(std::string("named/") + c.expected)));
  }
  ExpectRendered(Input(0), "named/s0.tif", 2, 0);
}

TEST_F(BatchTest, AFailingFileStopsTheRunUnlessItKeepsGoing) {
  WriteCutExr("shots/cut.exr");
  const std::vector<std::string> inputs{Input(0), "shots/cut.exr", Input(1)};
  {
    SCOPED_TRACE("stops");
    // One file at a time, so that the first file is done before the second
    // fails and the third is not begun.
    std::vector<std::string> args{"render"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    for (const char* option : {"--output-dir", "stopped", "--threads", "1"}) args.push_back(option);
    const Outcome run = Duskara(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    const auto lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_TRUE(lines[0].starts_with("duskara: error: cannot read shots/cut.exr: ")) << lines[0];
    ExpectRendered(Input(0), "stopped/s0.png", 2, 0);
    EXPECT_FALSE(std::filesystem::exists(Path("stopped/cut.exr")));
    EXPECT_FALSE(std::filesystem::exists(Path("stopped/s1.png")));
  }
  {
    SCOPED_TRACE("keeps going");
    WriteText("shots/notes.png", "not an image");  // fails before the renders
    std::vector<std::string> args{"render", "shots/notes.png"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    for (const char* option : {"--output-dir", "kept", "--keep-going"}) args.push_back(option);
    const Outcome run = Duskara(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Summary(run.out, "rendered 2 of 4 files into kept")) << run.out;
    const auto lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 3u) << run.err;
    EXPECT_EQ(lines[0], "duskara: error: cannot read shots/notes.png: Not a PNG file");
    EXPECT_TRUE(lines[1].starts_with("duskara: error: cannot read shots/cut.exr: ")) << lines[1];
    EXPECT_EQ(lines[2], "duskara: error: 2 of 4 files failed");
    ExpectRendered(Input(0), "kept/s0.png", 2, 0);
    ExpectRendered(Input(1), "kept/s1.png", 2, 0);
    for (const char* name : {"kept/cut.exr", "kept/notes.png"})
      EXPECT_FALSE(std::filesystem::exists(Path(name))) << name;
  }
  // No temporary file stays behind in either folder.
  for (const std::string& entry : Entries())
    EXPECT_EQ(entry.find("/."), std::string::npos) << entry;
}

TEST_F(BatchTest, KeepingGoingListsEachFailureUnderItsFileInInputOrderAndCountsThem) {
  WriteCutExr("shots/cut.exr");                  // fails while it renders
  WriteText("shots/notes.png", "not an image");  // fails before the renders
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::vector<std::string> errors;  // after "duskara: error: ", in order
  };
  const Case cases[] = {
      {"exactly one failing file",
       {Input(0), "shots/cut.exr", Input(1)},
       {"cannot read shots/cut.exr: ", "1 of 3 files failed"}},
      {"an unreadable file between good ones, then one failing as it renders",
       {Input(0), "shots/notes.png", Input(1), "shots/cut.exr", Input(2)},
       {"cannot read shots/notes.png: Not a PNG file",
        "cannot read shots/cut.exr: ", "2 of 5 files failed"}},
      {"two failing files next to each other, then a good one",
       {"shots/notes.png", "shots/cut.exr", Input(0)},
       {"cannot read shots/notes.png: Not a PNG file",
        "cannot read shots/cut.exr: ", "2 of 3 files failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"render"};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    for (const char* option : {"--output-dir", "kept", "--keep-going"}) args.push_back(option);
    const Outcome run = Duskara(args);
    EXPECT_EQ(run.exitCode, 1);
    const auto lines = Lines(run.err);
    ASSERT_EQ(lines.size(), c.errors.size()) << run.err;
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_TRUE(lines[i].starts_with("duskara: error: " + c.errors[i])) << lines[i];
    EXPECT_EQ(lines.back(), "duskara: error: " + c.errors.back());
  }
}

TEST_F(BatchTest, ProgressBarOnlyOnATerminal) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    std::vector<std::string> args{"render"};
    for (const std::string& input : Inputs()) args.push_back(input);
    args.push_back("--output-dir");
    args.push_back(terminal ? "t" : "f");
    const Outcome run = Duskara(args, terminal);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (terminal)
      EXPECT_NE(run.err.find("[##############################] 4/4 files"), std::string::npos)
          << run.err;
    else
      EXPECT_EQ(run.err, "");
  }
}

}  // namespace
}  // namespace duskara::testing
