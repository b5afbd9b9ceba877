// Parsing what the user typed: control values and keyframes against the
// effect's own records, frame patterns and frame ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cli/base/Errors.h"
#include "cli/base/Numbers.h"
#include "cli/looks/ControlOptions.h"
#include "cli/render/Frames.h"
#include "hostsim/Host.h"
#include "tests/support/Effect.h"

namespace duskara::testing {
namespace {

using cli::ControlKey;
using cli::ResolveControls;
using cli::UsageError;

// Hands typed text straight to the parsers, without running the tool, and compares what they
// return or the UsageError they throw. The tests of controls share a fixture whose simulated host
// is set up with the effect, since ResolveControls and FindControl are given that host to work
// from. The tests of numbers, frame patterns and frame ranges need no host. Accepted and refused
// spellings stand in tables, so a new spelling is a new row.
class ControlOptionsTest : public ::testing::Test {
 protected:
  // A constructor cannot use ASSERT, which returns a value from it. A failed setup is therefore
  // only reported, and the test's body still runs.
  ControlOptionsTest() : host(Effect()) { EXPECT_EQ(host.Setup(), kErrorSuccess); }
  hostsim::Host host;
};

// Compares the bits, which is stricter than ==: 0 and -0 differ, and no rounding difference
// passes.
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(ControlOptionsTest, ValuesAndKeysBecomeTheControlsValues) {
  // What one key of the text must become. The frame is empty where the text has no @FRAME, number
  // holds a choice or a blend, and exact tells only whether the key keeps an exact colour, as the
  // # spellings do.
  struct Key {
    std::optional<std::int32_t> frame;
    std::int32_t number;
    PixelF32 color;
    bool exact;
  };
  struct Case {
    const char* option;
    const char* text;
    std::vector<Key> keys;
  };
  // Hexadecimal components are divided by 255 in float, as the parser's results are compared bit
  // for bit: 0xA0 is 160 / 255.
  const float kA0 = 0xA0 / 255.0f;
  const float kB1 = 0xB1 / 255.0f;
  const float kC2 = 0xC2 / 255.0f;
  // Blend is a percentage typed and a count of 65536ths kept: 37.5 gives 0.375 * 65536 = 24576,
  // and 10 gives 6553.6, rounded to 6554. 0.0008 gives about 0.52, which rounds up to 1 rather
  // than vanishing.
  const Case cases[] = {
      {"tones", "SOLID", {{{}, 5, {}, false}}},
      {"tones", "4", {{{}, 4, {}, false}}},
      {"tones", "duotone@1,3@10", {{1, 1, {}, false}, {10, 3, {}, false}}},
      {"blend", "37.5", {{{}, 24576, {}, false}}},
      {"blend", "100%", {{{}, 65536, {}, false}}},
      {"blend", "0.0008", {{{}, 1, {}, false}}},   // the nearest 16.16 value
      {"blend", "+010", {{{}, 6554, {}, false}}},  // decimal, whatever its zeros
      {"blend", "1.25e1", {{{}, 8192, {}, false}}},
      {"blend", "0@1,100@48", {{1, 0, {}, false}, {48, 65536, {}, false}}},
      {"midtones", "#A0b1C2", {{{}, 0, {1.0f, kA0, kB1, kC2}, true}}},
      {"midtones", "0.5,-0.25,1.5", {{{}, 0, {1.0f, 0.5f, -0.25f, 1.5f}, false}}},
      {"shadows",
       "#000000@1,0.5,0.25,0.125@5,#A0B1C2@9",
       {{1, 0, {1, 0, 0, 0}, true},
        {5, 0, {1.0f, 0.5f, 0.25f, 0.125f}, false},
        {9, 0, {1.0f, kA0, kB1, kC2}, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.text);
    const auto settings = ResolveControls(host, {{c.option, c.text}});
    ASSERT_EQ(settings.size(), 1u);
    // Fatal, because the loop below indexes both lists by the same i.
    ASSERT_EQ(settings[0].keys.size(), c.keys.size());
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      const ControlKey& got = settings[0].keys[i];
      const Key& want = c.keys[i];
      EXPECT_EQ(got.frame, want.frame);
      EXPECT_EQ(got.number, want.number);
      // Only the presence of the exact colour is compared, not its value.
      EXPECT_EQ(got.exact.has_value(), want.exact);
      EXPECT_TRUE(SameFloat(got.color.alpha, want.color.alpha) &&
                  SameFloat(got.color.red, want.color.red) &&
                  SameFloat(got.color.green, want.color.green) &&
                  SameFloat(got.color.blue, want.color.blue));
    }
  }
}

TEST_F(ControlOptionsTest, OptionsFindTheControlsByTheirNames) {
  // The rows are in the order of kControlOptions, as the loop compares the two by position; the
  // number is the control's index in the host. An option added or moved there needs the same
  // change here.
  const std::pair<const char*, std::int32_t> expected[] = {
      {"tones", 1},     {"highlights", 2}, {"brights", 3}, {"midtones", 4},
      {"darktones", 5}, {"shadows", 6},    {"blend", 7}};
  ASSERT_EQ(std::size(expected), std::size(cli::kControlOptions));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_STREQ(cli::kControlOptions[i].name, expected[i].first);
    EXPECT_EQ(cli::FindControl(host, expected[i].first), expected[i].second);
    EXPECT_EQ(host.controls().Record(expected[i].second).kind, cli::kControlOptions[i].kind);
  }
}

TEST_F(ControlOptionsTest, MalformedValuesAreRefused) {
  struct Case {
    const char* option;
    const char* text;
    const char* message;  // a part of it
  };
  // The message shows which rule refuses the text. 100.0001 is a good number just above 100, so it
  // is out of range and not malformed; 10@1,20 is refused because its second key has no frame.
  const Case cases[] = {
      {"midtones", "", "no value given"},
      {"midtones", "#1234567", "malformed colour"},
      {"midtones", "123456", "malformed colour"},
      {"midtones", "1,2,3,4", "malformed colour"},
      {"midtones", "1,2@1,3", "malformed colour"},
      {"midtones", "nan,0,0", "malformed colour"},
      {"midtones", "1e99,0,0", "malformed colour"},
      {"midtones", " 1,0,0", "malformed colour"},
      {"blend", "inf", "malformed value"},
      {"blend", "50@", "malformed frame"},
      {"blend", "50@-1", "malformed frame"},
      {"blend", "50@10000000", "malformed frame"},
      {"blend", "100.0001", "out of range"},
      {"blend", "10@1,20", "give each its frame"},
      {"tones", "(-", "unknown choice"},
      {"tones", "0", "unknown choice"},
      // Decimal numbers only.
      {"blend", "0x10", "malformed value"},
      {"blend", "0x1p4", "malformed value"},
      {"blend", "1_0", "malformed value"},
      {"blend", "+-5", "malformed value"},
      {"blend", "nan", "malformed value"},
      {"midtones", "0x1p-1,0,0", "malformed colour"},
      {"midtones", "0,0,0x0", "malformed colour"},
      {"tones", "0x2", "unknown choice"},
      {"blend", "50@0x10", "malformed frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.text);
    try {
      // Coming back without a throw is the failure. An exception of another type passes the catch
      // below and fails the test as well.
      ResolveControls(host, {{c.option, c.text}});
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// Both parsers get the same text, and an empty optional means refused. The integer's bounds are
// inclusive: 1000 passes and 1001 does not, though it is still a number. Twenty nines are 1e20 as
// a double but fit no 64-bit integer, and 1e999 is refused because a double cannot hold it.
TEST(Numbers, DecimalOnly) {
  struct Case {
    const char* text;
    std::optional<double> number;
    std::optional<std::int64_t> integer;  // within -1000 to 1000
  };
  const Case cases[] = {
      {"12", 12.0, 12},       {"+12", 12.0, 12},
      {"-12", -12.0, -12},    {"010", 10.0, 10},
      {"0.5", 0.5, {}},       {".5", 0.5, {}},
      {"5.", 5.0, {}},        {"2.5e-1", 0.25, {}},
      {"1000", 1000.0, 1000}, {"1001", 1001.0, {}},
      {"0x10", {}, {}},       {"0X10", {}, {}},
      {"0b11", {}, {}},       {"0o7", {}, {}},
      {"0x1p4", {}, {}},      {"1_000", {}, {}},
      {"1,000", {}, {}},      {" 1", {}, {}},
      {"1 ", {}, {}},         {"", {}, {}},
      {"+", {}, {}},          {"+-1", {}, {}},
      {"--1", {}, {}},        {"inf", {}, {}},
      {"nan", {}, {}},        {"1e999", {}, {}},
      {"e5", {}, {}},         {"99999999999999999999", 1e20, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cli::DecimalNumber<double>(c.text), c.number);
    EXPECT_EQ(cli::DecimalInteger(c.text, -1000, 1000), c.integer);
  }
}

TEST(Numbers, WholeOptionsSayWhatIsWrong) {
  // A leading zero does not mean octal: 016 is 16, not 14.
  EXPECT_EQ(cli::WholeOption("--threads", "016", 1, 1024), 16);
  // Text that is no whole number and a number outside the range get different messages. The twenty
  // nines must count as out of range, although they overflow a 64-bit integer.
  const std::pair<const char*, const char*> refused[] = {
      {"0x10", "--threads: \"0x10\" is not a whole number"},
      {"1.5", "--threads: \"1.5\" is not a whole number"},
      {"0", "--threads: 0 is out of range 1 to 1024"},
      {"99999999999999999999", "--threads: 99999999999999999999 is out of range 1 to 1024"},
  };
  for (const auto& [text, message] : refused) {
    SCOPED_TRACE(text);
    try {
      cli::WholeOption("--threads", text, 1, 1024);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
      EXPECT_STREQ(error.what(), message);
    }
  }
}

// The field's width is a minimum: %04d makes 7 into 0007 and leaves 123456 whole. %% stands for
// one percent sign, and a pattern without a field gives the same path at every frame and is no
// sequence.
TEST(FramePattern, FramesFillTheField) {
  struct Case {
    const char* pattern;
    std::int32_t frame;
    const char* path;
    bool sequence;
  };
  for (const Case c :
       {Case{"in.%04d.exr", 7, "in.0007.exr", true},
        Case{"in.%04d.exr", 123456, "in.123456.exr", true}, Case{"f%d.png", 0, "f0.png", true},
        Case{"50%%/a.%02d.png", 3, "50%/a.03.png", true},
        Case{"still.png", 9, "still.png", false}}) {
    SCOPED_TRACE(c.pattern);
    const cli::FramePattern pattern("input", c.pattern);
    EXPECT_EQ(pattern.At(c.frame), c.path);
    EXPECT_EQ(pattern.IsSequence(), c.sequence);
  }
  // Refused when the pattern is constructed, before any frame is asked for: another conversion, a
  // width without its zero, a zero without a width, two fields, a lone percent sign and a width of
  // 10.
  for (const char* bad : {"a%s.png", "a%4d.png", "a%0d.png", "a%d%d.png", "a%", "a%010d.png"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(cli::FramePattern("input", bad), UsageError);
  }
}

TEST(FrameRange, RangesAndSingleFrames) {
  // Both ends belong to the range, so 1-240 holds 240 - 1 + 1 = 240 frames, and a single number is
  // a range of one.
  const auto range = cli::ParseFrameRange("1-240");
  EXPECT_EQ(range.first, 1);
  EXPECT_EQ(range.Count(), 240);
  EXPECT_EQ(cli::ParseFrameRange("7").Count(), 1);
  for (const char* bad : {"", "5-2", "-3", "a-b", "1-", "1-2-3", "10000000"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(cli::ParseFrameRange(bad), UsageError);
  }
}

}  // namespace
}  // namespace duskara::testing
