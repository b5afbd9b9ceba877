// Renders streamed a band of rows at a time: the bands a reader and a
// writer are given, and files of several bands, the last one shorter,
// rendering the same pixels through the core's rows and through the
// effect, and from a sandboxed decoder's bands, the tool's own reading and
// whole frames.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "cli/render/JobRenderer.h"
#include "tests/cli/support/CliSupport.h"

namespace duskara::testing {
namespace {

TEST(StreamBand, HoldsWholeBlocksOfTheWriterAndOfTheReaderWhereItCan) {
  struct Case {
    const char* name;
    std::int32_t read, write, height, band;
  };
  const Case cases[] = {
      {"alike", 64, 64, 1000, 64},
      {"the writer's blocks a part of the reader's", 96, 32, 1000, 96},
      {"the reader's blocks a part of the writer's", 16, 48, 1000, 48},
      {"both, at a multiple of each", 48, 64, 1000, 192},
      {"no small multiple: the writer's blocks", 341, 256, 100000, 512},
      {"no small multiple, the writer's larger", 100, 333, 100000, 333},
      {"a reader of whole frames", 1000, 32, 1000, 0},
      {"a writer of whole frames", 32, 1000, 1000, 0},
      {"a band as tall as the frame", 48, 64, 192, 0},
      {"one row at a time", 1, 1, 2, 1},
      {"nonsense blocks", 0, 32, 1000, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cli::StreamBand(c.read, c.write, c.height), c.band) << c.name;
}

class StreamTest : public CliTest {};

// Taller than a band, so that a band's rows, the last and shorter band's
// included, go through both paths.
TEST_F(StreamTest, FilesOfSeveralBandsRenderTheSameByBothPaths) {
  struct Case {
    const char* name;
    const char* input;
    int width, height, channels;
  };
  const Case cases[] = {
      {"8-bit RGBA TIFF", "rgba.tif", 1031, 1300, 4},
      {"8-bit RGB PNG", "rgb.png", 997, 1500, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto count = static_cast<std::size_t>(c.width * c.height * c.channels);
    WriteImage(c.input, FileImage<std::uint8_t>{c.width, c.height, c.channels,
                                                OIIO::TypeDesc::UINT8, Noise8(count, 7)});
    for (const char* path : {"core", "effect"}) {
      std::vector<std::string> args{"render",   c.input,    std::string(path) + "-" + c.input,
                                    "--tones",  "pentone",  "--blend",
                                    "0@1,50@3", "--frames", "2"};
      if (std::string(path) == "effect") args.push_back("--through-effect");
      const Outcome run = Duskara(args);
      ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    const auto a = ReadImage<std::uint8_t>(std::string("core-") + c.input);
    const auto b = ReadImage<std::uint8_t>(std::string("effect-") + c.input);
    EXPECT_EQ(a.channels, c.channels);
    ASSERT_EQ(a.values.size(), count);
    EXPECT_TRUE(a.values == b.values);
  }
}

// The three ways a file's rows reach the render give the same output:
// bands served by the sandboxed decoder (the default), bands read in the
// tool's own process, and tiled copies of the same values (whole frames
// of TIFF tiles; OpenEXR's tiles, a row of them at a time).
// Each file is a few of the decoder's bands of about 4 MB tall, the last
// one shorter; the OpenEXR's blocks of 256 rows against the TIFF writer's
// bands of 262 make the render's bands straddle the decoder's.
TEST_F(StreamTest, BandsFromTheDecoderRenderAsInTheToolsOwnProcessAndAsWholeFrames) {
  using OIIO::TypeDesc;
  constexpr int kWidth = 1000;
  struct Case {
    const char* name;
    const char* input;
    TypeDesc type;
    int channels;
    int height;
    const char* compression;
  };
  const Case cases[] = {
      {"8-bit RGB PNG", "a.png", TypeDesc::UINT8, 3, 3000, nullptr},
      {"8-bit RGBA PNG", "b.png", TypeDesc::UINT8, 4, 1500, nullptr},
      {"8-bit grey and alpha PNG", "c.png", TypeDesc::UINT8, 2, 3000, nullptr},
      {"8-bit RGB JPEG", "d.jpg", TypeDesc::UINT8, 3, 2000, nullptr},
      {"16-bit RGB PNG", "e.png", TypeDesc::UINT16, 3, 1000, nullptr},
      {"16-bit RGBA zip TIFF", "f.tif", TypeDesc::UINT16, 4, 800, "zip"},
      {"16-bit RGB DPX", "g.dpx", TypeDesc::UINT16, 3, 1000, nullptr},
      {"half RGBA OpenEXR, bands straddling", "h.exr", TypeDesc::HALF, 4, 800, nullptr},
      {"float RGB TIFF", "i.tif", TypeDesc::FLOAT, 3, 500, nullptr},
  };
  std::filesystem::create_directory(Path("tiles"));
  std::vector<std::string> inputs, tiled;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto count = static_cast<std::size_t>(kWidth) * static_cast<std::size_t>(c.height) *
                       static_cast<std::size_t>(c.channels);
    OIIO::ImageSpec like;
    if (c.compression) like.attribute("compression", c.compression);
    if (c.type == TypeDesc::UINT8)
      WriteImage(c.input,
                 FileImage<std::uint8_t>{kWidth, c.height, c.channels, c.type, Noise8(count, 11)},
                 like);
    else if (c.type == TypeDesc::UINT16)
      WriteImage(c.input,
                 FileImage<std::uint16_t>{kWidth, c.height, c.channels, c.type, Noise16(count, 12)},
                 like);
    else
      WriteImage(c.input,
                 FileImage<float>{kWidth, c.height, c.channels, c.type, NoiseF32(count, 13)}, like);
    // The values as read (a JPEG's decoded ones), in tiles of the same type.
    FileImage<float> values = ReadImage<float>(c.input, true);
    values.type = c.type;
    OIIO::ImageSpec tiles;
    tiles.tile_width = 64;
    tiles.tile_height = 64;
    inputs.push_back(c.input);
    tiled.push_back("tiles/" + inputs.back() + (c.type == TypeDesc::HALF ? ".exr" : ".tif"));
    WriteImage(tiled.back(), values, tiles);
  }
  // Each way one batch, into TIFFs of the inputs' types.
  const auto render = [&](const std::vector<std::string>& files, const std::string& folder,
                          bool isolation) {
    std::vector<std::string> args{"render"};
    args.insert(args.end(), files.begin(), files.end());
    for (const char* option : {"--output-dir", folder.c_str(), "--name", "{name}.tif", "--tones",
                               "pentone", "--blend", "80"})
      args.push_back(option);
    if (!isolation) args.push_back("--no-isolation");
    const Outcome run = Duskara(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
  };
  render(inputs, "isolated", true);
  render(inputs, "here", false);
  render(tiled, "framed", true);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string isolated = "isolated/" + inputs[i] + ".tif";
    const std::string here = "here/" + inputs[i] + ".tif";
    const std::string framed = "framed/" + tiled[i].substr(6) + ".tif";
    const std::vector<float> pixels = ReadImage<float>(isolated, true).values;
    // Grey comes out as RGB.
    const int channels = c.channels < 3 ? c.channels + 2 : c.channels;
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kWidth) * static_cast<std::size_t>(c.height) *
                                 static_cast<std::size_t>(channels));
    EXPECT_TRUE(pixels == ReadImage<float>(here, true).values);
    EXPECT_EQ(HeaderButTime(isolated), HeaderButTime(here));
    EXPECT_TRUE(pixels == ReadImage<float>(framed, true).values);
  }
}

// --timings says where the time went, on stderr after the summary, every
// stage named; without it nothing is said.
TEST_F(StreamTest, TimingsNameEveryStageOnStderr) {
  WriteImage("in.png", FileImage<std::uint8_t>{9, 4, 3, OIIO::TypeDesc::UINT8, Noise8(108, 3)});
  const Outcome timed = Duskara({"render", "in.png", "out.png", "--timings"});
  ASSERT_EQ(timed.exitCode, 0) << timed.err;
  EXPECT_EQ(timed.out, "rendered in.png into out.png: 9x4, 8-bit, RGB\n");
  double seconds[4] = {-1, -1, -1, -1};
  int used = 0;
  const int read = std::sscanf(timed.err.c_str(),
                               "duskara: time in stages, summed over the threads: read %lf s, "
                               "render %lf s, write %lf s, fsync %lf s\n%n",
                               &seconds[0], &seconds[1], &seconds[2], &seconds[3], &used);
  EXPECT_EQ(read, 4) << timed.err;
  EXPECT_EQ(static_cast<std::size_t>(used), timed.err.size()) << timed.err;
  EXPECT_TRUE(timed.err.ends_with('\n')) << timed.err;
  for (const double stage : seconds) EXPECT_GE(stage, 0.0) << timed.err;
  const Outcome plain = Duskara({"render", "in.png", "again.png"});
  EXPECT_EQ(plain.err, "");
}

}  // namespace
}  // namespace duskara::testing
