// duskara render against the effect's kernels: files of every depth go
// through the real tool, and each output value must be exactly what the
// kernel gives for the file's pixel with the ramp the options ask for.
#include "tests/cli/support/Reference.h"

namespace duskara::testing {
namespace {

// Renders noise images through the duskara tool and requires each output value to equal the
// reference kernels' result. A table of cases pairs the options given to the tool with the mode,
// blend and stops they should mean; Check writes the input, runs the tool, reads the output back
// and compares, with the depth's types taken from its template argument. The last test looks at
// the text on the error stream instead. Blends are fixed point, 65536 for 100 %, and pixels are
// alpha first.
constexpr int kWidth = 37;
constexpr int kHeight = 11;

// Options followed by the colour options every case of a test shares.
std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string>& colours) {
  // The options come by value, so the shared colours are appended to a copy and the caller's list
  // stays as it was for the next case.
  options.insert(options.end(), colours.begin(), colours.end());
  return options;
}

class RenderTest : public CliTest {
 protected:
  // Writes the case's input, renders it with the tool and compares.
  template <typename D>
  void Check(const RenderCase<D>& c, std::uint32_t seed, int width = kWidth, int height = kHeight,
             const OIIO::ImageSpec& like = {}) {
    SCOPED_TRACE(c.name);
    // D gives the type of the values in memory, while inputType is what the file stores; the two
    // differ for a half file, which is handled as float.
    FileImage<typename D::File> source{width, height, c.channels, c.inputType, {}};
    // The seed fixes the noise, so a case that fails does so again with the same pixels.
    source.values = D::Noise(static_cast<std::size_t>(width * height * c.channels), seed);
    // A transparent pixel keeps its colour: nothing (un)premultiplies.
    if (c.channels == 2 || c.channels == 4)
      source.values[static_cast<std::size_t>(c.channels) - 1] = 0;
    // The specification passed as like carries extra attributes for the file, such as its
    // compression.
    WriteImage(c.input, source, like);
    // The values as stored (a half file holds fewer than were written).
    const auto stored = ReadImage<typename D::File>(c.input, true).values;

    // The case's options follow the two file names; they must mean the same as its mode, blend and
    // stops, since nothing else ties the two together.
    std::vector<std::string> args{"render", c.input, c.output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = Duskara(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A warning is a failure here as well, even if the pixels are right.
    EXPECT_EQ(run.err, "");

    // Alpha decides the output's channels: 1 and 3 channels give 3, so grey is written as colour,
    // and 2 and 4 give 4.
    const int outChannels = c.channels == 2 || c.channels == 4 ? 4 : 3;
    // UNKNOWN in a case stands for the depth's usual file type, so a half input without an output
    // type of its own is expected back as float.
    const TypeDesc type = c.outputType == TypeDesc::UNKNOWN ? D::kFileType : c.outputType;
    const auto output = ReadImage<typename D::File>(c.output, type != D::kFileType);
    EXPECT_EQ(output.type, type);
    EXPECT_EQ(output.channels, outChannels);
    auto expected = Expected(c, stored, outChannels);
    // The kernels work at D's precision. For a file of another type the expected values go through
    // the same loss as the written ones, or half output would differ by its rounding.
    if (type != D::kFileType) expected = StoredAs(expected, type);
    EXPECT_TRUE(SameValues(output.values, expected, outChannels));
  }
};

TEST_F(RenderTest, EightBitFilesRenderExactlyAsTheKernels) {
  // These stops and the colour options after them are the same five colours written twice, and
  // must be changed together.
  const Stops<Pixel8> custom{{255, 0xF0, 0xE0, 0xC0},
                             {255, 0xC8, 0x96, 0x32},
                             {255, 0x33, 0x66, 0x99},
                             {255, 0x40, 0x08, 0x20},
                             {255, 0x10, 0x20, 0x30}};
  const std::vector<std::string> colours{"--highlights", "#F0E0C0", "--brights",   "#c89632",
                                         "--midtones",   "#336699", "--darktones", "#400820",
                                         "--shadows",    "#102030"};
  // The number after the options is the mode and the next the blend: 37.5 % is 24576 and 50 % is
  // 32768. A blend of 0.5 is half a percent and not a half, 327.68 stored as 328. Mode 4 is the
  // separator of the list of modes and renders as 2.
  const RenderCase<Depth8> cases[] = {
      {"defaults: Tritone, no blend",
       "in.png",
       TypeDesc::UINT8,
       4,
       "out.png",
       {},
       2,
       0,
       kDefaults8},
      {"Duotone", "in.png", TypeDesc::UINT8, 4, "out.png", With({"--tones", "duotone"}, colours), 1,
       0, custom},
      {"Pentone, planned, 37.5 %", "in.png", TypeDesc::UINT8, 4, "out.png",
       With({"--tones", "Pentone", "--blend", "37.5", "--planned"}, colours), 3, 24576, custom},
      {"Solid by number, 50 %", "in.png", TypeDesc::UINT8, 4, "out.png",
       With({"--tones", "5", "--blend", "50%"}, colours), 5, 32768, custom},
      {"the separator renders as Tritone", "in.png", TypeDesc::UINT8, 4, "out.png",
       With({"--tones", "4"}, colours), 2, 0, custom},
      {"full blend copies", "in.png", TypeDesc::UINT8, 4, "out.png",
       With({"--blend", "100"}, colours), 2, 65536, custom},
      {"RGB TIFF on host 12.10", "in.tif", TypeDesc::UINT8, 3, "out.tif",
       With({"--tones", "pentone", "--host-version", "12.10"}, colours), 3, 0, custom},
      {"grey", "in.png", TypeDesc::UINT8, 1, "out.png", With({"--tones", "pentone"}, colours), 3, 0,
       custom},
      {"grey and alpha", "in.png", TypeDesc::UINT8, 2, "out.png", With({"--blend", "0.5"}, colours),
       2, 328, custom},
  };
  // Each case gets a seed of its own, so cases that share file names do not share pixels and an
  // image left by the one before cannot match.
  std::uint32_t seed = 1;
  for (const auto& c : cases) Check(c, seed++);
}

TEST_F(RenderTest, SixteenBitFilesRenderExactlyAsTheKernels) {
  // Float colours that are whole multiples of 1/32768 read exactly.
  const Stops<Pixel16> exact{{32768, 32768, 28672, 24576},
                             {32768, 24576, 20480, 8192},
                             {32768, 16384, 12288, 8192},
                             {32768, 8192, 2048, 6144},
                             {32768, 4096, 8192, 2048}};
  // At this depth 32768 is full, so 0.875 is 28672 and 0.1875 is 6144, both whole; the comparison
  // then does not hang on how a colour is rounded.
  const std::vector<std::string> colours{"--highlights",     "1,0.875,0.75",       "--brights",
                                         "0.75,0.625,0.25",  "--midtones",         "0.5,0.375,0.25",
                                         "--darktones",      "0.25,0.0625,0.1875", "--shadows",
                                         "0.125,0.25,0.0625"};
  // The first case gives no colours and so covers the 16-bit defaults; a blend of 12.5 % is 8192.
  const RenderCase<Depth16> cases[] = {
      {"Pentone, default colours on host 12.10",
       "in.tif",
       TypeDesc::UINT16,
       4,
       "out.tif",
       {"--tones", "pentone", "--host-version", "12.10"},
       3,
       0,
       kDefaults16},
      {"Tritone, float colours, planned, 12.5 %", "in.tif", TypeDesc::UINT16, 4, "out.tif",
       With({"--blend", "12.5", "--planned"}, colours), 2, 8192, exact},
      {"Duotone, RGB PNG", "in.png", TypeDesc::UINT16, 3, "out.png",
       With({"--tones", "duotone"}, colours), 1, 0, exact},
      {"Solid, grey", "in.tif", TypeDesc::UINT16, 1, "out.tif", With({"--tones", "solid"}, colours),
       5, 0, exact},
  };
  std::uint32_t seed = 100;
  for (const auto& c : cases) Check(c, seed++);
}

TEST_F(RenderTest, FloatFilesRenderExactlyAsTheKernels) {
  // Some channels lie above 1 and one below 0, and they are expected unchanged, as a float render
  // does not clamp its colours.
  const Stops<PixelF32> exact{{1.0f, 1.5f, 1.25f, 1.0f},
                              {1.0f, 0.7f, 0.6f, 0.2f},
                              {1.0f, 0.3f, 0.2f, 0.1f},
                              {1.0f, 0.15f, 0.05f, 0.12f},
                              {1.0f, -0.1f, 0.0f, 0.05f}};
  // The shadows begin with a minus sign, so the tool must take that text as the option's value and
  // not as another option.
  const std::vector<std::string> colours{
      "--highlights", "1.5,1.25,1",  "--brights",      "0.7,0.6,0.2", "--midtones",
      "0.3,0.2,0.1",  "--darktones", "0.15,0.05,0.12", "--shadows",   "-0.1,0,0.05"};
  // A type after the stops is the output's. The Pentone case asks for half and is compared after
  // rounding to half; the case after it starts from half too but is expected as float, unrounded.
  // A blend of 75 % is 49152.
  const RenderCase<DepthF32> cases[] = {
      {"Tritone, colours beyond 0..1", "in.exr", TypeDesc::FLOAT, 4, "out.exr", With({}, colours),
       2, 0, exact},
      // Half renders at float and is stored as half again.
      {"Pentone from half, planned, 75 %", "in.exr", TypeDesc::HALF, 4, "out.exr",
       With({"--tones", "pentone", "--planned", "--blend", "75"}, colours), 3, 49152, exact,
       TypeDesc::HALF},
      {"half stored as float when asked", "in.exr", TypeDesc::HALF, 4, "out.exr",
       With({"--data-type", "float"}, colours), 2, 0, exact},
      {"Duotone, RGB float TIFF", "in.tif", TypeDesc::FLOAT, 3, "out.tif",
       With({"--tones", "duotone"}, colours), 1, 0, exact},
      {"Solid", "in.exr", TypeDesc::FLOAT, 4, "out.exr", With({"--tones", "solid"}, colours), 5, 0,
       exact},
  };
  std::uint32_t seed = 200;
  for (const auto& c : cases) Check(c, seed++);
}

// Files of a few megabytes are read and written a band of rows at a time;
// every band, the last and shorter one included, renders exactly.
TEST_F(RenderTest, LargeFilesRenderExactlyBandByBand) {
  {
    // 1500 rows are 46 strips of 32 and a last one of 28, so the short strip is covered.
    const RenderCase<Depth8> c{"8-bit RGB TIFF in strips of 32 rows",
                               "in.tif",
                               TypeDesc::UINT8,
                               3,
                               "out.tif",
                               {"--tones", "pentone"},
                               3,
                               0,
                               kDefaults8};
    // Without compression the pixels take 2048 * 1500 * 3 bytes, about 9 MB, in the file as well.
    OIIO::ImageSpec like;
    like.attribute("compression", "none");
    Check(c, 500, 2048, 1500, like);
  }
  {
    // 1024 by 700 pixels of four 16-bit channels are about 5.7 MB; 12.5 % is 8192.
    const RenderCase<Depth16> c{"16-bit RGBA PNG",
                                "in.png",
                                TypeDesc::UINT16,
                                4,
                                "out.png",
                                {"--blend", "12.5", "--host-version", "12.10"},
                                2,
                                8192,
                                kDefaults16};
    Check(c, 501, 1024, 700);
  }
  {
    // The brights and darktones here are not among the options below. The comparison still holds
    // because a Tritone takes its ramp from highlights, midtones and shadows.
    const Stops<PixelF32> stops{{1.0f, 1.0f, 1.0f, 1.0f},
                                {1.0f, 0.7f, 0.6f, 0.2f},
                                {1.0f, 0.3f, 0.2f, 0.1f},
                                {1.0f, 0.15f, 0.05f, 0.12f},
                                {1.0f, 0.0f, 0.0f, 0.0f}};
    const RenderCase<DepthF32> c{"half RGBA EXR in piz blocks",
                                 "in.exr",
                                 TypeDesc::HALF,
                                 4,
                                 "out.exr",
                                 {"--tones", "tritone", "--midtones", "0.3,0.2,0.1", "--shadows",
                                  "0,0,0", "--highlights", "1,1,1"},
                                 2,
                                 0,
                                 stops,
                                 TypeDesc::HALF};
    // Piz packs 32 rows to a block, so 600 rows end in a block of 24.
    OIIO::ImageSpec like;
    like.attribute("compression", "piz");
    Check(c, 502, 2048, 600, like);
  }
}

// An 8-bit colour typed as r,g,b ("255,128,0") is taken as floats, 1 full,
// which an 8- or 16-bit render clamps: one warning line says so and gives the
// #RRGGBB form, once per run in every form of render; a float render, which
// takes channels above 1 as they are, gets none.
TEST_F(RenderTest, ChannelsAboveOneAtEightOrSixteenBitsAreWarnedOfOnce) {
  // The pixels do not matter in this test, so two tiny images do; the second gives the batch more
  // than one file to warn about.
  WriteImage("in.png", FileImage<std::uint8_t>{4, 2, 3, TypeDesc::UINT8, Noise8(4 * 2 * 3, 5)});
  WriteImage("b.png", FileImage<std::uint8_t>{4, 2, 3, TypeDesc::UINT8, Noise8(4 * 2 * 3, 6)});
  // The hint turns each channel into two hexadecimal digits: 255 is FF, 128 is 80 and 0 is 00.
  const std::string eightBit =
      "duskara: warning: --highlights 255,128,0: the channels of r,g,b are floats, 1 full, and a "
      "render at 8 or 16 bits clamps them to 1; #FF8000 is the 8-bit form\n";
  // The last field is the whole text expected on the error stream; an empty one means that no
  // warning may appear.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  // For 2.5 the warning leaves out the hint, as that is no whole 8-bit value. In the keyframe case
  // it quotes the one colour above 1 and not the whole list.
  const Case cases[] = {
      {"at 8 bits", {"render", "in.png", "out.png", "--highlights", "255,128,0"}, eightBit},
      {"at 16 bits, no 8-bit form",
       {"render", "in.png", "out.png", "--depth", "16", "--shadows", "0,2.5,0"},
       "duskara: warning: --shadows 0,2.5,0: the channels of r,g,b are floats, 1 full, and a "
       "render at 8 or 16 bits clamps them to 1\n"},
      {"a keyframe above 1",
       {"render", "in.png", "out.png", "--highlights", "1,1,1@1,255,128,0@5"},
       eightBit},
      {"a sequence, once",
       {"render", "in.png", "seq.%04d.png", "--frames", "1-3", "--highlights", "255,128,0"},
       eightBit},
      {"a batch, once",
       {"render", "in.png", "b.png", "--output-dir", "batch", "--highlights", "255,128,0"},
       eightBit},
      {"a sheet, once", {"sheet", "in.png", "sheet.png", "--highlights", "255,128,0"}, eightBit},
      {"at float",
       {"render", "in.png", "out.exr", "--depth", "32", "--highlights", "255,128,0"},
       ""},
      {"within 0..1", {"render", "in.png", "out.png", "--highlights", "1,0.5,0"}, ""},
      {"as #RRGGBB", {"render", "in.png", "out.png", "--highlights", "#FF8000"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Duskara(c.args);
    // Clamping is worth a warning but not a failure, so each of these runs has to succeed.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Comparing the whole text is what proves once: a second copy of the line, from another frame,
    // file or tile, would make it differ.
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace duskara::testing
