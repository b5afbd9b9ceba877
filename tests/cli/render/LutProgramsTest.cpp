// LUT files made by `duskara lut` inside the programs that read them, none
// of them ours: ffmpeg's lut3d and haldclut, melt's avfilter.lut3d,
// ImageMagick's -hald-clut and OpenColorIO's tools. Each applies the LUT to
// opaque images, and what it makes must lie within the budget of
// `duskara render` of the same image: no channel more than 2 levels of 255
// apart, and less than 1 level apart on average. The programs round and
// interpolate in their own ways (ffmpeg's 8-bit lut3d truncates, as the
// effect's 8-bit kernel does; OpenColorIO rounds), and the effect's 8-bit
// and float kernels differ slightly already.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <tuple>

#include "tests/cli/support/CliSupport.h"
#include "tests/cli/support/ColorConfig.h"
#include "tests/cli/support/LutPrograms.h"
#include "tests/cli/support/Programs.h"

namespace duskara::testing {
namespace {

constexpr int kMaxLevels = 2;
constexpr double kMeanLevels = 1.0;

const Look kDefault{"default", {}};
// A pentone with a blend, as the README's example has it.
const Look kPentone{
    "pentone",
    {"--tones", "pentone", "--highlights", "#FFF0C0", "--brights", "#E0A060", "--midtones",
     "#A04040", "--darktones", "#402050", "--shadows", "#100010", "--blend", "25"}};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class LutProgramsTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    programs_.emplace(Path("."), DUSKARA_CLI_PATH, DUSKARA_SAMPLE_PATH);
  }
  const LutPrograms& programs() const { return *programs_; }

  // Float RGB images as OpenEXR.
  void WriteFloat(const std::string& name, int width, int height,
                  const std::vector<float>& rgb) const {
    auto out = OIIO::ImageOutput::create(Path(name));
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(Path(name), OIIO::ImageSpec(width, height, 3, OIIO::TypeDesc::FLOAT)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
    ASSERT_TRUE(out->close());
  }
  std::vector<float> ReadFloat(const std::string& name) const {
    const FileImage<float> image = ReadImage<float>(name);
    EXPECT_EQ(image.channels, 3) << name;
    return image.values;
  }

 private:
  std::optional<LutPrograms> programs_;
};

// Every program on both images, for the default look and a pentone with a
// blend: .cube files of 65 points, Hald CLUTs of level 8.
TEST_F(LutProgramsTest, EveryProgramReproducesTheRenderWithinTheBudget) {
  using Apply = std::string (LutPrograms::*)(const std::string&, const std::string&,
                                             const std::string&) const;
  const struct {
    const char* name;
    bool hald;
    Apply apply;
  } pipelines[] = {
      {"ffmpeg lut3d", false, &LutPrograms::FfmpegLut3d},
      {"melt avfilter.lut3d", false, &LutPrograms::MeltLut3d},
      {"ocioconvert --lut", false, &LutPrograms::OcioConvert},
      {"ffmpeg haldclut", true, &LutPrograms::FfmpegHaldClut},
      {"ImageMagick -hald-clut", true, &LutPrograms::ImageMagickHaldClut},
  };
  try {
    const std::vector<std::string> images = programs().MakeImages();
    for (const Look& look : {kDefault, kPentone}) {
      const std::string cube = programs().Lut(look, look.name + ".cube", {"--size", "65"});
      const std::string hald = programs().Lut(look, look.name + ".png", {"--level", "8"});
      for (const std::string& image : images) {
        const Rgb8 expected =
            ReadRgb8(Path(programs().Render(image, look, "ref-" + look.name + "-" + image)));
        for (const auto& pipeline : pipelines) {
          SCOPED_TRACE(look.name + ", " + image + ", " + pipeline.name);
          const std::string out = (programs().*pipeline.apply)(image, pipeline.hald ? hald : cube,
                                                               "out-" + look.name + "-" + image);
          const Difference difference = Compare(ReadRgb8(Path(out)), expected);
          EXPECT_LE(difference.max, kMaxLevels);
          EXPECT_LT(difference.mean, kMeanLevels);
        }
      }
    }
  } catch (const ProgramFailure& failure) {
    FAIL() << failure.what();
  }
}

// ociochecklut reads the file as a 3D LUT of its size, and gives the entry
// of a lattice point where the file has it, red varying fastest.
TEST_F(LutProgramsTest, OpenColorIOReadsTheCubeWithoutComplaint) {
  try {
    programs().Lut(kPentone, "look.cube", {});
    const std::string out = programs().Run({"ociochecklut", "-v", "look.cube"});
    EXPECT_NE(out.find("<Lut3DTransform direction=forward, fileoutdepth=32f"), std::string::npos)
        << out;
    EXPECT_NE(out.find("gridSize=65,"), std::string::npos) << out;
    EXPECT_EQ(out.find("arning"), std::string::npos) << out;

    // Point (64, 16, 8): red 1, green 0.25, blue 0.125.
    std::ifstream cube(Path("look.cube"));
    std::string line;
    while (std::getline(cube, line) && !line.starts_with("DOMAIN_MAX")) {
    }
    for (int i = 0; i <= 64 + 16 * 65 + 8 * 65 * 65; ++i) std::getline(cube, line);
    std::istringstream entry(line);
    std::istringstream point(programs().Run({"ociochecklut", "look.cube", "1", "0.25", "0.125"}));
    for (int c = 0; c < 3; ++c) {
      float expected = 0;
      float actual = 0;
      entry >> expected;
      point >> actual;
      EXPECT_NEAR(actual, expected, 1e-6) << line;
    }
  } catch (const ProgramFailure& failure) {
    FAIL() << failure.what();
  }
}

// At float, through ocioconvert: at the lattice points OpenColorIO gives the
// entries, which are the float render's values there, to 1e-5; between
// them it interpolates within the budget of the 8-bit programs.
TEST_F(LutProgramsTest, OpenColorIOAgreesWithTheFloatRender) {
  constexpr int kSize = 65;  // the default
  constexpr int kBetween = 30000;
  std::vector<float> points;
  for (int b = 0; b < kSize; ++b)
    for (int g = 0; g < kSize; ++g)
      for (int r = 0; r < kSize; ++r)
        for (const int i : {r, g, b}) points.push_back(static_cast<float>(i) / (kSize - 1));
  const std::size_t lattice = points.size();
  std::mt19937 random(18);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int i = 0; i < kBetween * 3; ++i) points.push_back(unit(random));
  const int width = kSize * kSize;
  const int height = static_cast<int>(points.size() / 3 / static_cast<std::size_t>(width));
  points.resize(static_cast<std::size_t>(width) * height * 3);
  WriteFloat("points.exr", width, height, points);

