// The frei0r filter loaded as a host loads it: what it describes, its
// parameters and their defaults beside the effect's own control records,
// frames of every mode and size beside the effect library's renders through
// the stand-in host, values it cannot take, and instances on many threads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/ControlSet.h"
#include "core/ControlTable.h"
#include "core/Identity.h"
#include "core/TypedValues.h"
#include "host/Records.h"
#include "hostsim/Host.h"
#include "presets/Presets.h"
#include "tests/frei0r/Frei0rPlugin.h"
#include "tests/support/Effect.h"

namespace duskara::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Parameter indices.
constexpr int kTones = 0, kHighlights = 1, kBrights = 2, kMidtones = 3, kDarktones = 4,
              kShadows = 5, kBlend = 6;
// Control indices run one ahead of parameter indices, because control 0 has no parameter: Tones is
// control 1 and parameter 0.
constexpr int ParameterOf(ControlIndex index) { return static_cast<int>(index) - 1; }

// What the process writes on stderr while it lasts.
class StderrCapture {
 public:
  // Flushing before the switch sends text already buffered to the real stderr. Otherwise it would
  // land in the file and be taken for the plugin's.
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    // Keeps a second descriptor for the real stderr, the one way back once dup2 has replaced it.
    saved_ = dup(STDERR_FILENO);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    // Puts the real stderr back before the file goes away.
    Restore();
    std::fclose(file_);
  }
  // Everything written so far; the capture goes on.
  std::string Text() {
    std::fflush(stderr);
    std::string text;
    // Reads from the start, so each call returns all the text since the capture began and not just
    // what is new. Reading to the end matters too: the duplicated descriptor shares the file's
    // position, so the next message is written after the earlier ones and not over them.
    std::rewind(file_);
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
      text.append(buffer, n);
    return text;
  }

 private:
  void Restore() {
    // Makes a second call harmless, as saved_ is -1 once stderr has been restored.
    if (saved_ < 0) return;
    // Text still in the buffer belongs to the capture, so it is pushed out while stderr points at
    // the file.
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

// The effect's control records after DefineControls, by control index.
std::vector<ControlRecord> EffectRecords() {
  // Reads the records from a live host after Setup, so the tests compare the plugin with what the
  // effect itself defines and not with a copied list.
  hostsim::Host host(Effect());
  EXPECT_EQ(host.Setup(), kErrorSuccess);
  std::vector<ControlRecord> records;
  for (std::int32_t i = 0; i < host.controls().Count(); ++i)
    records.push_back(host.controls().Record(i));
  return records;
}

// Pixel8 has alpha first, so this makes an opaque colour from red, green and blue.
Pixel8 Stop(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Pixel8{255, r, g, b}; }

// The five colours differ from each other and from the defaults in Controls, so a stop that is
// swapped or not set changes the picture.
Controls SomeControls(std::int32_t tones, std::int32_t blend) {
  Controls controls;
  controls.tones = tones;
  controls.highlights = Stop(250, 240, 10);
  controls.brights = Stop(30, 200, 160);
  controls.midtones = Stop(200, 20, 90);
  controls.darktones = Stop(5, 60, 220);
  controls.shadows = Stop(40, 0, 70);
  controls.blend = blend;
  return controls;
}

TEST(Frei0rPlugin, DescribesAnRgbaFilterWithTheEffectsNameAndVersion) {
  f0r_plugin_info_t info{};
  Plugin().getPluginInfo(&info);
  EXPECT_STREQ(info.name, info::kEffectName);
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  EXPECT_EQ(info.major_version, static_cast<int>(info::kVersionMajor));
  EXPECT_EQ(info.minor_version, static_cast<int>(info::kVersionMinor));
  EXPECT_EQ(info.num_params, 7);
  // Stops the test here if there is no text, as the next line would build a string from a null
  // pointer.
  ASSERT_NE(info.explanation, nullptr);
  EXPECT_GT(std::string(info.explanation).size(), 10u);
}

// One parameter per control, in the effect's order, of the control's kind.
TEST(Frei0rPlugin, ParametersAreTheEffectsControlsInOrder) {
  const std::vector<ControlRecord> records = EffectRecords();
  // Eight records stand against seven parameters: the first record has no parameter, which is why
  // the loop below adds 1 to the index.
  ASSERT_EQ(records.size(), 8u);
  const char* names[] = {"tones",     "highlights", "brights", "midtones",
                         "darktones", "shadows",    "blend"};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(names[i]);
    f0r_param_info_t info{};
    Plugin().getParamInfo(&info, i);
    ASSERT_NE(info.name, nullptr);
    EXPECT_STREQ(info.name, names[i]);
    const ControlRecord& record = records[static_cast<std::size_t>(i) + 1];
    // The popup becomes a string, since tones accepts names as well as numbers. A kind that is
    // neither popup nor colour is expected as a double.
    const int expected = record.kind == kControlKindPopup   ? F0R_PARAM_STRING
                         : record.kind == kControlKindColor ? F0R_PARAM_COLOR
                                                            : F0R_PARAM_DOUBLE;
    EXPECT_EQ(info.type, expected);
    ASSERT_NE(info.explanation, nullptr);
    EXPECT_GT(std::string(info.explanation).size(), 10u);
  }
  // Indices a host should not ask for leave the record alone.
  for (const int index : {-1, 7, 1000}) {
    // The name and 99 are marks that a write by the plugin would replace. The indices tried are
    // just below, just above and far above the valid range 0 to 6.
    f0r_param_info_t info{"untouched", 99, nullptr};
    Plugin().getParamInfo(&info, index);
    EXPECT_STREQ(info.name, "untouched");
    EXPECT_EQ(info.type, 99);
  }
}

