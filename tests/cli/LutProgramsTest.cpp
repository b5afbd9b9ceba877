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

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "tests/cli/CliSupport.h"
#include "tests/cli/LutPrograms.h"
#include "tests/cli/Programs.h"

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