  try {
    for (const Look& look : {kDefault, kPentone}) {
      SCOPED_TRACE(look.name);
      programs().Lut(look, "look.cube", {});
      programs().OcioConvert("points.exr", "look.cube", "ocio.exr");
      programs().Render("points.exr", look, "ref.exr");
      const std::vector<float> actual = ReadFloat("ocio.exr");
      const std::vector<float> expected = ReadFloat("ref.exr");
      ASSERT_EQ(actual.size(), expected.size());
      double atLattice = 0;
      double between = 0;
      double sum = 0;
      for (std::size_t i = 0; i < actual.size(); ++i) {
        const double d = std::fabs(double{actual[i]} - double{expected[i]});
        if (i < lattice) {
          atLattice = std::max(atLattice, d);
        } else {
          between = std::max(between, d);
          sum += d;
        }
      }
      EXPECT_LE(atLattice, 1e-5);
      EXPECT_LE(between * 255, kMaxLevels);
      EXPECT_LT(sum / static_cast<double>(actual.size() - lattice) * 255, kMeanLevels);
    }
  } catch (const ProgramFailure& failure) {
    FAIL() << failure.what();
  }
}

// The sRGB encoding of a linear value, clamped to 0..1 as a display shows
// it, in levels of 255: how far apart two linear values look.
double Display255(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return 255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
}

