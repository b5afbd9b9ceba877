// duskara lut with colour options: a LUT for an input space holds, at its
// lattice points, what `duskara render` with the same options gives of
// those values as a float image (the conversion baked in, by the render's
// own steps); a .cube's domain spreads the lattice over values above 1;
// without the options every LUT is what it was; and the bad inputs.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "tests/cli/support/ColorConfig.h"
#include "tests/cli/support/Reference.h"

namespace duskara::testing {
namespace {

// The look every LUT of a comparison has, so that the effect does more
// than copy.
const std::vector<std::string> kLook{"--tones", "pentone", "--blend", "25"};

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The RGB values of a .cube's entries, after its `header` lines.
std::vector<float> CubeEntries(const std::vector<std::string>& lines, std::size_t header) {
  std::vector<float> values;
  for (std::size_t i = header; i < lines.size(); ++i) {
    const char* at = lines[i].data();
    const char* end = at + lines[i].size();
    for (int c = 0; c < 3; ++c) {
      float v = 0;
      const auto [next, error] = std::from_chars(at, end, v);
      EXPECT_EQ(error, std::errc()) << lines[i];
      values.push_back(v);
      at = next < end ? next + 1 : next;
    }
  }
  return values;
}

class LutColorTest : public ColorConfigTest {
 protected:
  void Run(const std::vector<std::string>& args) const {
    const Outcome run = Duskara(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }

  // A float OpenEXR of a lattice's points in its order (red fastest), point
  // i of a side at min + (max - min) * i / (size - 1); the cases choose
  // domains on which that is exact.
  void WriteLattice(const std::string& name, int size, double min, double max) const {
    const auto n = static_cast<std::size_t>(size);
    FileImage<float> image{size * size, size, 3, TypeDesc::FLOAT, {}};
    for (std::size_t i = 0; i < n * n * n; ++i)
      for (const std::size_t step : {std::size_t{1}, n, n * n})
        image.values.push_back(
            static_cast<float>(min + (max - min) * static_cast<double>(i / step % n) / (size - 1)));
    WriteImage(name, image);
  }
};

TEST_F(LutColorTest, ALutForAnInputSpaceHoldsTheColourManagedRenderAtItsPoints) {
  struct Case {
    const char* name;
    const char* output;
    std::vector<std::string> lattice;  // --size or --level, and --domain
    int size;                          // points a side
    double min, max;                   // the domain
    std::vector<std::string> color;    // the colour options, of the LUT and the render
    const char* spaces;                // the file's words for them, if any
    const char* summary;               // what the run says of them
  };
  const Case cases[] = {
      {"a linear input rendered in an sRGB-encoded space, on 0..4",
       "look.cube",
       {"--size", "33", "--domain", "0,4"},
       33,
       0,
       4,
       {"--input-space", "linear", "--working-space", "srgb_encoded"},
       "input linear, rendered in srgb_encoded, output linear",
       " on 0 to 4, colour linear, rendered in srgb_encoded"},
      {"by aliases, written in another space, on -0.5..1.5",
       "look.cube",
       {"--size", "17", "--domain", "-0.5,1.5"},
       17,
       -0.5,
       1.5,
       {"--input-space", "lin", "--working-space", "sRGB", "--output-space", "wide_linear"},
       "input lin, rendered in sRGB, output wide_linear",
       // The summary spells them as the configuration does.
       " on -0.5 to 1.5, colour linear, rendered in srgb_encoded, written in wide_linear"},
      {"an sRGB-encoded input rendered in linear, on 0..1",
       "look.cube",
       {"--size", "9"},
       9,
       0,
       1,
       {"--input-space", "srgb_encoded", "--working-space", "linear"},
       "input srgb_encoded, rendered in linear, output srgb_encoded",
       ", colour srgb_encoded, rendered in linear"},
      {"converted into another space only",
       "look.cube",
       {"--size", "9"},
       9,
       0,
       1,
       {"--input-space", "srgb_encoded", "--output-space", "linear"},
       "input srgb_encoded, rendered in srgb_encoded, output linear",
       ", colour srgb_encoded, written in linear"},
      // Its entries are rounded to 16 bits and clamped to 0..1.
      {"a Hald image for an sRGB-encoded input rendered in linear",
       "look.png",
       {"--level", "3"},
       9,
       0,
       1,
       {"--input-space", "srgb_encoded", "--working-space", "linear"},
       "input srgb_encoded, rendered in linear, output srgb_encoded",
       ", colour srgb_encoded, rendered in linear"},
      // No conversion: the domain alone spreads the lattice.
      {"no colour option, on 0..4",
       "look.cube",
       {"--size", "33", "--domain", "0,4"},
       33,
       0,
       4,
       {},
       nullptr,
       " on 0 to 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool hald = std::string(c.output).ends_with(".png");
    const std::vector<std::string> color =
        c.color.empty() ? c.color : Joined({"--colorconfig", "config.ocio"}, c.color);
    const Outcome lut = Duskara(Joined(Joined(Joined({"lut", c.output}, c.lattice), color), kLook));
    ASSERT_EQ(lut.exitCode, 0) << lut.err;
    EXPECT_EQ(lut.err, "");
    WriteLattice("points.exr", c.size, c.min, c.max);
    ASSERT_NO_FATAL_FAILURE(Run(Joined(Joined({"render", "points.exr", "ref.exr"}, color), kLook)));
    const std::vector<float> expected = ReadImage<float>("ref.exr").values;

    std::vector<float> entries;
    // Without a conversion the entries are the render's values, exactly.
    double tolerance = c.color.empty() ? 0 : 1e-5;
    if (hald) {
      const int side = 3 * 3 * 3;
      EXPECT_EQ(lut.out, "wrote look.png: a Hald CLUT of level 3 (9 points a side), 27x27, 16-bit" +
                             std::string(c.summary) + "\n");
      const FileImage<std::uint16_t> image = ReadImage<std::uint16_t>(c.output);
      ASSERT_EQ(image.width, side);
      ASSERT_EQ(image.channels, 3);
      for (const std::uint16_t v : image.values) entries.push_back(v / 65535.0f);
      EXPECT_EQ(ReadHeader(c.output).get_string_attribute("ImageDescription"),
                std::string("Duskara colour: ") + c.spaces);
      tolerance += 0.5 / 65535;
    } else {
      EXPECT_EQ(lut.out, "wrote look.cube: a 3D LUT of " + std::to_string(c.size) +
                             " points a side" + c.summary + "\n");
      const std::vector<std::string> lines = LinesOf(ReadText(Path(c.output)));
      const std::size_t head = c.spaces ? 1 : 0;  // the colour line
      ASSERT_GE(lines.size(), 5 + head);
      if (c.spaces) {
        EXPECT_EQ(lines[2], std::string("# Duskara colour: ") + c.spaces);
      }
      EXPECT_EQ(lines[2 + head], "LUT_3D_SIZE " + std::to_string(c.size));
      std::ostringstream min, max;
      min << "DOMAIN_MIN " << c.min << " " << c.min << " " << c.min;
      max << "DOMAIN_MAX " << c.max << " " << c.max << " " << c.max;
      EXPECT_EQ(lines[3 + head], min.str());
      EXPECT_EQ(lines[4 + head], max.str());
      entries = CubeEntries(lines, 5 + head);
    }
    ASSERT_EQ(entries.size(), expected.size());
    double largest = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const float want = hald ? std::clamp(expected[i], 0.0f, 1.0f) : expected[i];
      const double d = std::fabs(double{entries[i]} - double{want});
      if (!(d <= largest)) largest = d, at = i;
    }
    EXPECT_LE(largest, tolerance) << "point " << at / 3 << " channel " << at % 3;
    std::printf("[ measured ] %s: largest difference %.3g at the lattice points\n", c.name,
                largest);
  }
}

// With no colour space named, no --domain, or the default one, every LUT
// is, byte for byte, the LUT made without them; --input-space alone names
// the space in the file and changes no entry.
TEST_F(LutColorTest, WithoutTheOptionsALutIsWhatItWas) {
  WriteText("broken.ocio", "ocio_profile_version: 2\ncolorspaces: [\n");
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* ocio = nullptr;  // the environment's configuration
    bool cubeOnly = false;       // an option a Hald image does not take
  };
  const Case cases[] = {
      {"a configuration alone", {"--colorconfig", "config.ocio"}},
      {"the environment's configuration alone", {}, "config.ocio"},
      {"a broken configuration in the environment, unused", {}, "broken.ocio"},
      {"the domain 0..1", {"--domain", "0,1"}, nullptr, true},
  };
  const std::pair<const char*, const char*> outputs[] = {{"look.cube", "--size"},
                                                         {"look.png", "--level"}};
  for (const auto& [output, size] : outputs) {
    const std::string plain = std::string("plain-") + output;
    ASSERT_NO_FATAL_FAILURE(Run(Joined({"lut", plain, size, "4"}, kLook)));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(output) + ", " + c.name);
      if (c.cubeOnly && std::string(output) != "look.cube") continue;
      if (c.ocio) setenv("OCIO", c.ocio, 1);
      const Outcome run = Duskara(Joined(Joined({"lut", output, size, "4"}, c.options), kLook));
      unsetenv("OCIO");
      ASSERT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(ReadText(Path(output)), ReadText(Path(plain)));
    }
  }
  ASSERT_NO_FATAL_FAILURE(
      Run(Joined({"lut", "named.cube", "--size", "4", "--input-space", "linear"}, kLook)));
  std::vector<std::string> named = LinesOf(ReadText(Path("named.cube")));
  ASSERT_GT(named.size(), 2u);
  EXPECT_EQ(named[2], "# Duskara colour: input linear, rendered in linear, output linear");
  named.erase(named.begin() + 2);
  EXPECT_EQ(named, LinesOf(ReadText(Path("plain-look.cube"))));
}