TEST(Frei0rPlugin, DefaultsAreTheEffectsOwn) {
  const std::vector<ControlRecord> records = EffectRecords();
  const Frame in = NoiseFrame(48, 16, 1);
  Instance instance(in.width, in.height);
  const ControlRecord& tones = records[static_cast<std::size_t>(ControlIndex::Tones)];
  // Ties the number to the name: the effect's default choice 2 is what the plugin reads back as
  // "tritone".
  ASSERT_EQ(tones.value.popup.defaultChoice, 2);
  EXPECT_EQ(instance.Tones(), "tritone");
  for (int parameter = kHighlights; parameter <= kShadows; ++parameter) {
    SCOPED_TRACE(parameter);
    // Parameter 1, the highlights, is record 2, and so on up to the shadows.
    const Pixel8 c = records[static_cast<std::size_t>(parameter) + 1].value.color.defaultValue;
    const f0r_param_color_t color = instance.Color(parameter);
    EXPECT_EQ(color.r, c.red / 255.0f);
    EXPECT_EQ(color.g, c.green / 255.0f);
    EXPECT_EQ(color.b, c.blue / 255.0f);
  }
  const ControlRecord& blend = records[static_cast<std::size_t>(ControlIndex::Blend)];
  // Comparing doubles for equality is fine here: dividing a 32-bit integer by 65536 is exact in a
  // double.
  EXPECT_EQ(instance.Double(kBlend), blend.value.fixedSlider.defaultValue / 65536.0);
  // And a frame with the defaults is the effect's with its defaults.
  EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, Controls{})));
}

// Every mode, the separator included, with the blends that choose the copy,
// the plain and the blending kernel, on an odd-sized frame.
TEST(Frei0rPlugin, RendersEveryModeAndBlendAsTheEffectDoes) {
  const Frame in = NoiseFrame(37, 23, 2);
  for (std::int32_t tones = 1; tones <= 5; ++tones) {
    // Both ends of the range, the values one step inside them, the middle, and 19661, the nearest
    // fixed value to 0.3.
    for (const std::int32_t blend : {0, 1, 19661, 32768, 65535, 65536}) {
      SCOPED_TRACE("tones " + std::to_string(tones) + ", blend " + std::to_string(blend));
      const Controls controls = SomeControls(tones, blend);
      Instance instance(in.width, in.height);
      // Sets all seven parameters, so nothing in the comparison depends on the plugin's defaults.
      instance.SetAll(controls);
      EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, controls)));
    }
  }
}

// A frame whose input is its output comes out as when they are apart, on
// one thread and split across several.
TEST(Frei0rPlugin, RendersInPlace) {
  for (const unsigned height : {7u, 600u}) {
    SCOPED_TRACE(height);
    const Frame in = NoiseFrame(301, height, 3);
    for (const std::int32_t blend : {0, 20000, 65536}) {
      const Controls controls = SomeControls(3, blend);
      Instance instance(in.width, in.height);
      instance.SetAll(controls);
      // Works on a copy, because the call overwrites its input and EffectRender needs the original
      // pixels afterwards.
      Frame frame = in;
      Plugin().update(instance.get(), 0.0, frame.words.data(), frame.words.data());
      EXPECT_TRUE(SameFrame(frame, EffectRender(in, controls)));
    }
  }
}

// Sizes frei0r itself rules out, and frames large enough to be split across
// threads at odd places.
TEST(Frei0rPlugin, RendersFramesOfAnySize) {
  const struct {
    unsigned width, height;
  } sizes[] = {{1, 1}, {3, 1}, {1, 5}, {17, 9}, {301, 257}, {1021, 517}, {3, 40000}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    // The seed depends on the size, so the frames do not all begin with the same pixels: 3x1 uses
    // seed 22 and 1x5 uses seed 12.
    const Frame in = NoiseFrame(size.width, size.height, size.width * 7 + size.height);
    const Controls controls = SomeControls(1, 12345);
    Instance instance(size.width, size.height);
    instance.SetAll(controls);
    EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, controls)));
  }
}