// LUTs for a linear input, against the float render of the same values
// with --input-space linear --working-space srgb_encoded, two ways:
//
// - the conversion baked in, on the domain 0..4, applied to the linear
//   values by ocioconvert and by ffmpeg's lut3d at float: both read the
//   domain (OpenColorIO as a matrix onto 0..1 before the table), give the
//   render at the lattice points to 1e-5, and clamp values outside the
//   domain to its edge;
// - a LUT of the sRGB-encoded values on 0..2 (linear 0 to 4.95), in an
//   OpenColorIO look whose process space converts into them and back, as
//   docs/looks.md shows it: the sRGB curve is the shaper.
//
// Between the points each interpolates; the differences there are measured
// over 0..1, where most of a plate lies, and over 0..4, and printed: a
// linear lattice spends most of its points above 1, and no budget of the
// 8-bit programs holds for it in the shadows.
TEST_F(LutProgramsTest, LutsForALinearInputThroughOpenColorIO) {
  constexpr int kBetween = 20000;
  constexpr float kMax = 4;
  WriteText("config.ocio", kColorConfig);
  WriteText("look.ocio", std::string(kColorConfig) +
                             "\nlooks:\n"
                             "  - !<Look>\n"
                             "    name: duskara\n"
                             "    process_space: srgb_encoded\n"
                             "    transform: !<FileTransform> {src: encoded.cube, interpolation: "
                             "tetrahedral}\n");
  const std::vector<std::string> render{"--colorconfig", "config.ocio",     "--input-space",
                                        "linear",        "--working-space", "srgb_encoded"};
  const std::vector<std::string> linear = Join(render, {"--domain", "0,4"});
  // Each applies a .cube to points.exr, into out.exr.
  using Apply = std::function<void(const std::string& cube)>;
  const Apply ocioconvert = [&](const std::string& cube) {
    programs().OcioConvert("points.exr", cube, "out.exr");
  };
  const Apply ffmpeg = [&](const std::string& cube) {
    programs().FfmpegLut3dFloat("points.exr", cube, "out.exr");
  };
  const Apply look = [&](const std::string&) {
    programs().Run({"oiiotool", "--colorconfig", "look.ocio", "points.exr",
                    "--ociolook:from=linear:to=linear", "duskara", "-o", "out.exr"});
  };
  const struct {
    const char* name;
    const char* cube;
    std::vector<std::string> options;  // of duskara lut, beside the look and the size
    Apply apply;
    bool direct;  // applied to the linear values; else through the look
  } ways[] = {
      {"for linear on 0..4 by ocioconvert", "linear.cube", linear, ocioconvert, true},
      {"for linear on 0..4 by ffmpeg", "linear.cube", linear, ffmpeg, true},
      {"for sRGB-encoded on 0..2 in a look",
       "encoded.cube",
       {"--colorconfig", "config.ocio", "--input-space", "srgb_encoded", "--domain", "0,2"},
       look,
       false},
  };
  std::mt19937 random(19);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_real_distribution<float> domain(0.0f, kMax);
  std::uniform_real_distribution<float> beyond(kMax, 3 * kMax);
  try {
    for (const int size : {33, 65}) {
      // The lattice of the linear LUT, then points between on 0..1 and on
      // 0..4, then pairs of a point beyond the domain and the same point
      // clamped to it.
      std::vector<float> points;
      for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
          for (int r = 0; r < size; ++r)
            for (const int i : {r, g, b})
              points.push_back(kMax * static_cast<float>(i) / static_cast<float>(size - 1));
      const std::size_t lattice = points.size();
      for (int i = 0; i < kBetween * 3; ++i) points.push_back(unit(random));
      const std::size_t inUnit = points.size();
      for (int i = 0; i < kBetween * 3; ++i) points.push_back(domain(random));
      const std::size_t inDomain = points.size();
      for (int i = 0; i < kBetween; ++i) {
        float p[3] = {domain(random), domain(random), domain(random)};
        const float clamped[3] = {p[0], p[1], kMax};
        p[2] = beyond(random);
        points.insert(points.end(), p, p + 3);
        points.insert(points.end(), clamped, clamped + 3);
      }
      const std::size_t pairs = points.size();
      const int width = size * size;
      const auto height =
          static_cast<int>((points.size() / 3 + static_cast<std::size_t>(width) - 1) /
                           static_cast<std::size_t>(width));
      points.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
      WriteFloat("points.exr", width, height, points);

      for (const Look& look : {kDefault, kPentone}) {
        programs().Render("points.exr", Look{look.name, Join(look.options, render)}, "ref.exr");
        const std::vector<float> expected = ReadFloat("ref.exr");
        for (const auto& way : ways) {
          SCOPED_TRACE(look.name + ", " + way.name + ", " + std::to_string(size));
          programs().Lut(Look{look.name, Join(look.options, way.options)}, way.cube,
                         {"--size", std::to_string(size)});
          way.apply(way.cube);
          const std::vector<float> actual = ReadFloat("out.exr");
          ASSERT_EQ(actual.size(), expected.size());
          if (way.direct) {
            double atLattice = 0;
            for (std::size_t i = 0; i < lattice; ++i)
              atLattice = std::max(atLattice, std::fabs(double{actual[i]} - double{expected[i]}));
            EXPECT_LE(atLattice, 1e-5);
            std::printf("[ measured ] %s, LUT %s of %d points, at them: largest %.3g\n",
                        look.name.c_str(), way.name, size, atLattice);
            for (std::size_t i = inDomain; i < pairs; i += 6)
              for (std::size_t c = 0; c < 3; ++c)
                ASSERT_EQ(actual[i + c], actual[i + 3 + c])
                    << "point " << i / 3 << " channel " << c;
          }
          for (const auto& [range, first, last] :
               {std::tuple{"0..1", lattice, inUnit}, std::tuple{"0..4", inUnit, inDomain}}) {
            double largest = 0, sum = 0, shown = 0, shownSum = 0;
            for (std::size_t i = first; i < last; ++i) {
              const double d = std::fabs(double{actual[i]} - double{expected[i]});
              const double levels = std::fabs(Display255(actual[i]) - Display255(expected[i]));
              largest = std::max(largest, d);
              sum += d;
              shown = std::max(shown, levels);
              shownSum += levels;
            }
            const auto count = static_cast<double>(last - first);
            // Within the budget of the 8-bit programs at the default size,
            // as LUTs on 0..1 are.
            if (!way.direct && size == 65) {
              EXPECT_LE(shown, kMaxLevels) << range;
              EXPECT_LT(shownSum / count, kMeanLevels) << range;
            }
            std::printf(
                "[ measured ] %s, LUT %s of %d points, between them on %s: largest %.3g, mean "
                "%.2g; shown in sRGB, largest %.1f, mean %.2f levels of 255\n",
                look.name.c_str(), way.name, size, range, largest, sum / count, shown,
                shownSum / count);
          }
        }
      }
    }
  } catch (const ProgramFailure& failure) {
    FAIL() << failure.what();
  }
}

