// duskara lut: the entries of a .cube and of a Hald CLUT image are the
// effect's float kernels at the lattice points, in the order the formats
// have them (red varying fastest), with the headers grading programs read;
// keyframes are taken at one frame; bad input leaves no file.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/cli/support/Reference.h"

namespace duskara::testing {
namespace {

// 8-bit colours as the float render reads them.
constexpr PixelF32 Float(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Alpha comes first and is 1, so every stop is opaque. The division is done in float because the
  // cube test compares its results bit for bit.
  return {1.0f, r / 255.0f, g / 255.0f, b / 255.0f};
}

// The five stops in the order highlights, brights, midtones, darktones, shadows. They are the same
// colours the cases' comment lines spell in hex, for example 192, 170, 120 as #C0AA78.
const Stops<PixelF32> kDefaultsF32{Float(255, 255, 255), Float(192, 170, 120), Float(128, 100, 70),
                                   Float(64, 50, 10), Float(0, 0, 0)};

// One run of the command and what it must produce. The options go to the program, while size,
// mode, blend and stops feed Expected, which knows nothing of the options; the two halves are
// matched by hand and must be changed together.
struct LutCase {
  const char* name;
  std::vector<std::string> options;
  int size;  // points a side
  // Passed on to the render job. In the cases below 1 goes with duotone, 2 with tritone, 3 with
  // pentone and 5 with the planned solid.
  int mode;
  // 65536 stands for 100%, so 25% is 16384 and 40% is 26214, the fraction of 26214.4 dropped.
  std::int32_t blend;  // 16.16
  Stops<PixelF32> stops;
  const char* title;
  const char* described;  // the comment line
};

// The shadows are given as float numbers, two of them outside 0..1, so that the cube must carry
// values below 0 and above 1 unclamped.
const std::vector<std::string> kPentone = {
    "--tones",   "pentone",        "--highlights", "#FFF0C0",     "--brights",
    "#E0A060",   "--midtones",     "#A04040",      "--darktones", "#402050",
    "--shadows", "-0.25,0.5,1.25", "--blend",      "25"};
// The same five colours as the options of kPentone, in the form Expected needs. The last is
// written out because Float takes only 8-bit channels.
const Stops<PixelF32> kPentoneStops{Float(0xFF, 0xF0, 0xC0),
                                    Float(0xE0, 0xA0, 0x60),
                                    Float(0xA0, 0x40, 0x40),
                                    Float(0x40, 0x20, 0x50),
                                    {1.0f, -0.25f, 0.5f, 1.25f}};

// The first list is taken by value, so shared lists such as kPentone stay unchanged, and the
// additions come after it on the command line.
std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// Lattice point i of a side, and the effect's float value there.
float Coordinate(int i, int size) { return static_cast<float>(i) / static_cast<float>(size - 1); }

// Works out one lattice point by calling the effect's float kernel directly on a single pixel,
// without the command or any file. With size 5, index 2 gives the input 0.5.
PixelF32 Expected(const LutCase& c, int r, int g, int b) {
  RenderCase<DepthF32> render{c.name, "", TypeDesc::FLOAT, 4, "", {}, c.mode, c.blend, c.stops};
  auto job = JobFor(render);
  const PixelF32 in{1.0f, Coordinate(r, c.size), Coordinate(g, c.size), Coordinate(b, c.size)};
  PixelF32 out = in;
  // A blend of 0 takes the plain kernel and one between 0 and 65536 the blending kernel. At 65536,
  // which is 100%, neither runs and the input set above is returned as it is.
  if (c.blend < 65536) (c.blend == 0 ? DepthF32::kPlain : DepthF32::kBlend)(&job, 0, 0, &in, &out);
  return out;
}

// Equality of bits, not closeness: the decimal text in the file must read back as exactly the
// float the kernel gave.
bool SameFloat(float a, float b) {
  if (a == 0 && b == 0) return true;  // the file writes no sign of zero
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Adds two ways of reading back a file from the test's folder: by lines for checking entries, and
// whole for comparing two files.
class LutTest : public CliTest {
 protected:
  // A newline at the end of the file adds no empty last element, so the number of elements is the
  // number of lines. A file that does not open gives an empty list.
  std::vector<std::string> Lines(const std::string& name) const {
    std::ifstream in(Path(name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Read in binary, so that the comparison covers every byte, line ends included.
  std::string Text(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(LutTest, ACubeHoldsTheFloatRenderAtTheLatticePoints) {
  // The title names the preset where one is given and the tones otherwise, while the comment line
  // lists the values in force. The third case shows the difference: its title says teal-orange,
  // its tones are the duotone set over the preset.
  const LutCase cases[] = {
      {"defaults, the least size",
       {"--size", "2"},
       2,
       2,
       0,
       kDefaultsF32,
       "Duskara tritone",
       "# Duskara tones tritone, highlights #FFFFFF, brights #C0AA78, midtones #806446, "
       "darktones #40320A, shadows #000000, blend 0%"},
      {"pentone blended, a float colour outside 0..1", With(kPentone, {"--size", "17"}), 17, 3,
       16384, kPentoneStops, "Duskara pentone",
       "# Duskara tones pentone, highlights #FFF0C0, brights #E0A060, midtones #A04040, "
       "darktones #402050, shadows -0.25,0.5,1.25, blend 25%"},
      {"a preset with an option over it, the default size",
       {"--preset", "teal-orange", "--tones", "duotone"},
       65,
       1,
       26214,
       Stops<PixelF32>{Float(0xFF, 0xE9, 0xCF), Float(0xE3, 0x9A, 0x55), Float(0x6F, 0x7F, 0x78),
                       Float(0x11, 0x50, 0x5A), Float(0x04, 0x17, 0x1C)},
       "Duskara teal-orange",
       "# Duskara tones duotone, highlights #FFE9CF, brights #E39A55, midtones #6F7F78, "
       "darktones #11505A, shadows #04171C, blend 40%"},
      {"solid, planned, on two threads",
       {"--tones", "solid", "--planned", "--threads", "2", "--size", "5"},
       5,
       5,
       0,
       kDefaultsF32,
       "Duskara solid",
       "# Duskara tones solid, highlights #FFFFFF, brights #C0AA78, midtones #806446, "
       "darktones #40320A, shadows #000000, blend 0%"},
      // The lattice is rendered a slab of whole planes at a time: two slabs,
      // the last of two planes, and the most points, in three.
      {"the least size of two slabs", With(kPentone, {"--size", "102"}), 102, 3, 16384,
       kPentoneStops, "Duskara pentone",
       "# Duskara tones pentone, highlights #FFF0C0, brights #E0A060, midtones #A04040, "
       "darktones #402050, shadows -0.25,0.5,1.25, blend 25%"},
      {"the largest size, in three slabs", With(kPentone, {"--size", "129"}), 129, 3, 16384,
       kPentoneStops, "Duskara pentone",
       "# Duskara tones pentone, highlights #FFF0C0, brights #E0A060, midtones #A04040, "
       "darktones #402050, shadows -0.25,0.5,1.25, blend 25%"},
  };
  for (const LutCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes the same name, so each run after the first also has to replace an existing
    // file.
    const Outcome run = Duskara(With({"lut", "look.cube"}, c.options));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "wrote look.cube: a 3D LUT of " + std::to_string(c.size) + " points a side\n");
    EXPECT_EQ(run.err, "");

    const std::vector<std::string> lines = Lines("look.cube");
    // The cast makes the whole product a size_t. Size 2 gives 8 points, and with the five header
    // lines a file of 13 lines.
    const std::size_t points = static_cast<std::size_t>(c.size) * c.size * c.size;
    // Asserted rather than expected, since the code below indexes the header lines and one line
    // for each point.
    ASSERT_EQ(lines.size(), 5 + points);
    EXPECT_EQ(lines[0], "TITLE \"" + std::string(c.title) + "\"");
    EXPECT_EQ(lines[1], c.described);
    EXPECT_EQ(lines[2], "LUT_3D_SIZE " + std::to_string(c.size));
    EXPECT_EQ(lines[3], "DOMAIN_MIN 0 0 0");
    EXPECT_EQ(lines[4], "DOMAIN_MAX 1 1 1");
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < points; ++i) {
      // Undoes the order of the file, red fastest and blue slowest. With size 17, entry 300 is red
      // 11, green 0, blue 1, as 11 + 0 * 17 + 1 * 289 = 300.
      const int r = static_cast<int>(i % c.size);
      const int g = static_cast<int>(i / c.size % c.size);
      const int b = static_cast<int>(i / c.size / c.size);
      const PixelF32 expected = Expected(c, r, g, b);
      const std::string& line = lines[5 + i];
      float value[3] = {};
      const char* at = line.data();
      const char* end = line.data() + line.size();
      for (float& v : value) {
        // from_chars skips no leading space and ignores the locale, so the numbers must be parted
        // by exactly one character, which the step below passes over.
        const auto [next, error] = std::from_chars(at, end, v);
        ASSERT_EQ(error, std::errc()) << line;
        at = next < end ? next + 1 : next;
      }
      // A fourth number on the line would leave the position short of the end.
      ASSERT_EQ(at, end) << line;
      if (!SameFloat(value[0], expected.red) || !SameFloat(value[1], expected.green) ||
          !SameFloat(value[2], expected.blue)) {
        // Only the first wrong point is described, as the largest cube has over two million; the
        // rest are just counted.
        if (wrong++ == 0)
          ADD_FAILURE() << "point " << r << ", " << g << ", " << b << ": " << line << ", expected "
                        << expected.red << " " << expected.green << " " << expected.blue;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// ffmpeg's haldclut, ImageMagick's -hald-clut and G'MIC read level L as
// an L^3 x L^3 image of L^2 points a side, pixel by pixel in the lattice's
// order; the entries are the float values rounded to 16 bits, clamped.
TEST_F(LutTest, AHaldImageHoldsTheFloatRenderAtItsPoints) {
  // The size in look must be the square of level. The level 8 case passes no options, so it also
  // covers the default level, and an extension in capitals.
  const struct {
    const char* output;
    std::vector<std::string> options;
    int level;
    // Only what Expected reads is filled in; the options, title and comment line of this inner
    // case stay empty and unused.
    LutCase look;
  } cases[] = {
      {"look.png",
       With(kPentone, {"--level", "2"}),
       2,
       {"pentone", {}, 4, 3, 16384, kPentoneStops, "", ""}},
      {"look.tif",
       With(kPentone, {"--level", "4"}),
       4,
       {"pentone", {}, 16, 3, 16384, kPentoneStops, "", ""}},
      {"look.TIFF", {}, 8, {"defaults", {}, 64, 2, 0, kDefaultsF32, "", ""}},
      // Levels past 10 are rendered in slabs: two at level 11, three at 12.
      {"look11.png",
       With(kPentone, {"--level", "11"}),
       11,
       {"pentone", {}, 121, 3, 16384, kPentoneStops, "", ""}},
      {"look12.tif",
       With(kPentone, {"--level", "12"}),
       12,
       {"pentone", {}, 144, 3, 16384, kPentoneStops, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const Outcome run = Duskara(With({"lut", c.output}, c.options));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Level 4 gives an image 64 pixels wide and 16 points a side; 64 * 64 and 16 * 16 * 16 are
    // both 4096, so the lattice fills the image exactly.
    const int side = c.level * c.level * c.level;
    const int size = c.level * c.level;
    EXPECT_EQ(run.out, "wrote " + std::string(c.output) + ": a Hald CLUT of level " +
                           std::to_string(c.level) + " (" + std::to_string(size) +
                           " points a side), " + std::to_string(side) + "x" + std::to_string(side) +
                           ", 16-bit\n");
    const FileImage<std::uint16_t> image = ReadImage<std::uint16_t>(c.output);
    ASSERT_EQ(image.width, side);
    ASSERT_EQ(image.height, side);
    ASSERT_EQ(image.channels, 3);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(side) * side; ++i) {
      // The lattice runs on from one image row to the next. At level 4 a row of 64 pixels holds
      // four runs of 16 reds, so pixel 64 is red 0, green 4, blue 0.
      const int r = static_cast<int>(i % size);
      const int g = static_cast<int>(i / size % size);
      const int b = static_cast<int>(i / size / size);
      const PixelF32 expected = Expected(c.look, r, g, b);
      const float channels[3] = {expected.red, expected.green, expected.blue};
      for (std::size_t k = 0; k < 3; ++k) {
        // Clamping comes before the conversion because the pentone's shadows can lead outside
        // 0..1, which 16 bits cannot hold. A value of 0.5 gives 32767.5, which lround takes up to
        // 32768.
        const auto want = static_cast<std::uint16_t>(
            std::lround(std::clamp(static_cast<double>(channels[k]), 0.0, 1.0) * 65535));
        // The count rises only on a mismatch, and here it counts channels, not points.
        if (image.values[i * 3 + k] != want && wrong++ == 0)
          ADD_FAILURE() << "point " << r << ", " << g << ", " << b << " channel " << k << ": "
                        << image.values[i * 3 + k] << ", expected " << want;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// A LUT holds one look: keyframes are taken at --frame, and give there the
// look their value at that frame gives.
TEST_F(LutTest, KeyframesAreTakenAtOneFrame) {
  // Frame 6 is halfway between the blend keys at 1 and 11, so the blend is 50%. It lies past the
  // last tones key at 5, so the tones are pentone.
  const Outcome keyed = Duskara({"lut", "keyed.cube", "--size", "9", "--tones",
                                 "duotone@1,pentone@5", "--blend", "0@1,100@11", "--frame", "6"});
  ASSERT_EQ(keyed.exitCode, 0) << keyed.err;
  const Outcome plain =
      Duskara({"lut", "plain.cube", "--size", "9", "--tones", "pentone", "--blend", "50"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  // The whole text must match, so the title and comment line also have to give the values at the
  // frame, with no trace of the keys.
  EXPECT_EQ(Text("keyed.cube"), Text("plain.cube"));
}

// Each gives its message and exit code and leaves the folder as it was:
// the file is written under a hidden name and renamed when it is complete.
TEST_F(LutTest, EachBadInputGivesItsMessageAndLeavesNoFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // The library and the folder are put in place before the entries are listed below, so they count
  // as part of the folder's starting state.
  std::filesystem::copy_file(FAILING_EFFECT_PATH, Path("failing-effect.so"));
  std::filesystem::create_directory(Path("folder"));
  // The sizes 1 and 130 lie just outside the 2 and 129 that the cube test expects to work.
  const Case cases[] = {
      {"lut of an unknown format", {"lut", "look.3dl"}},
      {"lut without an extension", {"lut", "look"}},
      {"lut size too small", {"lut", "look.cube", "--size", "1"}},
      {"lut size too large", {"lut", "look.cube", "--size", "130"}},
      {"lut size in hexadecimal", {"lut", "look.cube", "--size", "0x21"}},
      {"lut level too small", {"lut", "look.png", "--level", "1"}},
      {"lut level too large", {"lut", "look.png", "--level", "17"}},
      {"lut size of a Hald image", {"lut", "look.png", "--size", "33"}},
      {"lut level of a cube", {"lut", "look.cube", "--level", "8"}},
      {"lut with keyframes and no frame", {"lut", "look.cube", "--blend", "0@1,100@10"}},
      {"lut with a malformed frame", {"lut", "look.cube", "--frame", "x"}},
      {"lut into a missing folder", {"lut", "nowhere/look.cube"}},
      {"lut into a folder", {"lut", "folder/"}},
      {"lut of an effect that fails", {"lut", "look.cube", "--library", "./failing-effect.so"}},
      {"lut of a malformed colour", {"lut", "look.cube", "--midtones", "#12345"}},
  };
  Golden golden("lut.txt");
  const auto before = Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Duskara(c.args);
    EXPECT_NE(run.exitCode, 0);
    ExpectOneErrorLine(run);
    golden.Expect(c.name, Transcript(c.args, run));
    // Compared after each case, not once at the end, so that a file left behind is reported under
    // the case that left it.
    EXPECT_EQ(Entries(), before);
  }
}

}  // namespace
}  // namespace duskara::testing