// A colour space's name as a configuration may spell it, with a line
// break, an escape sequence and a C1 control: escaped on stdout and in the
// .cube's comment, which stays one line, so that the file still reads as a
// LUT.
TEST_F(LutColorTest, NamesWithControlCharactersNeverBreakALine) {
  // A space of its own: the summary names a space as the configuration
  // spells it, so an alias would be shown by its space's name.
  const std::string config = std::string(kColorConfig) + R"(
  - !<ColorSpace>
    name: "odd\nname\e[31m\u0085x"
    encoding: scene-linear
)";
  WriteText("odd.ocio", config);
  const std::string name = "odd\nname\x1B[31m\xC2\x85x";
  const std::string shown = "odd\\nname\\x1B[31m\\xC2\\x85x";
  const Outcome run = Duskara(
      {"lut", "odd.cube", "--size", "2", "--colorconfig", "odd.ocio", "--input-space", name});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "wrote odd.cube: a 3D LUT of 2 points a side, colour " + shown + "\n");
  const std::vector<std::string> lines = LinesOf(ReadText(Path("odd.cube")));
  ASSERT_EQ(lines.size(), 6u + 8u);
  EXPECT_EQ(lines[2],
            "# Duskara colour: input " + shown + ", rendered in " + shown + ", output " + shown);
  EXPECT_EQ(lines[3], "LUT_3D_SIZE 2");
  for (const std::string& line : lines)
    for (const char c : line)
      EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) << line;
}