// The look in an OpenColorIO configuration, as docs/looks.md shows it,
// through oiiotool.
TEST_F(LutProgramsTest, AnOpenColorIOLookAppliesTheCube) {
  WriteText("config.ocio",
            "ocio_profile_version: 2\n"
            "search_path: luts\n"
            "roles:\n"
            "  default: srgb\n"
            "file_rules:\n"
            "  - !<Rule> {name: Default, colorspace: srgb}\n"
            "displays:\n"
            "  sRGB:\n"
            "    - !<View> {name: Plain, colorspace: srgb}\n"
            "looks:\n"
            "  - !<Look>\n"
            "    name: duskara-sepia\n"
            "    process_space: srgb\n"
            "    transform: !<FileTransform> {src: sepia.cube, interpolation: tetrahedral}\n"
            "colorspaces:\n"
            "  - !<ColorSpace>\n"
            "    name: srgb\n");
  const Look sepia{"sepia", {"--preset", "sepia"}};
  try {
    const std::vector<std::string> images = programs().MakeImages();
    std::filesystem::create_directory(Path("luts"));
    programs().Lut(sepia, "luts/sepia.cube", {});
    for (const std::string& image : images) {
      SCOPED_TRACE(image);
      const ProgramRun run =
          RunProgram({"oiiotool", image, "--ociolook", "duskara-sepia", "-o", "look.png"},
                     Path("."), Path(".home"), {"OCIO=config.ocio"});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      const Difference difference = Compare(
          ReadRgb8(Path("look.png")), ReadRgb8(Path(programs().Render(image, sepia, "ref.png"))));
      EXPECT_LE(difference.max, kMaxLevels);
      EXPECT_LT(difference.mean, kMeanLevels);
    }
  } catch (const ProgramFailure& failure) {
    FAIL() << failure.what();
  }
}

}  // namespace
}  // namespace duskara::testing
