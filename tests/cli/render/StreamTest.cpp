// Renders streamed a band of rows at a time: the bands a reader and a
// writer are given, and files of several bands, the last one shorter,
// rendering the same pixels through the core's rows and through the
// effect.
#include <cstdio>
#include <cstring>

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
