// Sequences: every frame renders at its own time, on several threads, and
// the progress bar appears on a terminal only.
#include <cstdio>

#include "tests/cli/support/Reference.h"

namespace duskara::testing {
namespace {

// The tests below repeat these numbers as literals: 19x7 in a summary line, 1-5 in --frames and in
// the expected messages. A change here has to be carried there.
constexpr int kWidth = 19;
constexpr int kHeight = 7;
constexpr int kFrames = 5;

// The sequence's summary line: `start`, then " in S s: F frames per second".
bool Summary(const std::string& out, const std::string& start) {
  // The prefix check comes first because the scan below starts start.size() characters in, which
  // must lie inside the string. The ending is checked here because sscanf returns 2 once both
  // numbers are read, whatever text follows them.
  if (out.rfind(start + " in ", 0) != 0 || !out.ends_with(" frames per second\n")) return false;
  double seconds = -1;
  double rate = -1;
  return std::sscanf(out.c_str() + start.size(), " in %lf s: %lf frames per second", &seconds,
                     &rate) == 2 &&
         seconds >= 0 && rate >= 0;
}

// What one frame must have been rendered with. A blend of 65536 is 100 %, so 25 % is 16384.
struct FrameExpectation {
  int mode;
  std::int32_t blend;  // 16.16
};

class SequenceTest : public CliTest {
 protected:
  // in.0001.png to in.0005.png, each different.
  void WriteFrames() {
    // The seeds run from 1001 to 1005, so an output made from the wrong frame's input does not
    // match.
    for (int frame = 1; frame <= kFrames; ++frame) {
      FileImage<std::uint8_t> image{kWidth, kHeight, 4, TypeDesc::UINT8,
                                    Noise8(kWidth * kHeight * 4, 1000u + frame)};
      WriteImage(Name("in", frame), image);
    }
  }
  static std::string Name(const char* stem, int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "%s.%04d.png", stem, frame);
    return name;
  }
  // Computes the reference from the input file as read back, with the mode and blend in e, and
  // compares the output's pixels with it.
  void ExpectFrame(const std::string& input, const std::string& output, FrameExpectation e) {
    const RenderCase<Depth8> c{"", "", TypeDesc::UINT8, 4, "", {}, e.mode, e.blend, kDefaults8};
    EXPECT_TRUE(SameValues(ReadImage<std::uint8_t>(output).values,
                           Expected(c, ReadImage<std::uint8_t>(input).values, 4), 4));
  }
};

TEST_F(SequenceTest, EveryFrameRendersWithTheValuesAtItsTime) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    FrameExpectation frames[kFrames];
  };
  // The keys 0@1 and 100@5 are four frames apart, so each frame adds 25 %, or 16384. Tones do not
  // mix: duotone from frame 1 still holds at frame 2, and solid takes over at its own key, frame
  // 3.
  const Case cases[] = {
      {"blend keyed from 0 % to 100 %, three threads",
       {"--tones", "pentone", "--blend", "0@1,100@5", "--threads", "3"},
       {{3, 0}, {3, 16384}, {3, 32768}, {3, 49152}, {3, 65536}}},
      {"tones held from key to key, planned, one thread",
       {"--tones", "duotone@1,solid@3", "--blend", "25", "--planned", "--threads", "1"},
       {{1, 16384}, {1, 16384}, {5, 16384}, {5, 16384}, {5, 16384}}},
  };
  WriteFrames();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"render", "in.%04d.png", "out.%04d.png", "--frames", "1-5"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = Duskara(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Summary(run.out, "rendered 5 frames (1-5) into out.%04d.png")) << run.out;
    EXPECT_EQ(run.err, "");  // not a terminal: no progress bar
    for (int frame = 1; frame <= kFrames; ++frame) {
      SCOPED_TRACE(frame);
      ExpectFrame(Name("in", frame), Name("out", frame), c.frames[frame - 1]);
    }
  }
  // Entries() is sorted, and this list is built in that order: "in" before "out", with zero-padded
  // numbers. Both cases write the same output names, so ten files remain after the two runs.
  std::vector<std::string> files;
  for (int frame = 1; frame <= kFrames; ++frame) files.push_back(Name("in", frame));
  for (int frame = 1; frame <= kFrames; ++frame) files.push_back(Name("out", frame));
  EXPECT_EQ(Entries(), files);  // and nothing else, no temporary file
}

TEST_F(SequenceTest, OneFrameOfASequenceRendersAtThatFramesTime) {
  WriteFrames();
  const Outcome run =
      Duskara({"render", "in.%04d.png", "single.png", "--frames", "3", "--blend", "0@1,100@5"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "rendered in.0003.png into single.png: 19x7, 8-bit, RGBA\n");
  // Frame 3 lies halfway between the keys at 1 and 5, so the blend is 50 %, or 32768. Rendering at
  // the time of frame 1 would give 0.
  ExpectFrame("in.0003.png", "single.png", {2, 32768});
}

TEST_F(SequenceTest, ProgressBarOnlyOnATerminal) {
  WriteFrames();
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    const Outcome run =
        Duskara({"render", "in.%04d.png", "out.%04d.png", "--frames", "2-4"}, terminal);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (terminal) {
      // Searched for rather than compared whole, since the captured terminal output may hold more
      // than the bar's final state. Frames 2 to 4 make the count 3.
      EXPECT_NE(run.err.find("[##############################] 3/3 frames"), std::string::npos)
          << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(Summary(run.out, "rendered 3 frames (2-4) into out.%04d.png")) << run.out;
  }
}

}  // namespace
}  // namespace duskara::testing