TEST(Frei0rPlugin, EmptyFramesAndMissingBuffersAreLeftAlone) {
  Instance empty(0, 0);
  std::uint32_t word = 0x12345678u;
  // The instance has no pixels, so the one word it is given must come back as it was. Writing even
  // a single pixel would change it.
  Plugin().update(empty.get(), 0.0, &word, &word);
  EXPECT_EQ(word, 0x12345678u);
  Instance instance(4, 4);
  Frame out(4, 4);
  // One thing is missing in each of the three calls: the input, the output, then the instance. The
  // frame starts as zeros, and any pixel written in these calls would most likely show as a
  // non-zero word, alpha included.
  Plugin().update(instance.get(), 0.0, nullptr, out.words.data());
  Plugin().update(instance.get(), 0.0, out.words.data(), nullptr);
  Plugin().update(nullptr, 0.0, out.words.data(), out.words.data());
  for (const std::uint32_t w : out.words) EXPECT_EQ(w, 0u);
}

TEST(Frei0rPlugin, Update2RendersItsFirstInput) {
  const Frame in = NoiseFrame(32, 8, 4);
  // Noise from another seed, so a render of the second input could not match. The third input is
  // null, which must be accepted as well.
  const Frame other = NoiseFrame(32, 8, 5);
  const Controls controls = SomeControls(3, 0);
  Instance instance(32, 8);
  instance.SetAll(controls);
  Frame out(32, 8);
  Plugin().update2(instance.get(), 0.0, in.words.data(), other.words.data(), nullptr,
                   out.words.data());
  EXPECT_TRUE(SameFrame(out, EffectRender(in, controls)));
}

TEST(Frei0rPlugin, TonesTakeNamesInAnyCaseAndChoiceNumbers) {
  // Each case gives the text set, the text expected back and the choice the effect is rendered
  // with. Names read back in lower case, and numbers read back as the name of their mode. Choice 4
  // has no name, so it stays "4".
  const struct {
    const char* text;
    const char* readBack;
    std::int32_t choice;
  } cases[] = {
      {"duotone", "duotone", 1},
      {"TriTone", "tritone", 2},
      {"PENTONE", "pentone", 3},
      {"solid", "solid", 5},
      {"1", "duotone", 1},
      {"+3", "pentone", 3},
      {"05", "solid", 5},
      {"4", "4", 4},                  // the separator line: renders as Tritone
      {"0000000000005", "solid", 5},  // as long as the tool takes it
  };
  const Frame in = NoiseFrame(24, 8, 6);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Begins before the instance is made, so that a message from construction would be caught too.
    StderrCapture err;
    Instance instance(in.width, in.height);
    Controls controls = SomeControls(2, 0);
    instance.SetAll(controls);
    // Replaces only the mode set by SetAll. The colours stay, and the expected render below keeps
    // them.
    instance.SetTones(c.text);
    EXPECT_EQ(instance.Tones(), c.readBack);
    controls.tones = c.choice;
    EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, controls)));
    EXPECT_EQ(err.Text(), "");
  }
}

// An unknown mode keeps the mode that was set, with one line on stderr,
// once, however often a host sets it again; a good value ends that.
TEST(Frei0rPlugin, UnknownTonesKeepTheModeAndWarnOnce) {
  // The part of the message that is the same in every case. It says "keeping pentone" because each
  // instance starts from choice 3.
  const std::string expected =
      " is not a tone mode or a preset; keeping pentone (expected duotone, tritone, pentone, "
      "solid, or a choice number 1 to 5, or a preset's name)\n";
  // The second column is how the message shows the value. Text is quoted, control characters are
  // written as hexadecimal escapes, and a null pointer appears as (null) without quotes. The long
  // value is cut after 64 characters, with three dots behind the closing quote.
  const struct {
    const char* text;
    const char* named;
  } cases[] = {
      {"", "\"\""},
      {"bogus", "\"bogus\""},
      {"tritone ", "\"tritone \""},
      {"(-", "\"(-\""},
      {"0", "\"0\""},
      {"6", "\"6\""},
      {"-2", "\"-2\""},
      {"2.0", "\"2.0\""},
      {"two\nlines\x7F", "\"two\\x0Alines\\x7F\""},
      {nullptr, "(null)"},
      {"a very long value that goes on and on and on beyond any reasonable length",
       "\"a very long value that goes on and on and on beyond any reasonab\"..."},
  };
  const Frame in = NoiseFrame(24, 8, 7);
  Controls controls = SomeControls(3, 0);
  // One render serves every case, since a refused value must leave the picture as it was.
  const Frame pentone = EffectRender(in, controls);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    Instance instance(in.width, in.height);
    instance.SetAll(controls);
    StderrCapture err;
    // Set twice in a row, as a host does that sends its parameters for every frame. One line is
    // expected for both.
    instance.SetTones(c.text);
    instance.SetTones(c.text);
    EXPECT_EQ(instance.Tones(), "pentone");
    EXPECT_EQ(err.Text(), std::string("duskara: tones ") + c.named + expected);
    EXPECT_TRUE(SameFrame(instance.Update(in), pentone));
    // A good value makes the plugin forget the refused one, so the same bad value is reported
    // again. Text() returns the whole capture, which is why the line is expected twice below.
    instance.SetTones("pentone");
    instance.SetTones(c.text);
    EXPECT_EQ(err.Text(), (std::string("duskara: tones ") + c.named + expected) +
                              (std::string("duskara: tones ") + c.named + expected));
  }
}

