// The frei0r filter inside the programs that load frei0r filters, none of
// them ours: ffmpeg, melt (MLT) and gst-launch-1.0 (GStreamer). Each renders
// image files through the built filter, found through FREI0R_PATH, and every
// frame must equal, byte for byte, what `duskara render` makes of the same
// frames with the same controls through the effect library. The frames the
// filter is given are taken from the same program run without the filter,
// so that a conversion of the program's own cannot pass for the filter's.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/ControlTable.h"
#include "tests/cli/support/CliSupport.h"
#include "tests/cli/support/CliSupport.inl"
#include "tests/cli/support/Programs.h"

namespace duskara::testing {
namespace {

namespace fs = std::filesystem;

// A colour stop as the three hosts and the tool are told it.
struct Rgb {
  std::uint8_t r, g, b;
};

std::string Hex(const Rgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

// GStreamer sets each channel as a float: c / 255 with enough digits to be
// that float again.
std::string Channel(std::uint8_t c) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(c / 255.0f));
  return text;
}

// The controls of one render, every one given, in the order of the
// filter's parameters.
struct Setting {
  const char* name;
  std::string tones;  // as the filter and the tool take it
  Rgb highlights, brights, midtones, darktones, shadows;
  const char* blend;         // 0..1, as frei0r takes it
  const char* blendPercent;  // as the tool takes it

  std::vector<Rgb> Colors() const { return {highlights, brights, midtones, darktones, shadows}; }

