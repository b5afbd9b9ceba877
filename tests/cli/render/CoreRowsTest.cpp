// The tool's two renders are the same bytes: through the core's rows (its
// default) and through the effect library and the stand-in host
// (--through-effect). In the process over images of every depth, odd widths
// and noise with the values no file holds; and in the real tool, over
// files of every depth, RGB and RGBA, and keyframed sequences.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stop_token>

#include "cli/looks/ControlOptions.h"
#include "cli/render/CoreRows.h"
#include "cli/render/Session.h"
#include "core/ControlSet.h"
#include "hostsim/Renderer.h"
#include "tests/cli/support/CliSupport.h"

namespace duskara::testing {
namespace {

using cli::ControlRequests;

struct Look {
  const char* name;
  ControlRequests controls;
  std::int32_t frame = 1;
  // A 16.16 blend set straight into the host's control, past the range
  // the option takes, as a host's project may hold one.
  std::optional<std::int32_t> rawBlend = std::nullopt;
};

const ControlRequests kColours{{"highlights", "#F0E0C0"},
                               {"brights", "#c89632"},
                               {"midtones", "#336699"},
                               {"darktones", "#400820"},
                               {"shadows", "#102030"}};

ControlRequests With(ControlRequests controls, const ControlRequests& more = kColours) {
  controls.insert(more.begin(), more.end());
  return controls;
}

// Tone modes, blends on each of the three ways a blend renders, colours
// beyond 0..1 (the float render's own), and keyframes between their keys.
const Look kLooks[] = {
    {"the defaults", {}},
    {"Duotone", With({{"tones", "duotone"}})},
    {"Tritone at 37.5 %", With({{"tones", "tritone"}, {"blend", "37.5"}})},
    {"Pentone at 25 %", With({{"tones", "pentone"}, {"blend", "25"}})},
    {"Solid at 50 %", With({{"tones", "solid"}, {"blend", "50"}})},
    {"the separator", With({{"tones", "4"}})},
    {"a full blend copies", With({{"tones", "pentone"}, {"blend", "100"}})},
    {"a blend below 0", With({{"tones", "pentone"}}), 1, -0x28000},
    {"a blend of one 65536th", With({{"tones", "duotone"}}), 1, 1},
    {"the largest blend", With({{"tones", "solid"}}), 1, 0x7FFFFFFF},
    {"float colours beyond 0..1",
     With({{"tones", "pentone"}, {"blend", "12.5"}}, {{"highlights", "1.5,0.25,-0.5"},
                                                      {"midtones", "0.333,2,0.1"},
                                                      {"shadows", "-0.2,0.0001,0.9999"}})},
    {"keyframes between keys",
     With({{"tones", "duotone@0,pentone@4"},
           {"blend", "0@0,80@10"},
           {"highlights", "#000000@0,#FFFFFF@10"},
           {"shadows", "0.1,0.2,0.3@2,0.9,-0.3,1.7@9"}}),
     7},
    {"keyframes on a key", With({{"blend", "0@0,80@10"}, {"midtones", "#102030@3,#F0F0F0@5"}}), 3},
};

// Sizes: single pixels, widths that end inside a vector of the 8-bit rows,
// and an image of several parts of rows whose last part is short.
struct Size {
  std::int32_t width, height, padding;
};
constexpr Size kSizes[] = {{1, 1, 0}, {7, 3, 4}, {37, 11, 0}, {4099, 17, 8}};

constexpr PixelFormat kFormats[] = {kPixelFormatArgb8, kPixelFormatArgb16, kPixelFormatArgbF32};

// Noise, and at float the values no ramp expects: infinities, not a
// number, negative zero, the largest and the smallest numbers.
hostsim::Image Source(PixelFormat format, const Size& size, std::uint32_t seed) {
  hostsim::Image image(format, size.width, size.height, size.padding);
  image.FillNoise(seed);
  if (format == kPixelFormatArgbF32) {
    const float specials[] = {
        std::numeric_limits<float>::infinity(),  -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(), -0.0f,
        std::numeric_limits<float>::max(),       std::numeric_limits<float>::denorm_min(),
        std::bit_cast<float>(0xFFC00001u)};
    std::size_t i = 0;
    for (std::int32_t y = 0; y < size.height; ++y)
      for (std::int32_t x = 0; x < size.width; x += 3, ++i) {
        PixelF32& p = image.At<PixelF32>(x, y);
        (i % 4 == 0   ? p.red
         : i % 4 == 1 ? p.green
         : i % 4 == 2 ? p.blue
                      : p.alpha) = specials[i % std::size(specials)];
      }
  }
  return image;
}

const char* FormatName(PixelFormat format) {
  return format == kPixelFormatArgb8 ? "8-bit" : format == kPixelFormatArgb16 ? "16-bit" : "float";
}

TEST(CoreRowsTest, TheCoresRowsRenderTheEffectsBytes) {
  for (const Look& look : kLooks) {
    cli::SessionOptions options;
    options.threads = 3;
    options.controls = look.controls;
    cli::Session session(options);
    ASSERT_FALSE(session.ThroughEffect()) << look.name;
    hostsim::Host& host = session.host();
    if (look.rawBlend)
      host.controls().SetFixed(static_cast<std::int32_t>(ControlIndex::Blend), *look.rawBlend);
    const std::int32_t time = cli::TimeOfFrame(look.frame);
    host.SetTime(time, cli::kTimeStep, cli::kTimeScale);
    for (const PixelFormat format : kFormats) {
      for (const Size& size : kSizes) {
        SCOPED_TRACE(std::string(look.name) + ", " + FormatName(format) + ", " +
                     std::to_string(size.width) + "x" + std::to_string(size.height));
        hostsim::Image source = Source(format, size, static_cast<std::uint32_t>(size.width));
        // Both results begin as the same noise, so that a pixel or padding
        // one render leaves and the other writes shows.
        hostsim::Image effect(format, size.width, size.height, size.padding);
        effect.FillNoise(99);
        hostsim::Image core = effect;
        ASSERT_EQ(hostsim::RenderImage(host, source, effect, time), kErrorSuccess);
        ASSERT_EQ(session.Render(host, source, core, time), kErrorSuccess);
        EXPECT_TRUE(core.bytes() == effect.bytes());
      }
    }
  }
}

// A render whose stop is requested (a preview a newer one replaced) leaves
// the parts it has not begun and says so, by either path; one whose stop
// is not requested renders everything.
TEST(CoreRowsTest, AStoppedRenderLeavesItsPartsAndThrows) {
  const Size size{4099, 17, 8};  // several parts of rows
  for (const bool throughEffect : {false, true}) {
    SCOPED_TRACE(throughEffect ? "through the effect" : "the core's rows");
    cli::SessionOptions options;
    options.threads = 3;
    options.throughEffect = throughEffect;
    options.controls = With({{"tones", "pentone"}, {"blend", "25"}});
    cli::Session session(options);
    hostsim::Host& host = session.host();
    const std::int32_t time = cli::TimeOfFrame(1);
    host.SetTime(time, cli::kTimeStep, cli::kTimeScale);
    hostsim::Image source = Source(kPixelFormatArgbF32, size, 5);
    hostsim::Image result(kPixelFormatArgbF32, size.width, size.height, size.padding);
    result.FillNoise(99);
    const hostsim::Image untouched = result;
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(session.Render(host, source, result, time, stopped.get_token()),
                 cli::RenderStopped);
    EXPECT_TRUE(result.bytes() == untouched.bytes());
    if (!throughEffect) {
      parts::PartPool pool(3);
      cli::RenderCoreImage(cli::CoreJobAt(host.controls(), time, host.input().timeScale), source,
                           result, pool, stopped.get_token());
      EXPECT_TRUE(result.bytes() == untouched.bytes());
    }
    hostsim::Image whole = untouched;
    ASSERT_EQ(hostsim::RenderImage(host, source, whole, time), kErrorSuccess);
    const std::stop_source running;
    ASSERT_EQ(session.Render(host, source, result, time, running.get_token()), kErrorSuccess);
    EXPECT_TRUE(result.bytes() == whole.bytes());
  }
}

// The options that only the effect and the host can honour take the
// render through them; the tool's own library and version do not.
TEST(CoreRowsTest, OptionsOfTheHostRenderThroughTheEffect) {
  const hostsim::HostSettings standIn;
  const std::string ownVersion =
      std::to_string(standIn.majorVersion) + "." + std::to_string(standIn.minorVersion);
  struct Case {
    const char* name;
    void (*set)(cli::SessionOptions&, const std::string&);
    bool throughEffect;
  };
  const Case cases[] = {
      {"nothing", [](cli::SessionOptions&, const std::string&) {}, false},
      {"--through-effect",
       [](cli::SessionOptions& o, const std::string&) { o.throughEffect = true; }, true},
      {"--planned", [](cli::SessionOptions& o, const std::string&) { o.planned = true; }, true},
      {"--host-version 12.10",
       [](cli::SessionOptions& o, const std::string&) { o.hostVersion = "12.10"; }, true},
      {"--host-version of the stand-in host",
       [](cli::SessionOptions& o, const std::string& version) { o.hostVersion = version; }, false},
      {"--library naming the tool's own library",
       [](cli::SessionOptions& o, const std::string&) { o.library = hostsim::DefaultEffectPath(); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cli::SessionOptions options;
    options.threads = 1;
    c.set(options, ownVersion);
    EXPECT_EQ(cli::Session(options).ThroughEffect(), c.throughEffect);
  }
}

class CoreRowsToolTest : public CliTest {
 protected:
  // Renders `input` into `name` by both paths with `options` and compares
  // the stored values exactly.
  template <typename T>
  void ExpectSamePixels(const std::string& input, const std::string& name,
                        const std::vector<std::string>& options) {
    std::vector<std::string> core{"render", input, "core-" + name};
    core.insert(core.end(), options.begin(), options.end());
    std::vector<std::string> effect{"render", input, "effect-" + name, "--through-effect"};
    effect.insert(effect.end(), options.begin(), options.end());
    for (const auto& args : {core, effect}) {
      const Outcome run = Duskara(args);
      ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    const auto a = ReadImage<T>("core-" + name);
    const auto b = ReadImage<T>("effect-" + name);
    EXPECT_EQ(a.channels, b.channels);
    EXPECT_EQ(a.type, b.type);
    ASSERT_EQ(a.values.size(), b.values.size());
    EXPECT_EQ(std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(T)), 0);
  }
};

TEST_F(CoreRowsToolTest, FilesRenderTheSameByBothPaths) {
  const std::vector<std::string> look{"--tones",      "pentone", "--blend",     "30",
                                      "--highlights", "#F0E0C0", "--darktones", "0.2,1.4,-0.1"};
  WriteImage("rgb8.png",
             FileImage<std::uint8_t>{41, 9, 3, OIIO::TypeDesc::UINT8, Noise8(41 * 9 * 3, 1)});
  WriteImage("rgba8.tif",
             FileImage<std::uint8_t>{33, 7, 4, OIIO::TypeDesc::UINT8, Noise8(33 * 7 * 4, 2)});
  WriteImage("rgb16.tif",
             FileImage<std::uint16_t>{19, 5, 3, OIIO::TypeDesc::UINT16, Noise16(19 * 5 * 3, 3)});
  WriteImage("rgbaf.exr",
             FileImage<float>{23, 6, 4, OIIO::TypeDesc::FLOAT, NoiseF32(23 * 6 * 4, 4)});
  {
    SCOPED_TRACE("8-bit RGB");
    ExpectSamePixels<std::uint8_t>("rgb8.png", "rgb8.png", look);
  }
  {
    SCOPED_TRACE("8-bit RGBA");
    ExpectSamePixels<std::uint8_t>("rgba8.tif", "rgba8.tif", look);
  }
  {
    SCOPED_TRACE("16-bit RGB");
    ExpectSamePixels<std::uint16_t>("rgb16.tif", "rgb16.tif", look);
  }
  {
    SCOPED_TRACE("float RGBA");
    ExpectSamePixels<float>("rgbaf.exr", "rgbaf.exr", look);
  }
}

TEST_F(CoreRowsToolTest, KeyframedSequencesRenderTheSameByBothPaths) {
  for (int frame = 1; frame <= 3; ++frame)
    WriteImage(FrameName("in", frame),
               FileImage<std::uint16_t>{17, 4, 4, OIIO::TypeDesc::UINT16,
                                        Noise16(17 * 4 * 4, static_cast<std::uint32_t>(frame))});
  const std::vector<std::string> keys{"--frames", "1-3",      "--tones",    "duotone@1,pentone@3",
                                      "--blend",  "0@1,90@3", "--midtones", "#000000@1,#FFFFFF@3"};
  for (const char* path : {"core", "effect"}) {
    std::vector<std::string> args{"render", "in.%04d.png", std::string(path) + ".%04d.png"};
    args.insert(args.end(), keys.begin(), keys.end());
    if (std::string(path) == "effect") args.push_back("--through-effect");
    const Outcome run = Duskara(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  for (int frame = 1; frame <= 3; ++frame) {
    SCOPED_TRACE(frame);
    const auto a = ReadImage<std::uint16_t>(FrameName("core", frame));
    const auto b = ReadImage<std::uint16_t>(FrameName("effect", frame));
    EXPECT_EQ(a.values, b.values);
  }
}

}  // namespace
}  // namespace duskara::testing