TEST(Frei0rPlugin, ColoursAreClampedThenRoundedToTheNearestStop) {
  // A channel is clamped to 0 to 1, multiplied by 255 and rounded: 0.6f / 255 becomes stop 1 and
  // 0.4f / 255 becomes stop 0. Infinities are clamped like other large values and give no warning,
  // unlike a value that is not a number.
  const struct {
    float r, g, b;
    Pixel8 stop;
  } cases[] = {
      {0.5f, 0.25f, 0.75f, Stop(128, 64, 191)},  // 127.5 rounds up, 63.75 and 191.25 to nearest
      {2.0f, -1.0f, 1.0f, Stop(255, 0, 255)},
      {kInf, -kInf, 1e30f, Stop(255, 0, 255)},
      {0.6f / 255, 0.4f / 255, 254.6f / 255, Stop(1, 0, 255)},
      {-0.0f, 1e-40f, 1.0000001f, Stop(0, 0, 255)},
  };
  const Frame in = NoiseFrame(24, 8, 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b));
    StderrCapture err;
    Instance instance(in.width, in.height);
    Controls controls = SomeControls(5, 0);  // Solid: Midtones everywhere
    instance.SetAll(controls);
    instance.SetColor(kMidtones, c.r, c.g, c.b);
    controls.midtones = c.stop;
    EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, controls)));
    const f0r_param_color_t back = instance.Color(kMidtones);
    // What comes back is the stored stop and not the value given: 0.5 reads back as 128 / 255.
    EXPECT_EQ(back.r, c.stop.red / 255.0f);
    EXPECT_EQ(back.g, c.stop.green / 255.0f);
    EXPECT_EQ(back.b, c.stop.blue / 255.0f);
    EXPECT_EQ(err.Text(), "");
  }
}

// What ffmpeg (c / 255.0 as a double, then float) and MLT (c / 255.0f) pass
// for #RRGGBB is that very stop.
TEST(Frei0rPlugin, EveryEightBitColourAsHostsPassItIsThatStop) {
  Instance instance(16, 1);
  for (int c = 0; c < 256; ++c) {
    // The two divisions may differ in the last bit of the float, and both must still round to c.
    // All three channels get the same value, so reading red back is enough.
    for (const float value : {static_cast<float>(c / 255.0), c / 255.0f}) {
      instance.SetColor(kShadows, value, value, value);
      EXPECT_EQ(instance.Color(kShadows).r, c / 255.0f) << c;
    }
  }
}

TEST(Frei0rPlugin, NotANumberKeepsTheColourAndWarnsOnce) {
  const Frame in = NoiseFrame(24, 8, 9);
  const Controls controls = SomeControls(3, 0);
  Instance instance(in.width, in.height);
  instance.SetAll(controls);
  StderrCapture err;
  // Green alone is not a number, yet the whole colour is refused: neither the 0.5 nor the 1.0 is
  // stored.
  instance.SetColor(kBrights, 0.5f, kNaNf, 1.0f);
  instance.SetColor(kBrights, 0.5f, kNaNf, 1.0f);
  // Warnings are kept apart by parameter. The brights set twice give one line, and the shadows
  // still get a line of their own.
  instance.SetColor(kShadows, kNaNf, kNaNf, kNaNf);
  // The colours kept are those of SomeControls in hexadecimal: brights 30, 200, 160 is #1EC8A0 and
  // shadows 40, 0, 70 is #280046.
  EXPECT_EQ(err.Text(),
            "duskara: brights (0.5, nan, 1) is not a colour; keeping #1EC8A0\n"
            "duskara: shadows (nan, nan, nan) is not a colour; keeping #280046\n");
  EXPECT_EQ(instance.Color(kBrights).g, 200 / 255.0f);
  EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, controls)));
}

TEST(Frei0rPlugin, BlendIsClampedAndStoredAsTheNearestFixedValue) {
  const struct {
    double value;
    std::int32_t fixed;
  } cases[] = {
      {0.3, 19661},                                           // 19660.8
      {0.5, 32768},      {1.0 / 65536, 1}, {0.5 / 65536, 1},  // halves away from zero
      {0.49 / 65536, 0}, {1.5, 65536},     {1e300, 65536},
      {-0.25, 0},        {-HUGE_VAL, 0},   {65535.5 / 65536, 65536},
      {0.0, 0},
  };
  const Frame in = NoiseFrame(24, 8, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    StderrCapture err;
    Instance instance(in.width, in.height);
    // From a blend of its own, so that each value, 0 too, takes its place.
    Controls controls = SomeControls(1, 16384);
    instance.SetAll(controls);
    instance.SetDouble(kBlend, c.value);
    EXPECT_EQ(instance.Double(kBlend), c.fixed / 65536.0);
    controls.blend = c.fixed;
    EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, controls)));
    EXPECT_EQ(err.Text(), "");
  }
  Instance instance(in.width, in.height);
  instance.SetDouble(kBlend, 0.25);
  StderrCapture err;
  instance.SetDouble(kBlend, kNaN);
  instance.SetDouble(kBlend, kNaN);
  EXPECT_EQ(instance.Double(kBlend), 0.25);
  EXPECT_EQ(err.Text(), "duskara: blend nan is not a number; keeping 0.25\n");
}