  // ffmpeg: every parameter by position, separated by |.
  std::string Ffmpeg() const {
    std::string text = tones;
    for (const Rgb& c : Colors()) text.append("|").append(Hex(c));
    return text.append("|").append(blend);
  }
  std::vector<std::string> Melt() const {
    const char* names[] = {"highlights", "brights", "midtones", "darktones", "shadows"};
    std::vector<std::string> properties{"tones=" + tones};
    const std::vector<Rgb> colors = Colors();
    for (int i = 0; i < 5; ++i) properties.push_back(std::string(names[i]) + "=" + Hex(colors[i]));
    properties.push_back(std::string("blend=") + blend);
    return properties;
  }
  std::vector<std::string> Gstreamer() const {
    const char* names[] = {"highlights", "brights", "midtones", "darktones", "shadows"};
    std::vector<std::string> properties{"tones=" + tones};
    const std::vector<Rgb> colors = Colors();
    for (int i = 0; i < 5; ++i) {
      properties.push_back(std::string(names[i]) + "-r=" + Channel(colors[i].r));
      properties.push_back(std::string(names[i]) + "-g=" + Channel(colors[i].g));
      properties.push_back(std::string(names[i]) + "-b=" + Channel(colors[i].b));
    }
    properties.push_back(std::string("blend=") + blend);
    return properties;
  }
  std::vector<std::string> Duskara() const {
    return {"--tones",    tones,        "--highlights", Hex(highlights), "--brights",
            Hex(brights), "--midtones", Hex(midtones),  "--darktones",   Hex(darktones),
            "--shadows",  Hex(shadows), "--blend",      blendPercent};
  }
};

constexpr Rgb kWarm{250, 230, 120}, kTeal{20, 160, 150}, kPlum{130, 30, 90}, kNavy{10, 20, 80},
    kInk{5, 0, 20};

// Every mode, in the cases the filter and the tool both take, the
// separator's number, and blends at a quarter, at 60 % and at full.
const Setting kSettings[] = {
    {"duotone", "duotone", kWarm, kTeal, kPlum, kNavy, kInk, "0", "0"},
    {"tritone", "TRITONE", kWarm, kTeal, kPlum, kNavy, kInk, "0", "0"},
    {"pentone", "Pentone", kWarm, kTeal, kPlum, kNavy, kInk, "0", "0"},
    {"solid", "solid", kWarm, kTeal, kPlum, kNavy, kInk, "0", "0"},
    {"separator", "4", kWarm, kTeal, kPlum, kNavy, kInk, "0", "0"},
    {"pentone blended", "pentone", kWarm, kTeal, kPlum, kNavy, kInk, "0.25", "25"},
    {"duotone blended", "1", kTeal, kWarm, kNavy, kPlum, kInk, "0.6", "60"},
    {"full blend", "pentone", kWarm, kTeal, kPlum, kNavy, kInk, "1", "100"},
};

// Where GStreamer keeps its registry for this run of the tests: scanning the
// system's plugins once is enough.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "duskara-hosts-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const Scratch& SharedScratch() {
  static const Scratch scratch;
  return scratch;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class HostPrograms : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    ASSERT_FALSE(SharedScratch().path().empty());
    home_ = Path(".home");
    fs::create_directories(home_);
  }

  // Runs a program found on PATH in the working folder, as RunProgram
  // does, with the filter's folder as FREI0R_PATH and a GStreamer registry
  // that all tests of the run share.
  Outcome Run(const std::vector<std::string>& args) const {
    const ProgramRun run =
        RunProgram(args, Path(""), home_,
                   {"GST_REGISTRY=" + SharedScratch().path() + "/gstreamer-registry.bin",
                    std::string("FREI0R_PATH=") + DUSKARA_FREI0R_DIR});
    return {run.exitCode, run.out, run.err};
  }

  // Runs and expects success, or fails the test with what the program said.
  void Succeed(const std::vector<std::string>& args) const {
    const Outcome run = Run(args);
    std::string command;
    for (const std::string& arg : args) command += " " + arg;
    ASSERT_EQ(run.exitCode, 0) << command << "\n" << run.err;
  }

  // melt into `outputs`, none of which may be left from an earlier run:
  // Debian 12's melt (MLT 7.12) can end having written nothing, when its
  // avformat consumer's thread starts before the consumer is marked as
  // running (seen on a loaded machine), and a file of the run before must
  // not then pass for this run's.
  // The same race leaves melt asleep for ever instead, its consumer
  // marked as running with no thread left: `timeout` ends it, so that the
  // test fails at once rather than at the suite's time limit.
  void SucceedWithMelt(const std::vector<std::string>& args,
                       const std::vector<std::string>& outputs) const {
    for (const std::string& output : outputs) fs::remove(Path(output));
    const Outcome run = Run(Join({"timeout", "--kill-after=5", "120"}, args));
    ASSERT_NE(run.exitCode, 124) << "melt did not end within 120 s";
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& output : outputs)
      ASSERT_TRUE(fs::exists(Path(output))) << "melt wrote no " << output;
  }

  // gst-launch-1.0 from in.png through the filter with `filter`'s
  // properties (none: no filter) into the PNG `output`.
  static std::vector<std::string> GstPipeline(const std::vector<std::string>& filter,
                                              const std::string& output) {
    std::vector<std::string> args = {"gst-launch-1.0",
                                     "-q",
                                     "filesrc",
                                     "location=in.png",
                                     "!",
                                     "pngdec",
                                     "!",
                                     "videoconvert",
                                     "!",
                                     "video/x-raw,format=RGBA"};
    if (!filter.empty()) args = Join(Join(args, {"!", "frei0r-filter-duskara"}), filter);
    return Join(args, {"!", "pngenc", "!", "filesink", "location=" + output});
  }

  void RenderWithDuskara(const std::vector<std::string>& args) const {
    const Outcome run = Duskara(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }

  void WriteNoise(const std::string& name, int width, int height, std::uint32_t seed) const {
    FileImage<std::uint8_t> image;
    image.width = width;
    image.height = height;
    image.channels = 4;
    image.type = OIIO::TypeDesc::UINT8;
    image.values = Noise8(static_cast<std::size_t>(width) * height * 4, seed);
    WriteImage(name, image);
  }

  // A melt profile of the 61x37 inputs' own size, so that MLT does not
  // scale them.
  void WriteMeltProfile() const {
    WriteText("profile",
              "description=the input's size\nframe_rate_num=25\nframe_rate_den=1\nwidth=61\n"
              "height=37\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
              "display_aspect_num=61\ndisplay_aspect_den=37\ncolorspace=709\n");
  }

  // The two files hold the same RGBA pixels.
  void ExpectSamePixels(const std::string& actual, const std::string& expected) const {
    SCOPED_TRACE(actual + " against " + expected);
    const FileImage<std::uint8_t> a = ReadImage<std::uint8_t>(actual);
    const FileImage<std::uint8_t> e = ReadImage<std::uint8_t>(expected);
    ASSERT_EQ(a.width, e.width);
    ASSERT_EQ(a.height, e.height);
    ASSERT_EQ(a.channels, 4);
    ASSERT_EQ(e.channels, 4);
    std::size_t differing = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < a.values.size(); ++i)
      if (a.values[i] != e.values[i] && differing++ == 0) first = i;
    EXPECT_EQ(differing, 0u) << "first at pixel " << first / 4 % static_cast<std::size_t>(a.width)
                             << ", " << first / 4 / static_cast<std::size_t>(a.width)
                             << ", channel " << first % 4 << ": " << +a.values[first]
                             << ", expected " << +e.values[first];
  }

  std::string home_;
};