// Each exits with code 2 and one line, and leaves the folder as it was.
TEST_F(LutColorTest, EachBadInputGivesItsMessageAndLeavesNoFile) {
  WriteText("unparsable.ocio", "ocio_profile_version: 2\ncolorspaces: [\n");
  const std::vector<std::string> config{"--colorconfig", "config.ocio"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"lut in an unknown working space",
       Joined({"lut", "look.cube", "--input-space", "linear", "--working-space", "acescg"},
              config)},
      {"lut for an unknown input space",
       Joined({"lut", "look.cube", "--input-space", "log"}, config)},
      {"lut in an unknown space of the built-in configuration",
       {"lut", "look.cube", "--input-space", "linear", "--working-space", "srgb_encoded"}},
      {"lut of a configuration that cannot be parsed",
       {"lut", "look.cube", "--colorconfig", "unparsable.ocio", "--input-space", "linear"}},
      {"lut with a working space and no input space",
       Joined({"lut", "look.cube", "--working-space", "srgb_encoded"}, config)},
      {"lut with an output space and no input space",
       Joined({"lut", "look.png", "--output-space", "linear"}, config)},
      {"lut unpremultiplied", {"lut", "look.cube", "--unpremult"}},
      {"lut domain of one number", {"lut", "look.cube", "--domain", "4"}},
      {"lut domain of three numbers", {"lut", "look.cube", "--domain", "0,4,8"}},
      {"lut domain not a number", {"lut", "look.cube", "--domain", "0,x"}},
      {"lut domain empty", {"lut", "look.cube", "--domain", ""}},
      {"lut domain without its minimum", {"lut", "look.cube", "--domain", ",4"}},
      {"lut domain in hexadecimal", {"lut", "look.cube", "--domain", "0,0x4"}},
      {"lut domain infinite", {"lut", "look.cube", "--domain", "0,inf"}},
      {"lut domain not a number of a float", {"lut", "look.cube", "--domain", "nan,1"}},
      {"lut domain beyond a float", {"lut", "look.cube", "--domain", "0,1e39"}},
      {"lut domain reversed", {"lut", "look.cube", "--domain", "4,0"}},
      {"lut domain of one value", {"lut", "look.cube", "--domain", "1,1"}},
      {"lut domain whose span is beyond a float", {"lut", "look.cube", "--domain", "-3e38,3e38"}},
      {"lut domain beyond the effect's range", {"lut", "look.cube", "--domain", "0,3e38"}},
      {"lut domain just beyond a half float", {"lut", "look.cube", "--domain", "-65505,1"}},
      {"lut domain of a Hald image", {"lut", "look.png", "--domain", "0,4"}},
      {"lut domain of a Hald TIFF", {"lut", "look.tif", "--domain", "0,1"}},
  };
  Golden golden("lut-color.txt");
  const auto before = Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Duskara(c.args);
    EXPECT_EQ(run.exitCode, 2);
    ExpectOneErrorLine(run);
    golden.Expect(c.name, Transcript(c.args, run));
    EXPECT_EQ(Entries(), before);
  }
}

}  // namespace
}  // namespace duskara::testing