TEST(Frei0rPlugin, ValuesForParametersThatDoNotExistAreIgnored) {
  Instance instance(8, 8);
  // Differs from the blend's default of 0, so a call that wrongly stored it would show in the
  // check below.
  double value = 0.5;
  Plugin().setParamValue(instance.get(), &value, 7);
  Plugin().setParamValue(instance.get(), &value, -1);
  // The index is valid here and the value is missing; in the next call it is the instance that is
  // missing.
  Plugin().setParamValue(instance.get(), nullptr, kBlend);
  Plugin().setParamValue(nullptr, &value, kBlend);
  EXPECT_EQ(instance.Double(kBlend), 0.0);
  // A blend cannot be -7, so finding it unchanged shows that nothing was written for index 7.
  double out = -7;
  Plugin().getParamValue(instance.get(), &out, 7);
  EXPECT_EQ(out, -7);
}

// Instances of one process at once, each with its own values and threads,
// and one instance that moves between threads as a host's may.
TEST(Frei0rPlugin, InstancesOnManyThreadsDoNotInterfere) {
  constexpr int kInstances = 6;
  constexpr int kFrames = 5;
  const Frame in = NoiseFrame(300, 250, 11);
  std::vector<Frame> expected;
  // The reference frames are made before any thread starts, and the threads then only read them.
  // The modes run 1 to 5 and then 1 again, with blends from 0 to 45000, so no two instances share
  // the same settings.
  for (int i = 0; i < kInstances; ++i)
    expected.push_back(EffectRender(in, SomeControls(1 + i % 5, i * 9000)));
  // One int for each thread, written by that thread alone. A vector of bool would not do: it packs
  // its elements together, and the threads would then write to shared memory.
  std::vector<int> matches(kInstances, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kInstances; ++i) {
    // The index is copied because the loop goes on changing it. The rest is captured by reference,
    // which is valid because the threads are joined before those objects go out of scope.
    threads.emplace_back([&, i] {
      Instance instance(in.width, in.height);
      instance.SetAll(SomeControls(1 + i % 5, i * 9000));
      for (int f = 0; f < kFrames; ++f)
        if (SameFrame(instance.Update(in), expected[static_cast<std::size_t>(i)])) ++matches[i];
    });
  }
  // All threads must have finished before their counts are read.
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kInstances; ++i) EXPECT_EQ(matches[i], kFrames) << "instance " << i;

  // Held by pointer, as an Instance can be neither copied nor moved, and so that another thread
  // can destroy it.
  auto moving = std::make_unique<Instance>(in.width, in.height);
  moving->SetAll(SomeControls(3, 100));
  Frame out(in.width, in.height);
  // Joined at once, so one thread at a time uses the instance: it is made here, rendered on a
  // second thread and destroyed on a third.
  std::thread([&] { out = moving->Update(in); }).join();
  std::thread([&] { moving.reset(); }).join();
  EXPECT_TRUE(SameFrame(out, EffectRender(in, SomeControls(3, 100))));
}

// The user's configuration folder is one of the test's own, empty unless a
// test writes a presets file there: a developer's own presets change no
// frame or message here.
class UserFolder : public ::testing::Environment {
 public:
  // GoogleTest runs this before the first test, so the variable is in place before any test makes
  // an instance.
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "duskara-frei0r-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    // The subfolder must exist beforehand, because opening a file for writing does not create its
    // folder.
    std::filesystem::create_directories(folder_ + "/duskara");
  }
  void TearDown() override {
    std::error_code ignored;
    // This overload reports errors through its argument instead of throwing, so a folder that
    // cannot be removed does not fail the run.
    std::filesystem::remove_all(folder_, ignored);
  }
  // Static, so that PresetsFile can call it without the environment object; the folder is found
  // through the variable that SetUp sets.
  static void WritePresets(const std::string& text) {
    std::ofstream(std::string(std::getenv("XDG_CONFIG_HOME")) + "/duskara/presets.json") << text;
  }

 private:
  std::string folder_;
};
// The call runs during static initialisation, which puts the registration ahead of the test run.
// GoogleTest takes ownership of the object and deletes it; the variable exists just to make the
// call happen.
[[maybe_unused]] const auto* const kUserFolder =
    ::testing::AddGlobalTestEnvironment(new UserFolder);