const std::vector<std::string> kFfmpeg = {"ffmpeg",    "-nostdin", "-hide_banner",
                                          "-loglevel", "error",    "-y"};

// Three PNG frames through ffmpeg for every setting. ffmpeg hands a frei0r
// filter rows padded to 64 bytes, so the width is a multiple of 16.
TEST_F(HostPrograms, FfmpegRendersPngFramesAsDuskaraDoes) {
  for (int f = 1; f <= 3; ++f) WriteNoise("in." + std::to_string(f) + ".png", 64, 37, 40u + f);
  Succeed(
      Join(kFfmpeg, {"-i", "in.%d.png", "-vf", "format=rgba", "-pix_fmt", "rgba", "seen.%d.png"}));
  for (const Setting& setting : kSettings) {
    SCOPED_TRACE(setting.name);
    Succeed(
        Join(kFfmpeg, {"-i", "in.%d.png", "-vf", "format=rgba,frei0r=duskara:" + setting.Ffmpeg(),
                       "-pix_fmt", "rgba", "out.%d.png"}));
    RenderWithDuskara(
        Join({"render", "seen.%d.png", "ref.%d.png", "--frames", "1-3"}, setting.Duskara()));
    for (int f = 1; f <= 3; ++f)
      ExpectSamePixels("out." + std::to_string(f) + ".png", "ref." + std::to_string(f) + ".png");
  }
}

// A video file of ffmpeg's own test pattern, 318 wide: padded to a width
// ffmpeg hands over whole and cropped back, as docs/frei0r.md says.
TEST_F(HostPrograms, FfmpegRendersAVideoFileAsDuskaraDoes) {
  Succeed(Join(kFfmpeg, {"-f", "lavfi", "-i", "testsrc2=size=318x182:rate=5", "-frames:v", "4",
                         "-c:v", "ffv1", "-pix_fmt", "yuv444p", "video.mkv"}));
  Succeed(
      Join(kFfmpeg, {"-i", "video.mkv", "-vf", "format=rgba", "-pix_fmt", "rgba", "seen.%d.png"}));
  const Setting& setting = kSettings[5];  // pentone, blended
  Succeed(Join(kFfmpeg,
               {"-i", "video.mkv", "-vf",
                "format=rgba,pad=320:ih,frei0r=duskara:" + setting.Ffmpeg() + ",crop=318:ih:0:0",
                "-pix_fmt", "rgba", "out.%d.png"}));
  RenderWithDuskara(
      Join({"render", "seen.%d.png", "ref.%d.png", "--frames", "1-4"}, setting.Duskara()));
  for (int f = 1; f <= 4; ++f)
    ExpectSamePixels("out." + std::to_string(f) + ".png", "ref." + std::to_string(f) + ".png");
}