// Cleans the user's presets file away after a test that wrote one.
struct PresetsFile {
  // The file exists as long as this object does, so it has to be declared before the instance that
  // is meant to find it.
  explicit PresetsFile(const std::string& text) { UserFolder::WritePresets(text); }
  ~PresetsFile() {
    std::filesystem::remove(std::string(std::getenv("XDG_CONFIG_HOME")) + "/duskara/presets.json");
  }
};

// Turns a preset into the settings EffectRender takes, so that a preset set by name can be
// compared with the same look set control by control.
Controls ControlsOf(const presets::Preset& preset) {
  Controls controls;
  controls.tones = preset.tones;
  controls.highlights = preset.Color(ControlIndex::Highlights);
  controls.brights = preset.Color(ControlIndex::Brights);
  controls.midtones = preset.Color(ControlIndex::Midtones);
  controls.darktones = preset.Color(ControlIndex::Darktones);
  controls.shadows = preset.Color(ControlIndex::Shadows);
  controls.blend = preset.blend;
  return controls;
}

const presets::Preset& BuiltInPreset(const std::string& name) {
  // Static, because the function returns a reference into this list; with a local list the
  // reference would dangle.
  static const presets::Reading builtIn = presets::BuiltIn();
  for (const presets::Preset& preset : builtIn.presets)
    if (preset.name == name) return preset;
  // A misspelt name in a test ends with a clear message instead of a render of the wrong look.
  throw std::runtime_error("no built-in preset " + name);
}

void SetColor(Instance& instance, int parameter, const Pixel8& color) {
  instance.SetColor(parameter, color.red / 255.0f, color.green / 255.0f, color.blue / 255.0f);
}

TEST(Frei0rPlugin, ParametersAreNamedAsThePresetsFields) {
  for (int i = 0; i < 7; ++i) {
    f0r_param_info_t info{};
    Plugin().getParamInfo(&info, i);
    ASSERT_NE(info.name, nullptr);
    // The table begins at the control of the first parameter, so it is indexed by i without the 1
    // that the host's records need.
    EXPECT_EQ(info.name, presets::FieldName(kControlTable[static_cast<std::size_t>(i)].index));
  }
}

// A preset's name in tones sets the mode, the colours and the blend, and
// reads back as the name.
TEST(Frei0rPlugin, APresetsNameInTonesSetsTheWholeLook) {
  const Frame in = NoiseFrame(40, 9, 18);
  for (const presets::Preset& preset : presets::BuiltIn().presets) {
    SCOPED_TRACE(preset.name);
    StderrCapture err;
    Instance instance(in.width, in.height);
    // Starts from a different look with a blend of 1000, so a preset that set the mode alone would
    // not match.
    instance.SetAll(SomeControls(2, 1000));
    // One preset is typed in capitals to show that case does not matter. The name reads back in
    // the preset's own spelling.
    const std::string typed = LowerAscii(preset.name) == "sepia" ? "SEPIA" : preset.name;
    instance.SetTones(typed.c_str());
    EXPECT_EQ(instance.Tones(), preset.name);
    const Controls controls = ControlsOf(preset);
    EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, controls)));
    // The preset's values also appear in the other parameters, although none of them was set
    // directly.
    const f0r_param_color_t shadows = instance.Color(kShadows);
    EXPECT_EQ(shadows.b, controls.shadows.blue / 255.0f);
    EXPECT_EQ(instance.Double(kBlend), preset.blend / 65536.0);
    EXPECT_EQ(err.Text(), "");
  }
}

// GStreamer sets every parameter, defaults included, when it builds the
// element; melt sets the given ones for every frame. Neither undoes the
// preset; another value takes the place of its part.
TEST(Frei0rPlugin, ParametersSetAgainLeaveThePresetAlone) {
  const Frame in = NoiseFrame(40, 9, 19);
  const presets::Preset& teal = BuiltInPreset("teal-orange");
  // Holds the look expected at each point. It changes below only where a call is meant to have an
  // effect.
  Controls look = ControlsOf(teal);
  Instance instance(in.width, in.height);
  StderrCapture err;

  // As GStreamer: tones, then every other parameter at its default.
  instance.SetTones("teal-orange");
  // SetAll also sends tones as "2", a plain mode, which leaves the preset and lets the defaults
  // count as values. Naming the preset again on the next line must bring back the whole look.
  instance.SetAll(Controls{});
  instance.SetTones("teal-orange");
  EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, look)));
  // Now the defaults arrive while the preset is active. A default is then taken as a host filling
  // in its parameters, so the preset's colours stay.
  for (const ControlSettings& control : kControlTable) {
    if (control.kind == ControlKind::Color)
      SetColor(instance, ParameterOf(control.index), control.color);
  }
  instance.SetDouble(kBlend, 0);
  EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, look)));

  // As melt, for two frames: the preset and the parameters given.
  for (int frame = 0; frame < 2; ++frame) {
    // Naming the active preset again on the second round must not disturb the result: red
    // highlights and half blend on top of the rest of the preset.
    instance.SetTones("teal-orange");
    instance.SetColor(kHighlights, 1.0f, 0.0f, 0.0f);
    instance.SetDouble(kBlend, 0.5);
    look.highlights = Stop(255, 0, 0);
    look.blend = 32768;
    EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, look))) << frame;
  }
  // The value it already has, or the default while the preset is active.
  SetColor(instance, kMidtones, teal.Color(ControlIndex::Midtones));
  SetColor(instance, kShadows, SettingsOf(ControlIndex::Shadows).color);
  EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, look)));

  // Another preset is all of that preset.
  instance.SetTones("sepia");
  // The red highlights and the half blend set above must be gone, since a new preset replaces
  // every value.
  EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, ControlsOf(BuiltInPreset("sepia")))));
  // A tone mode keeps the colours and the blend, and a default is a value
  // again once no preset is active.
  instance.SetTones("pentone");
  // Expected now are the colours and blend of sepia with mode 3 in place of its own.
  look = ControlsOf(BuiltInPreset("sepia"));
  look.tones = 3;
  EXPECT_EQ(instance.Tones(), "pentone");
  EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, look)));
  // The same call as before the change of preset, where it had no effect. With no preset active it
  // sets the shadows.
  SetColor(instance, kShadows, SettingsOf(ControlIndex::Shadows).color);
  look.shadows = SettingsOf(ControlIndex::Shadows).color;
  EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, look)));
  EXPECT_EQ(err.Text(), "");
}

TEST(Frei0rPlugin, AnUnknownNameKeepsThePresetAndSaysTheNearest) {
  const Frame in = NoiseFrame(24, 8, 20);
  Instance instance(in.width, in.height);
  instance.SetTones("sepia");
  StderrCapture err;
  // Two letters are swapped, near enough for the message to offer sepia. The name is set twice and
  // reported once.
  instance.SetTones("sepai");
  instance.SetTones("sepai");
  EXPECT_EQ(instance.Tones(), "sepia");
  // While a preset is active, the message names the preset as what is kept, and not its tone mode.
  EXPECT_EQ(err.Text(),
            "duskara: tones \"sepai\" is not a tone mode or a preset; keeping sepia (expected "
            "duotone, tritone, pentone, solid, or a choice number 1 to 5, or a preset's name; the "
            "nearest: sepia)\n");
  EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, ControlsOf(BuiltInPreset("sepia")))));
}

// A name is suggested only within a third of its length in edits (one at
// least): a slip is named, a word that is merely as long is not.
TEST(Frei0rPlugin, OnlyANameWithinTheAllowanceIsSuggested) {
  const struct {
    const char* typed;
    const char* nearest;  // what the line says of the nearest names
  } cases[] = {
      {"slvr", ""},
      {"media", ""},
      {"platnm", "; the nearest: platinum"},
      {"SLVER", "; the nearest: silver"},
  };
  const Frame in = NoiseFrame(24, 8, 22);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Instance instance(in.width, in.height);
    StderrCapture err;
    instance.SetTones(c.typed);
    EXPECT_EQ(instance.Tones(), "tritone");
    EXPECT_EQ(err.Text(), "duskara: tones \"" + std::string(c.typed) +
                              "\" is not a tone mode or a preset; keeping tritone (expected "
                              "duotone, tritone, pentone, solid, or a choice number 1 to 5, or a "
                              "preset's name" +
                              c.nearest + ")\n");
  }
}

// A host that sets tones for every frame, the overrides once: the preset
// named again, in any case, keeps them.
TEST(Frei0rPlugin, ThePresetSetAgainAloneKeepsItsOverrides) {
  const Frame in = NoiseFrame(40, 9, 23);
  Controls look = ControlsOf(BuiltInPreset("selenium"));
  Instance instance(in.width, in.height);
  StderrCapture err;
  instance.SetTones("selenium");
  instance.SetColor(kBrights, 0.0f, 1.0f, 0.0f);
  instance.SetDouble(kBlend, 0.5);
  look.brights = Stop(0, 255, 0);
  look.blend = 32768;
  for (const char* again : {"selenium", "SELENIUM", "selenium"}) {
    SCOPED_TRACE(again);
    instance.SetTones(again);
    EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, look)));
  }
  EXPECT_EQ(err.Text(), "");
}