// melt renders an image at the size of a profile of its own, so that MLT
// does not scale it; the odd width needs no padding there.
TEST_F(HostPrograms, MeltRendersAnImageAsDuskaraDoes) {
  WriteNoise("in.png", 61, 37, 50);
  WriteMeltProfile();
  const std::vector<std::string> melt = {
      "melt", "-silent", "-profile", "profile", "avformat:in.png", "in=0", "out=0"};
  const auto consumer = [](const std::string& pattern) {
    return std::vector<std::string>{"-consumer", "avformat:" + pattern, "vcodec=png",
                                    "pix_fmt=rgba"};
  };
  ASSERT_NO_FATAL_FAILURE(SucceedWithMelt(Join(melt, consumer("seen.%d.png")), {"seen.1.png"}));
  for (const Setting& setting : {kSettings[2], kSettings[4], kSettings[6]}) {
    SCOPED_TRACE(setting.name);
    ASSERT_NO_FATAL_FAILURE(
        SucceedWithMelt(Join(Join(Join(melt, {"-filter", "frei0r.duskara"}), setting.Melt()),
                             consumer("out.%d.png")),
                        {"out.1.png"}));
    RenderWithDuskara(Join({"render", "seen.1.png", "ref.png"}, setting.Duskara()));
    ExpectSamePixels("out.1.png", "ref.png");
  }
}

TEST_F(HostPrograms, GstreamerRendersAnImageAsDuskaraDoes) {
  WriteNoise("in.png", 61, 37, 60);
  Succeed(GstPipeline({}, "seen.png"));
  for (const Setting& setting : {kSettings[0], kSettings[3], kSettings[5]}) {
    SCOPED_TRACE(setting.name);
    Succeed(GstPipeline(setting.Gstreamer(), "out.png"));
    RenderWithDuskara(Join({"render", "seen.png", "ref.png"}, setting.Duskara()));
    ExpectSamePixels("out.png", "ref.png");
  }
}