// The user's file is read beside the built-in presets; what is wrong with
// it is said once, and the built-in presets work all the same.
TEST(Frei0rPlugin, TheUsersPresetsAreReadAndTheirFaultsSaidOnce) {
  const Frame in = NoiseFrame(24, 8, 21);
  {
    // One entry is valid, one has the name of a built-in preset and one has a blend out of range.
    // The enclosing block removes the file before the next one is written.
    const PresetsFile file(
        R"({"presets": {"mine": {"tones": "solid", "midtones": "#102030", "blend": 25},
                        "sepia": {"tones": "duotone"}, "loud": {"blend": 150}}})");
    StderrCapture err;
    Instance instance(in.width, in.height);
    instance.SetTones("mine");
    // Fields an entry leaves out take the effect's defaults, so only three differ from Controls
    // here.
    Controls mine;
    mine.tones = 5;
    mine.midtones = Stop(0x10, 0x20, 0x30);
    // The file gives the blend in percent: 25% of 65536 is 16384.
    mine.blend = 16384;
    EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, mine)));
    instance.SetTones("sepia");
    // The user's entry replaces the built-in sepia completely. The fields it lacks come from the
    // defaults and not from the built-in preset.
    Controls sepia;
    sepia.tones = 1;
    EXPECT_TRUE(SameFrame(instance.Update(in), EffectRender(in, sepia)));
    // Refused because its entry is faulty, so sepia stays. Going back to "mine" afterwards must
    // work and add no message.
    instance.SetTones("loud");
    instance.SetTones("mine");
    const std::string path = std::string(std::getenv("XDG_CONFIG_HOME")) + "/duskara/presets.json";
    // Two lines are expected: one for the fault in the file and one for the refused name. The
    // second gives the reason in its brackets where an unknown name would get the list of accepted
    // values.
    EXPECT_EQ(err.Text(),
              "duskara: " + path +
                  ": preset \"loud\": blend 150 is out of range 0% to 100%\n"
                  "duskara: tones \"loud\" is not a tone mode or a preset; keeping sepia (" +
                  path + ": preset \"loud\": blend 150 is out of range 0% to 100%)\n");
  }
  {
    const PresetsFile file("{\"presets\": {\"mine\": }}");
    StderrCapture err;
    Instance instance(in.width, in.height);
    // Two presets are asked for and the file's fault is still reported once. Both are built in, so
    // they work without the file.
    instance.SetTones("thermal");
    instance.SetTones("moonlight");
    EXPECT_TRUE(
        SameFrame(instance.Update(in), EffectRender(in, ControlsOf(BuiltInPreset("moonlight")))));
    const std::string path = std::string(std::getenv("XDG_CONFIG_HOME")) + "/duskara/presets.json";
    EXPECT_EQ(err.Text(), "duskara: " + path +
                              ":1:22: malformed presets file: syntax error while parsing value - "
                              "unexpected '}'; expected '[', '{', or a literal\n");
  }
}

// A damaged or hostile user file: the filter says what is wrong once, and
// the built-in presets set on the first call and after it still apply. It
// never waits on a FIFO, reads a device or recurses on the file's nesting,
// and it installs no signal handler in its host.
TEST(Frei0rPlugin, ADamagedUsersFileNeverDropsABuiltInPreset) {
  const Frame in = NoiseFrame(24, 8, 22);
  const std::string path = std::string(std::getenv("XDG_CONFIG_HOME")) + "/duskara/presets.json";
  const std::string deep(70000, '[');
  const struct {
    const char* what;
    std::string text;  // written as the file, unless a FIFO or a link
    std::string problem;
  } cases[] = {
      {"deep", "{\"presets\": {\"a\": {\"blend\": " + deep + std::string(70000, ']') + "}}}",
       path + ": line 1: nested too deeply"},
      {"overflow", "{\"presets\": {\"a\": {\"blend\": 1e309}}}",
       path + ":1:33: malformed presets file: number overflow parsing '1e309'"},
      {"two members", "{\"presets\": {\"sepia\": {}}, \"presets\": {}}",
       path + ": line 1: a second \"presets\" member: which one holds the presets is ambiguous"},
      {"fifo", "", "cannot read " + path + ": not a regular file"},
      {"device", "", "cannot read " + path + ": not a regular file"},
  };
  const int signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGINT, SIGTERM, SIGPIPE};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<void*> before;
    for (const int signal : signals) {
      struct sigaction action {};
      sigaction(signal, nullptr, &action);
      before.push_back(reinterpret_cast<void*>(action.sa_handler));
    }
    std::filesystem::remove(path);
    if (std::string(c.what) == "fifo")
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    else if (std::string(c.what) == "device")
      std::filesystem::create_symlink("/dev/zero", path);
    else
      UserFolder::WritePresets(c.text);
    StderrCapture err;
    {
      Instance instance(in.width, in.height);
      instance.SetTones("sepia");
      EXPECT_EQ(instance.Tones(), "sepia");
      EXPECT_TRUE(
          SameFrame(instance.Update(in), EffectRender(in, ControlsOf(BuiltInPreset("sepia")))));
      instance.SetTones("moonlight");
      EXPECT_TRUE(
          SameFrame(instance.Update(in), EffectRender(in, ControlsOf(BuiltInPreset("moonlight")))));
    }
    EXPECT_EQ(err.Text(), "duskara: " + c.problem + "\n");
    for (std::size_t i = 0; i < std::size(signals); ++i) {
      struct sigaction action {};
      sigaction(signals[i], nullptr, &action);
      EXPECT_EQ(reinterpret_cast<void*>(action.sa_handler), before[i]) << strsignal(signals[i]);
    }
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace duskara::testing