// Values the filter cannot take, through ffmpeg: it runs to the end, the
// frame is what docs/frei0r.md says, and each value it keeps is named on one
// line of stderr.
TEST_F(HostPrograms, FfmpegGetsWhatTheManualSaysForBadValues) {
  const struct {
    const char* name;
    const char* params;  // tones|highlights|brights|midtones|darktones|shadows|blend
    std::vector<std::string> duskara;
    const char* err;
  } cases[] = {
      {"unknown tones, a slip from a preset's name",
       "sepai|#FF0080|red|blue|green|navy|0.25",
       {"--tones", "tritone", "--highlights", "#FF0080", "--midtones", "#0000FF", "--shadows",
        "#000080", "--blend", "25"},
       "duskara: tones \"sepai\" is not a tone mode or a preset; keeping tritone (expected "
       "duotone, tritone, pentone, solid, or a choice number 1 to 5, or a preset's name; the "
       "nearest: sepia)\n"},
      {"choice out of range",
       "6|#FF0080|red|blue|green|navy|0",
       {"--tones", "tritone", "--highlights", "#FF0080", "--midtones", "#0000FF", "--shadows",
        "#000080"},
       "duskara: tones \"6\" is not a tone mode or a preset; keeping tritone (expected duotone, "
       "tritone, pentone, solid, or a choice number 1 to 5, or a preset's name)\n"},
      {"colours outside 0..1",
       "pentone|2/-1/0.5|1.5/0.25/-3|blue|green|navy|0",
       {"--tones", "pentone", "--highlights", "#FF0080", "--brights", "#FF4000", "--midtones",
        "#0000FF", "--darktones", "#008000", "--shadows", "#000080"},
       ""},
      {"colour not a number",
       "duotone|nan/0/0|red|blue|green|navy|0",
       {"--tones", "duotone", "--highlights", "#FFFFFF", "--shadows", "#000080"},
       "duskara: highlights (nan, 0, 0) is not a colour; keeping #FFFFFF\n"},
      {"blend above 1", "solid|red|red|blue|green|navy|1.5", {"--blend", "100"}, ""},
      {"blend below 0",
       "solid|red|red|blue|green|navy|-2",
       {"--tones", "solid", "--midtones", "#0000FF"},
       ""},
      {"blend not a number",
       "solid|red|red|blue|green|navy|nan",
       {"--tones", "solid", "--midtones", "#0000FF"},
       "duskara: blend nan is not a number; keeping 0\n"},
  };
  for (int f = 1; f <= 2; ++f) WriteNoise("in." + std::to_string(f) + ".png", 32, 9, 70u + f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Run(Join(
        kFfmpeg, {"-i", "in.%d.png", "-vf", std::string("format=rgba,frei0r=duskara:") + c.params,
                  "-pix_fmt", "rgba", "out.%d.png"}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, c.err);
    RenderWithDuskara(Join({"render", "in.%d.png", "ref.%d.png", "--frames", "1-2"}, c.duskara));
    for (int f = 1; f <= 2; ++f)
      ExpectSamePixels("out." + std::to_string(f) + ".png", "ref." + std::to_string(f) + ".png");
  }
}

// A preset's name in tones, alone, in each program: the frame equals
// `duskara render --preset NAME` of it, byte for byte, with the
// parameters given beside the name over the preset's values. A preset of
// the user's file is read too.
TEST_F(HostPrograms, FfmpegRendersPresetsAsDuskaraDoes) {
  fs::create_directories(home_ + "/.config/duskara");
  WriteText(".home/.config/duskara/presets.json",
            R"({"presets": {"mine": {"tones": "pentone", "brights": "#30C060", "blend": 12.5}}})");
  WriteNoise("in.png", 64, 37, 90);
  Succeed(Join(kFfmpeg, {"-i", "in.png", "-vf", "format=rgba", "-pix_fmt", "rgba", "seen.png"}));
  const struct {
    const char* filter;
    std::vector<std::string> duskara;
  } cases[] = {
      {"sepia", {"--preset", "sepia"}},
      {"teal-orange", {"--preset", "teal-orange"}},
      {"THERMAL", {"--preset", "thermal"}},
      {"mine", {"--preset", "mine", "--preset-file", ".home/.config/duskara/presets.json"}},
      // By position, the colours after the name: the ones left at their
      // defaults keep the preset's.
      {"split-tone|#FFFFFF|#FF8000", {"--preset", "split-tone", "--brights", "#FF8000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    Succeed(
        Join(kFfmpeg, {"-i", "in.png", "-vf", std::string("format=rgba,frei0r=duskara:") + c.filter,
                       "-pix_fmt", "rgba", "out.png"}));
    RenderWithDuskara(Join({"render", "seen.png", "ref.png"}, c.duskara));
    ExpectSamePixels("out.png", "ref.png");
  }
}

// A user's presets file that is damaged or no file: ffmpeg neither dies
// nor waits, the filter says what is wrong in one line, and the built-in
// preset renders as the tool renders it.
TEST_F(HostPrograms, FfmpegWithADamagedUsersPresetsFileRendersTheBuiltIns) {
  fs::create_directories(home_ + "/.config/duskara");
  const std::string path = home_ + "/.config/duskara/presets.json";
  const struct {
    const char* name;
    std::string text;  // the file's, unless a FIFO or a link to a device
    std::string problem;
  } cases[] = {
      {"nested 70000 deep",
       "{\"presets\": {\"a\": {\"blend\": " + std::string(70000, '[') + std::string(70000, ']') +
           "}}}",
       ": line 1: nested too deeply"},
      {"number overflow", "{\"presets\": {\"a\": {\"blend\": 1e309}}}",
       ":1:33: malformed presets file: number overflow parsing '1e309'"},
      {"fifo", "", ": not a regular file"},
      {"link to /dev/zero", "", ": not a regular file"},
  };
  WriteNoise("in.1.png", 64, 9, 95);
  WriteNoise("in.2.png", 64, 9, 96);
  RenderWithDuskara({"render", "in.%d.png", "ref.%d.png", "--frames", "1-2", "--preset", "sepia"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    if (std::string(c.name) == "fifo")
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    else if (std::string(c.name) == "link to /dev/zero")
      fs::create_symlink("/dev/zero", path);
    else
      std::ofstream(path) << c.text;
    const Outcome run =
        Run(Join(kFfmpeg, {"-i", "in.%d.png", "-vf", "format=rgba,frei0r=duskara:sepia", "-pix_fmt",
                           "rgba", "out.%d.png"}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.err.starts_with("duskara: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with(c.problem + "\n")) << run.err;
    for (int f = 1; f <= 2; ++f)
      ExpectSamePixels("out." + std::to_string(f) + ".png", "ref." + std::to_string(f) + ".png");
  }
  fs::remove(path);
}

TEST_F(HostPrograms, MeltRendersPresetsAsDuskaraDoes) {
  WriteNoise("in.png", 61, 37, 91);
  WriteMeltProfile();
  // Three frames, for melt sets the parameters again for each.
  const std::vector<std::string> melt = {
      "melt", "-silent", "-profile", "profile", "avformat:in.png", "in=0", "out=2"};
  const auto consumer = [](const std::string& pattern) {
    return std::vector<std::string>{"-consumer", "avformat:" + pattern, "vcodec=png",
                                    "pix_fmt=rgba"};
  };
  ASSERT_NO_FATAL_FAILURE(SucceedWithMelt(Join(melt, consumer("seen.%d.png")),
                                          {"seen.1.png", "seen.2.png", "seen.3.png"}));
  const struct {
    std::vector<std::string> filter;
    std::vector<std::string> duskara;
  } cases[] = {
      {{"tones=selenium"}, {"--preset", "selenium"}},
      {{"tones=teal-orange", "highlights=#FF0000", "blend=0.5"},
       {"--preset", "teal-orange", "--highlights", "#FF0000", "--blend", "50"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.front());
    ASSERT_NO_FATAL_FAILURE(SucceedWithMelt(
        Join(Join(Join(melt, {"-filter", "frei0r.duskara"}), c.filter), consumer("out.%d.png")),
        {"out.1.png", "out.2.png", "out.3.png"}));
    RenderWithDuskara(Join({"render", "seen.1.png", "ref.png"}, c.duskara));
    for (int f = 1; f <= 3; ++f) ExpectSamePixels("out." + std::to_string(f) + ".png", "ref.png");
  }
}

// A blend animated down to 0 without a preset: the last frame is the tone
// mapping alone, as the effect renders blend 0, not the blend before it.
TEST_F(HostPrograms, MeltRendersABlendAnimatedDownToZero) {
  WriteNoise("in.png", 61, 37, 93);
  WriteMeltProfile();
  const std::vector<std::string> melt = {
      "melt", "-silent", "-profile", "profile", "avformat:in.png", "in=0", "out=2"};
  const auto consumer = [](const std::string& pattern) {
    return std::vector<std::string>{"-consumer", "avformat:" + pattern, "vcodec=png",
                                    "pix_fmt=rgba"};
  };
  Succeed(Join(melt, consumer("seen.%d.png")));
  Succeed(Join(Join(melt, {"-filter", "frei0r.duskara", "tones=pentone", "blend=0=0.5;2=0"}),
               consumer("out.%d.png")));
  const char* blends[] = {"50", "25", "0"};  // MLT's straight line through frame 1
  for (int f = 1; f <= 3; ++f) {
    const std::string ref = "ref." + std::to_string(f) + ".png";
    RenderWithDuskara(
        {"render", "seen.1.png", ref, "--tones", "pentone", "--blend", blends[f - 1]});
    ExpectSamePixels("out." + std::to_string(f) + ".png", ref);
  }
}

// GStreamer sets every parameter when it builds the element, the ones not
// given at their defaults.
TEST_F(HostPrograms, GstreamerRendersPresetsAsDuskaraDoes) {
  WriteNoise("in.png", 61, 37, 92);
  Succeed(GstPipeline({}, "seen.png"));
  const struct {
    std::vector<std::string> filter;
    std::vector<std::string> duskara;
  } cases[] = {
      {{"tones=cyanotype"}, {"--preset", "cyanotype"}},
      // A colour is set whole: the channels not given are the default's.
      {{"tones=moonlight", "blend=0.75", "shadows-g=1"},
       {"--preset", "moonlight", "--blend", "75", "--shadows", "#00FF00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.front());
    Succeed(GstPipeline(c.filter, "out.png"));
    RenderWithDuskara(Join({"render", "seen.png", "ref.png"}, c.duskara));
    ExpectSamePixels("out.png", "ref.png");
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Kdenlive's and Shotcut's panels for the filter, as installed: they parse;
// every parameter is one the filter takes, of its type, with the effect's
// default; both lists hold the four tone modes and every built-in preset;
// and melt, with every parameter set as the panels set them (colours at
// their defaults, in Kdenlive's 0xRRGGBBAA), renders each entry as
// `duskara render` renders that tone mode or preset.
TEST_F(HostPrograms, KdenliveAndShotcutPanelsOfferWhatTheFilterTakes) {
  const std::string kdenlive = DUSKARA_KDENLIVE_EFFECT;
  const std::string shotcut = DUSKARA_SHOTCUT_FILTER;
  Succeed({"xmllint", "--noout", kdenlive});
  for (const char* file : {"/meta.qml", "/ui.qml"})
    Succeed({"/usr/lib/qt5/bin/qmllint", shotcut + file});
  const std::string xml = ReadFile(kdenlive);
  ASSERT_NE(xml.find(R"(<effect tag="frei0r.duskara" id="frei0r.duskara">)"), std::string::npos);
  ASSERT_NE(ReadFile(shotcut + "/meta.qml").find("mlt_service: 'frei0r.duskara'"),
            std::string::npos);

  // The filter's parameters as melt reports them: title, description, type.
  const Outcome query = Run({"melt", "-query", "filter=frei0r.duskara"});
  ASSERT_EQ(query.exitCode, 0) << query.err;
  std::map<std::string, std::string> taken;
  const std::regex parameter(
      R"re(\n +title: ([a-z]+)\n(?: +description: [^\n]*\n)? +type: ([a-z]+))re");
  for (std::sregex_iterator m(query.out.begin(), query.out.end(), parameter), end; m != end; ++m)
    taken[(*m)[1]] = (*m)[2];
  ASSERT_EQ(taken.size(), 7u) << query.out;

  const std::map<std::string, std::string> kinds = {
      {"list", "string"}, {"color", "color"}, {"animated", "float"}};
  const auto hex = [](const Pixel8& c) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x%02x%02xff", c.red, c.green, c.blue);
    return std::string(text);
  };
  const std::map<std::string, std::string> defaults = {
      {"tones", "tritone"},
      {"highlights", hex(SettingsOf(ControlIndex::Highlights).color)},
      {"brights", hex(SettingsOf(ControlIndex::Brights).color)},
      {"midtones", hex(SettingsOf(ControlIndex::Midtones).color)},
      {"darktones", hex(SettingsOf(ControlIndex::Darktones).color)},
      {"shadows", hex(SettingsOf(ControlIndex::Shadows).color)},
      {"blend", "0"}};
  std::vector<std::string> names;
  std::vector<std::string> meltSettings;  // every parameter at Kdenlive's default
  const std::regex declared(R"re(<parameter type="([a-z]+)" name="([a-z]+)" default="([^"]*)")re");
  for (std::sregex_iterator m(xml.begin(), xml.end(), declared), end; m != end; ++m) {
    const std::string type = (*m)[1], name = (*m)[2], value = (*m)[3];
    SCOPED_TRACE(name);
    names.push_back(name);
    ASSERT_TRUE(taken.count(name)) << "the filter takes no " << name;
    ASSERT_TRUE(kinds.count(type)) << type;
    EXPECT_EQ(taken[name], kinds.at(type));
    EXPECT_EQ(value, defaults.at(name));
    if (name != "tones") meltSettings.push_back(name + "=" + value);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"tones", "highlights", "brights", "midtones",
                                             "darktones", "shadows", "blend"}));
  EXPECT_NE(xml.find(R"(name="blend" default="0" min="0" max="100" factor="100" suffix="%")"),
            std::string::npos);

  // The list: the tone modes, then the built-in presets as `duskara
  // presets` lists them; Shotcut's the same.
  std::smatch list;
  ASSERT_TRUE(std::regex_search(xml, list, std::regex(R"re(paramlist="([^"]*)")re")));
  std::vector<std::string> entries;
  std::stringstream items(list[1].str());
  for (std::string entry; std::getline(items, entry, ';');) entries.push_back(entry);
  std::vector<std::string> expected = {"duotone", "tritone", "pentone", "solid"};
  const Outcome presets = Duskara({"presets"});
  ASSERT_EQ(presets.exitCode, 0) << presets.err;
  const std::regex builtIn(R"re(\n([a-z-]+) +[a-z]+ .* built-in)re");
  for (std::sregex_iterator m(presets.out.begin(), presets.out.end(), builtIn), end; m != end; ++m)
    expected.push_back((*m)[1]);
  ASSERT_GT(expected.size(), 4u) << presets.out;
  EXPECT_EQ(entries, expected);
  std::smatch qml;
  const std::string ui = ReadFile(shotcut + "/ui.qml");
  ASSERT_TRUE(std::regex_search(ui, qml, std::regex(R"re(property var tones: \[([^\]]*)\])re")));
  std::string quoted;
  for (const std::string& entry : expected) quoted += (quoted.empty() ? "'" : ", '") + entry + "'";
  EXPECT_EQ(qml[1].str(), quoted);

  WriteNoise("in.png", 61, 37, 93);
  WriteText("profile",
            "description=the input's size\nframe_rate_num=25\nframe_rate_den=1\nwidth=61\n"
            "height=37\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
            "display_aspect_num=61\ndisplay_aspect_den=37\ncolorspace=709\n");
  const std::vector<std::string> melt = {
      "melt", "-silent", "-profile", "profile", "avformat:in.png", "in=0", "out=0"};
  const auto consumer = [](const std::string& pattern) {
    return std::vector<std::string>{"-consumer", "avformat:" + pattern, "vcodec=png",
                                    "pix_fmt=rgba"};
  };
  ASSERT_NO_FATAL_FAILURE(SucceedWithMelt(Join(melt, consumer("seen.%d.png")), {"seen.1.png"}));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    SCOPED_TRACE(entry);
    ASSERT_NO_FATAL_FAILURE(SucceedWithMelt(
        Join(Join(Join(melt, {"-filter", "frei0r.duskara", "tones=" + entry}), meltSettings),
             consumer("out.%d.png")),
        {"out.1.png"}));
    RenderWithDuskara({"render", "seen.1.png", "ref.png", i < 4 ? "--tones" : "--preset", entry});
    ExpectSamePixels("out.1.png", "ref.png");
  }
}

}  // namespace
}  // namespace duskara::testing
