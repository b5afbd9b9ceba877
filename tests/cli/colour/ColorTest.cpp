// Colour management: a render with the colour options against the same
// steps done by oiiotool around a plain render, with a configuration the
// test writes (which OpenColorIO's own ociocheck accepts); premultiplied
// alpha; every form of render and the sheet alike; the space an output
// records; nothing changed without the options; and the bad inputs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <type_traits>

#include "cli/base/Errors.h"
#include "cli/colour/ColorConfigChecks.h"
#include "tests/cli/support/ColorConfig.h"
#include "tests/cli/support/Reference.h"

namespace duskara::testing {
namespace {

// The controls every render of a comparison takes, so that the effect does
// more than copy.
const std::vector<std::string> kControls{"--tones", "pentone", "--blend", "25"};

// A plate has 207 pixels. The width is not a multiple of 4, so the alpha cycle of WritePlate
// starts at another place in the next row instead of forming columns.
constexpr int kWidth = 23;
constexpr int kHeight = 9;

// A file that cannot be opened gives an empty string, not an error; Run relies on this when the
// child could not even create its output files.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes the first list by value and returns it extended, so calls can be nested to build a command
// line while the shared lists, such as kControls, stay as they are.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The helpers that use ASSERT return void, as GoogleTest requires, and a failed ASSERT leaves only
// the helper. Callers therefore wrap them in ASSERT_NO_FATAL_FAILURE; otherwise a test would go on
// to compare files that were not written.
class ColorTest : public ColorConfigTest {
 protected:
  // Runs a program found on the PATH in the working folder; what it prints
  // goes to hidden files there.
  Outcome Run(const std::vector<std::string>& args) const {
    const std::string out = Path(".run-stdout");
    const std::string err = Path(".run-stderr");
    // The pointers refer to the strings in `args`, which outlive the call to execvp. The cast is
    // needed because execvp takes pointers to non-const characters, and the list must end in a
    // null pointer.
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The child allocates nothing (another thread may hold the allocator's
    // lock at the fork).
    const std::string folder = Path("");
    Outcome run;
    const pid_t child = fork();
    if (child == 0) {
      // The output files are opened before chdir, so their paths mean the same as in the parent.
      // Descriptors 1 and 2 are replaced so that the program started by execvp inherits them.
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(folder.c_str()) != 0)
        _exit(127);
      // execvp returns only when it failed. _exit then ends the child without flushing the stdio
      // buffers it has copied from the parent and without running the test program's exit
      // handlers.
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (child < 0) {
      ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(errno);
      return run;
    }
    int status = 0;
    // A signal can interrupt the wait before the child has ended; the loop then waits again, so
    // that the child is reaped and its status read.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal gets 128 plus the signal's number, as in a shell: SIGKILL, which
    // is 9, gives 137. A crash can therefore not pass for exit code 0.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadText(out);
    run.err = ReadText(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    // 127 is also what the child returns when it could not set itself up or start the program, and
    // then nothing has been printed. A program that itself ends with 127 and a message keeps that
    // message.
    if (run.exitCode == 127 && run.err.empty())
      run.err = args[0] + " was not found or could not run (scripts/install-deps installs it)";
    return run;
  }

  // oiiotool with the test's configuration: INPUT STEPS... -o OUTPUT.
  void Oiiotool(const std::string& input, const std::vector<std::string>& steps,
                const std::string& output) const {
    // A typical call becomes "oiiotool --colorconfig config.ocio in.exr --colorconvert linear
    // srgb_encoded -o w.exr". oiiotool works through its arguments in order, so the configuration
    // has to come before the conversions. The names are relative and resolve because Run changes
    // to the test's folder.
    std::vector<std::string> args{"oiiotool", "--colorconfig", "config.ocio", input};
    args.insert(args.end(), steps.begin(), steps.end());
    args.insert(args.end(), {"-o", output});
    const Outcome run = Run(args);
    std::string command;
    for (const std::string& arg : args) command += " " + arg;
    ASSERT_EQ(run.exitCode, 0) << command << "\n" << run.err;
  }

  // Success alone is not enough: something printed to the error stream, such as a warning, also
  // fails the test.
  void Render(const std::vector<std::string>& args) const {
    const Outcome run = Duskara(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }

  // The same steps done with oiiotool around a plain render of the tool:
  // `before` into `name`.w, the render into `name`.r, `after` into `name`.
  void Around(const std::string& input, const std::vector<std::string>& before,
              const std::vector<std::string>& render, const std::vector<std::string>& after,
              const std::string& name) const {
    // `name` must contain a dot, or substr would throw. For "expected.exr" the files in between
    // are w.exr and r.exr; they have the extension of the result, so they are stored in the same
    // format, and the next call overwrites them.
    const std::string extension = name.substr(name.find_last_of('.'));
    const std::string working = "w" + extension;
    const std::string rendered = "r" + extension;
    ASSERT_NO_FATAL_FAILURE(Oiiotool(input, before, working));
    ASSERT_NO_FATAL_FAILURE(Render(Joined({"render", working, rendered}, render)));
    ASSERT_NO_FATAL_FAILURE(Oiiotool(rendered, after, name));
  }

  // T is the type of the values in memory and `type` the one stored in the file. They may differ:
  // float noise with TypeDesc::HALF gives a half file. `like` carries header attributes to write
  // along.
  template <typename T>
  void WriteNoise(const std::string& name, TypeDesc::BASETYPE type, int channels,
                  std::uint32_t seed, const OIIO::ImageSpec& like = {}) const {
    FileImage<T> image{kWidth, kHeight, channels, type, {}};
    const std::size_t count = static_cast<std::size_t>(kWidth * kHeight * channels);
    // The choice has to be made at compile time: for a given T the other branches would assign a
    // vector of another element type and not compile.
    if constexpr (std::is_same_v<T, std::uint8_t>)
      image.values = Noise8(count, seed);
    else if constexpr (std::is_same_v<T, std::uint16_t>)
      image.values = Noise16(count, seed);
    else
      image.values = NoiseF32(count, seed);
    WriteImage(name, image, like);
  }

  // A float RGBA plate whose alpha goes 0, 0.25, 0.5, 1 from pixel to pixel.
  void WritePlate(const std::string& name, std::uint32_t seed) const {
    FileImage<float> plate{kWidth, kHeight, 4, TypeDesc::FLOAT,
                           NoiseF32(static_cast<std::size_t>(kWidth * kHeight * 4), seed)};
    // Besides 0, the alphas are powers of two, so for ordinary values dividing by them and
    // multiplying again is exact, and a difference that remains comes from the conversions. One
    // pixel in four is fully transparent.
    constexpr float kAlphas[] = {0.0f, 0.25f, 0.5f, 1.0f};
    for (std::size_t i = 0; i < plate.values.size() / 4; ++i)
      plate.values[i * 4 + 3] = kAlphas[i % 4];
    WriteImage(name, plate);
  }
};

// The largest difference between two files' colour values, as float, and
// where.
struct Difference {
  double largest = 0;
  std::size_t at = 0;
};
// With four channels alpha is skipped, since the tests check it separately and more strictly. The
// loop stops at the shorter list, so a difference in size is reported without reading past the
// end.
Difference LargestInColour(const std::vector<float>& a, const std::vector<float>& b, int channels) {
  Difference d;
  EXPECT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (channels == 4 && i % 4 == 3) continue;
    // A NaN on one side only counts as an infinite difference. With NaN on both sides the
    // difference is NaN, which fails the comparison below, and the pair counts as equal.
    const double diff = std::isnan(a[i]) != std::isnan(b[i]) ? INFINITY : std::fabs(a[i] - b[i]);
    // The strict comparison keeps the first place where the largest difference occurs.
    if (diff > d.largest) d = {diff, i};
  }
  return d;
}

// Tells 0.0f from -0.0f and lets a NaN match an identical NaN, which == does not.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(ColorTest, AWorkingSpaceRendersAsOiiotoolsConversionsAroundAPlainRender) {
  struct Case {
    const char* name;
    const char* input;
    TypeDesc::BASETYPE type;
    int channels;
    std::vector<std::string> options;  // the tool's colour options
    std::vector<std::string> before;   // oiiotool's steps before a plain render
    std::vector<std::string> after;    // and after it
    double tolerance;                  // in the file's values as float
    const char* reported = nullptr;    // the space the input's header names
  };
  // One step of the stored integer when the file is read as float with full scale at 1: about
  // 0.000015 at 16 bits and 0.0039 at 8 bits.
  constexpr double kLevel16 = 1.0 / 65535;
  constexpr double kLevel8 = 1.0 / 255;
  // The reference's steps store 8- and 16-bit files in between, as the tool
  // renders them: they agree to the level (a level more would be a fault).
  const Case cases[] = {
      {"a linear OpenEXR rendered in an sRGB-encoded space",
       "in.exr",
       TypeDesc::FLOAT,
       4,
       {"--working-space", "srgb_encoded"},
       {"--colorconvert", "linear", "srgb_encoded"},
       {"--colorconvert", "srgb_encoded", "linear"},
       1e-5},
      {"spaces by alias, written in another space",
       "in.exr",
       TypeDesc::FLOAT,
       4,
       {"--working-space", "sRGB", "--output-space", "wide_linear"},
       {"--colorconvert", "linear", "srgb_encoded"},
       {"--colorconvert", "srgb_encoded", "wide_linear"},
       1e-5},
      {"a TIFF, which says no space, given one",
       "in.tif",
       TypeDesc::FLOAT,
       3,
       {"--input-space", "srgb_encoded", "--working-space", "lin"},
       {"--colorconvert", "srgb_encoded", "linear"},
       {"--colorconvert", "linear", "srgb_encoded"},
       1e-5},
      // Rendered by the 16-bit kernel after the float conversion.
      {"a 16-bit PNG, which says sRGB, rendered in linear",
       "in.png",
       TypeDesc::UINT16,
       3,
       {"--working-space", "linear"},
       {"--colorconvert", "sRGB", "linear"},
       {"--colorconvert", "linear", "sRGB"},
       1 * kLevel16},
      {"an 8-bit PNG rendered in linear",
       "in.png",
       TypeDesc::UINT8,
       3,
       {"--working-space", "linear"},
       {"--colorconvert", "sRGB", "linear"},
       {"--colorconvert", "linear", "sRGB"},
       1 * kLevel8},
      // Spaces named by a role, and aliases in another case than the
      // configuration's, typed or reported by the file.
      {"spaces by role",
       "in.tif",
       TypeDesc::FLOAT,
       3,
       {"--input-space", "default", "--working-space", "srgb_encoded", "--output-space",
        "scene_linear"},
       {"--colorconvert", "linear", "srgb_encoded"},
       {"--colorconvert", "srgb_encoded", "linear"},
       1e-5},
      {"an alias typed in another case",
       "in.tif",
       TypeDesc::FLOAT,
       3,
       {"--input-space", "LIN", "--working-space", "SRGB"},
       {"--colorconvert", "linear", "srgb_encoded"},
       {"--colorconvert", "srgb_encoded", "linear"},
       1e-5},
      {"an alias a PNG reports in another case",
       "in.png",
       TypeDesc::UINT8,
       3,
       {"--working-space", "srgb_encoded"},
       {"--colorconvert", "linear", "srgb_encoded"},
       {"--colorconvert", "srgb_encoded", "linear"},
       1 * kLevel8,
       "LIN"},
  };
  // The seed goes up with the case, from 1900 to 1907, so cases that reuse a file name still get
  // other pixels while a failing case can be repeated exactly.
  std::uint32_t seed = 1900;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OIIO::ImageSpec header;
    // The space is written into the file's header, so that the tool has to learn it from the file
    // and not from an option.
    if (c.reported) header.attribute("oiio:ColorSpace", c.reported);
    if (c.type == TypeDesc::UINT8)
      WriteNoise<std::uint8_t>(c.input, c.type, c.channels, seed++, header);
    else if (c.type == TypeDesc::UINT16)
      WriteNoise<std::uint16_t>(c.input, c.type, c.channels, seed++, header);
    else
      WriteNoise<float>(c.input, c.type, c.channels, seed++, header);
    // Makes sure that the file really reports the name when it is read back. If the format had
    // dropped or changed it, the case would be testing another input.
    if (c.reported) {
      ASSERT_EQ(ReadHeader(c.input).get_string_attribute("oiio:ColorSpace"), c.reported);
    }
    // Drops the leading "in", so the inputs must be called "in" plus an extension: "in.exr" gives
    // ".exr", and the outputs become out.exr and expected.exr.
    const std::string extension = std::string(c.input).substr(2);
    const std::string out = "out" + extension;
    const std::string expected = "expected" + extension;
    // The tool does in one run what Around spreads over three: convert, render with the same
    // controls, convert back.
    ASSERT_NO_FATAL_FAILURE(Render(Joined(
        Joined({"render", c.input, out, "--colorconfig", "config.ocio"}, c.options), kControls)));
    ASSERT_NO_FATAL_FAILURE(Around(c.input, c.before, kControls, c.after, expected));

    const auto got = ReadImage<float>(out, true);
    const auto want = ReadImage<float>(expected, true);
    EXPECT_EQ(got.type, ReadHeader(c.input).format);
    EXPECT_EQ(got.channels, c.channels);
    // The index is turned back into a pixel and a channel for the message. With four channels,
    // index 14 is pixel 3, channel 2, its blue.
    const Difference d = LargestInColour(got.values, want.values, c.channels);
    EXPECT_LE(d.largest, c.tolerance) << "pixel " << d.at / static_cast<std::size_t>(c.channels)
                                      << " channel " << d.at % static_cast<std::size_t>(c.channels);
    // The measured difference is printed for passing cases too, so a drift towards the tolerance
    // can be seen. For integer files it is scaled to levels: 1/255 is shown as 1 level of 255.
    if (c.type == TypeDesc::FLOAT)
      std::printf("[ measured ] %s: largest difference %.3g\n", c.name, d.largest);
    else
      std::printf("[ measured ] %s: largest difference %.3g levels of %d\n", c.name,
                  d.largest * (c.type == TypeDesc::UINT8 ? 255 : 65535),
                  c.type == TypeDesc::UINT8 ? 255 : 65535);
    // Alpha as read, bit for bit (oiiotool's conversions change some
    // values above 1 in their last bit).
    if (c.channels == 4) {
      // LargestInColour leaves alpha out, so it is checked here against the input itself and not
      // against oiiotool's result.
      const auto input = ReadImage<float>(c.input, true).values;
      for (std::size_t i = 3; i < got.values.size(); i += 4)
        ASSERT_TRUE(SameBits(got.values[i], input[i])) << "alpha of pixel " << i / 4;
    }
  }
}

TEST_F(ColorTest, UnpremultDividesAroundTheEffectAndKeepsAlphaAndTransparentColour) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> before;  // none: alpha and transparent colour only
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"unpremultiplied alone", {"--unpremult"}, {"--unpremult"}, {"--premult"}},
      {"a linear premultiplied plate in an sRGB working space",
       {"--unpremult", "--working-space", "srgb_encoded"},
       {"--unpremult", "--colorconvert", "linear", "srgb_encoded"},
       {"--colorconvert", "srgb_encoded", "linear", "--premult"}},
      // The 16-bit render holds alpha rounded; the file gets it as read.
      {"rendered at 16 bits, stored as float",
       {"--unpremult", "--working-space", "srgb_encoded", "--depth", "16", "--data-type", "float"},
       {},
       {}},
  };
  // All the cases share this plate. It is read back from the file, so that the comparison starts
  // from the values as they were stored.
  WritePlate("plate.exr", 1950);
  const auto plate = ReadImage<float>("plate.exr");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Render(Joined(
        Joined({"render", "plate.exr", "out.exr", "--colorconfig", "config.ocio"}, c.options),
        kControls)));
    const auto got = ReadImage<float>("out.exr");
    ASSERT_EQ(got.values.size(), plate.values.size());
    std::vector<float> expected;
    // A case without oiiotool steps has no reference image. `expected` then stays empty and
    // `largest` 0, and what is left to check is alpha and the colour of transparent pixels.
    if (!c.before.empty()) {
      ASSERT_NO_FATAL_FAILURE(Around("plate.exr", c.before, kControls, c.after, "expected.exr"));
      expected = ReadImage<float>("expected.exr").values;
      ASSERT_EQ(expected.size(), plate.values.size());
    }
    double largest = 0;
    for (std::size_t i = 0; i < plate.values.size(); ++i) {
      // i | 3 is the index of the alpha that belongs to value i: the values 8 to 11 all lead to
      // 11. It works because a pixel has four values and alpha is the last.
      const float alpha = plate.values[i | 3];
      // Alpha, and colour under an alpha of 0, must come back bit for bit. Dividing by 0 is
      // impossible and multiplying by it would erase the colour, so such pixels have to be carried
      // around both steps.
      if (i % 4 == 3 || alpha == 0.0f) {
        ASSERT_TRUE(SameBits(got.values[i], plate.values[i]))
            << "pixel " << i / 4 << " channel " << i % 4 << " is " << got.values[i] << ", was "
            << plate.values[i];
      } else if (!expected.empty()) {
        largest = std::max(largest, static_cast<double>(std::fabs(got.values[i] - expected[i])));
      }
    }
    EXPECT_LE(largest, 1e-5);
    if (!expected.empty())
      std::printf("[ measured ] %s: largest difference %.3g where alpha is above 0\n", c.name,
                  largest);
  }
}

TEST_F(ColorTest, EveryFormOfRenderAndTheSheetConvertAlike) {
  WritePlate("seq.0001.exr", 1960);
  WritePlate("seq.0002.exr", 1961);
  WriteNoise<std::uint8_t>("photo.png", TypeDesc::UINT8, 4, 1962);
  // One set of options for all forms of render, so that a difference between the outputs can come
  // only from the form.
  const std::vector<std::string> color =
      Joined({"--colorconfig", "config.ocio", "--working-space", "srgb_encoded"}, kControls);
  // The files rendered one at a time, one-seq.0001.exr and so on, are what the sequence and the
  // batch are compared with.
  for (const char* input : {"seq.0001.exr", "seq.0002.exr", "photo.png"})
    ASSERT_NO_FATAL_FAILURE(Render(Joined({"render", input, std::string("one-") + input}, color)));
  ASSERT_NO_FATAL_FAILURE(
      Render(Joined({"render", "seq.%04d.exr", "frame.%04d.exr", "--frames", "1-2"}, color)));
  // A batch of files in their own spaces: the OpenEXR converted, the PNG
  // already in the working space.
  ASSERT_NO_FATAL_FAILURE(Render(Joined(
      {"render", "seq.0001.exr", "seq.0002.exr", "photo.png", "--output-dir", "batch"}, color)));
  const std::pair<const char*, const char*> same[] = {{"frame.0001.exr", "one-seq.0001.exr"},
                                                      {"frame.0002.exr", "one-seq.0002.exr"},
                                                      {"batch/seq.0001.exr", "one-seq.0001.exr"},
                                                      {"batch/seq.0002.exr", "one-seq.0002.exr"},
                                                      {"batch/photo.png", "one-photo.png"}};
  for (const auto& [output, single] : same) {
    SCOPED_TRACE(output);
    const auto a = ReadImage<float>(output, true).values;
    const auto b = ReadImage<float>(single, true).values;
    // The sizes must be equal before memcmp, which reads as many bytes from both as `a` holds.
    // Comparing bytes lets no rounding difference through.
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
  }
  // The converted frame differs from a plain render's: the conversion ran.
  ASSERT_NO_FATAL_FAILURE(Render(Joined({"render", "seq.0001.exr", "plain.exr"}, kControls)));
  // Without this check the comparisons above would also pass if no form of render converted at
  // all.
  EXPECT_GT(LargestInColour(ReadImage<float>("plain.exr").values,
                            ReadImage<float>("one-seq.0001.exr").values, 4)
                .largest,
            0.01);

  // A sheet in the working space is the sheet of the input converted into
  // it by oiiotool.
  ASSERT_NO_FATAL_FAILURE(
      Render({"sheet", "seq.0001.exr", "sheet.png", "--colorconfig", "config.ocio",
              "--working-space", "srgb_encoded", "--output-space", "srgb_encoded"}));
  ASSERT_NO_FATAL_FAILURE(
      Oiiotool("seq.0001.exr", {"--colorconvert", "linear", "srgb_encoded"}, "converted.exr"));
  // Its values as stored: an OpenEXR's sheet is otherwise shown in sRGB.
  ASSERT_NO_FATAL_FAILURE(
      Render({"sheet", "converted.exr", "expected-sheet.png", "--output-space", "linear"}));
  const auto sheet = ReadImage<std::uint8_t>("sheet.png");
  EXPECT_EQ(sheet.values, ReadImage<std::uint8_t>("expected-sheet.png").values);
  // The header records the name the configuration gives the space, not a common name for it.
  EXPECT_EQ(ReadHeader("sheet.png").get_string_attribute("oiio:ColorSpace"), "srgb_encoded");
}

TEST_F(ColorTest, OutputsNameTheSpaceTheyAreInWhereTheirFormatCan) {
  // An sRGB TIFF with the attributes that say so, and a linear OpenEXR with
  // its primaries.
  OIIO::ImageSpec tiff;
  // Only the presence of the profile in the output is looked at below; its contents are not
  // compared.
  const std::uint8_t profile[16] = {0, 0, 0, 16, 't', 'e', 's', 't', 1, 2, 3, 4, 5, 6, 7, 8};
  tiff.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, 16), profile);
  tiff.attribute("Exif:ColorSpace", 1);
  WriteImage("srgb.tif",
             FileImage<std::uint8_t>{kWidth, kHeight, 3, TypeDesc::UINT8,
                                     Noise8(kWidth * kHeight * 3, 1970)},
             tiff);
  OIIO::ImageSpec exr;
  // Four pairs of x and y, in the order OpenEXR defines for this attribute: red, green, blue and
  // white.
  const float primaries[8] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f};
  exr.attribute("chromaticities", TypeDesc(TypeDesc::FLOAT, 8), primaries);
  WriteImage(
      "linear.exr",
      FileImage<float>{kWidth, kHeight, 3, TypeDesc::FLOAT, NoiseF32(kWidth * kHeight * 3, 1971)},
      exr);
  OIIO::ImageSpec dpx;
  dpx.attribute("oiio:ColorSpace", "Linear");
  WriteImage("linear.dpx",
             FileImage<std::uint16_t>{kWidth, kHeight, 3, TypeDesc::UINT16,
                                      Noise16(kWidth * kHeight * 3, 1973)},
             dpx);
  // The cases below start from what these files report, so it is checked first. If a header had
  // not kept its space, a later failure would point to the tool and not to the input.
  ASSERT_EQ(ReadHeader("srgb.tif").get_string_attribute("oiio:ColorSpace"), "sRGB");
  ASSERT_EQ(ReadHeader("linear.dpx").get_string_attribute("oiio:ColorSpace"), "Linear");
  WriteNoise<std::uint8_t>("srgb.png", TypeDesc::UINT8, 3, 1972);

  // The attributes that describe the input's colours. They are true of the output only while it
  // stays in the same space, so they have to go when it is written in another.
  const std::vector<const char*> tiffColor{"ICCProfile", "Exif:ColorSpace"};
  const std::vector<const char*> exrColor{"chromaticities"};
  // `kept` holds for all the names in `inputColor` at once. Where that list is empty nothing looks
  // at `kept`, and the case checks the reported space alone.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* output;
    const char* reported;                 // the space OpenImageIO reports of the output
    std::vector<const char*> inputColor;  // the input's colour attributes
    bool kept;                            // are still there
  };
  const Case cases[] = {
      {"a PNG names any space",
       {"render", "srgb.png", "a.png", "--output-space", "linear"},
       "a.png",
       "linear",
       {},
       false},
      {"in the input's space, as it reported it",
       {"render", "srgb.png", "b.png", "--working-space", "linear"},
       "b.png",
       "sRGB",
       {},
       true},
      {"a TIFF says sRGB",
       {"render", "srgb.tif", "c.tif", "--working-space", "linear"},
       "c.tif",
       "sRGB",
       tiffColor,
       true},
      {"and nothing of another space",
       {"render", "srgb.tif", "d.tif", "--output-space", "lin"},
       "d.tif",
       "",
       tiffColor,
       false},
      {"a DPX says linear",
       {"render", "srgb.tif", "e.dpx", "--output-space", "linear"},
       "e.dpx",
       "Linear",
       {},
       false},
      {"a linear DPX in another space no longer says so",
       {"render", "linear.dpx", "f.dpx", "--output-space", "sRGB"},
       "f.dpx",
       "",
       {},
       false},
      {"a linear DPX in its own space still does",
       {"render", "linear.dpx", "g.dpx", "--working-space", "sRGB"},
       "g.dpx",
       "Linear",
       {},
       true},
      {"an OpenEXR is linear whatever it holds",
       {"render", "linear.exr", "h.exr", "--output-space", "srgb_encoded"},
       "h.exr",
       "Linear",
       exrColor,
       false},
      {"an OpenEXR in its own space keeps its primaries",
       {"render", "linear.exr", "i.exr", "--working-space", "srgb_encoded"},
       "i.exr",
       "Linear",
       exrColor,
       true},
  };
  // The outputs have names of their own, a.png to i.exr, so a case cannot pass by reading the file
  // an earlier one has left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Render(Joined(c.args, {"--colorconfig", "config.ocio"})));
    const OIIO::ImageSpec header = ReadHeader(c.output);
    EXPECT_EQ(header.get_string_attribute("oiio:ColorSpace"), c.reported);
    for (const char* name : c.inputColor)
      EXPECT_EQ(header.find_attribute(name) != nullptr, c.kept) << name;
  }
}

TEST_F(ColorTest, WithoutTheOptionsNothingChanges) {
  WriteNoise<std::uint8_t>("in.png", TypeDesc::UINT8, 4, 1980);
  WriteNoise<std::uint16_t>("in.tif", TypeDesc::UINT16, 4, 1981);
  WriteNoise<float>("in.exr", TypeDesc::HALF, 4, 1982);
  // The list opened here is not closed, so this file cannot be parsed. A run that needs no colour
  // conversion must succeed even with OCIO pointing to it.
  WriteText("broken.ocio", "ocio_profile_version: 2\ncolorspaces: [\n");
  struct Case {
    const char* name;
    const char* input;
    // `depth` goes to both renders and `options` only to the one under test, so the colour options
    // are the single difference between the two.
    std::vector<std::string> options;  // beside the depth and type of both renders
    std::vector<std::string> depth;
    // Decides what alpha is compared with: the input's when the colour steps run, the plain
    // render's when they do not.
    bool managed;                // through the colour steps, which keep alpha as read
    const char* ocio = nullptr;  // the environment's configuration
    // OpenColorIO's text, cut: where depends on the length of the test's
    // folder, which the text names.
    bool cut = false;
  };
  const Case cases[] = {
      {"the environment's configuration alone", "in.png", {}, {}, false, "config.ocio"},
      {"a broken configuration in the environment, unused", "in.exr", {}, {}, false, "broken.ocio"},
      {"a configuration alone", "in.tif", {"--colorconfig", "config.ocio"}, {}, false},
      // Through the float steps, unconverted: each depth renders the same.
      {"8-bit in its own space",
       "in.png",
       {"--colorconfig", "config.ocio", "--input-space", "sRGB"},
       {},
       true},
      {"16-bit in its own space", "in.tif", {"--input-space", "linear"}, {}, true},
      {"16-bit at 8 bits in its own space",
       "in.tif",
       {"--input-space", "linear"},
       {"--depth", "8"},
       true},
      {"half in its own space", "in.exr", {"--input-space", "linear"}, {}, true},
      {"half at 16 bits in its own space",
       "in.exr",
       {"--input-space", "linear"},
       {"--depth", "16", "--data-type", "half"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string extension = std::string(c.input).substr(2);
    const std::string plain = "plain" + extension;
    const std::string out = "out" + extension;
    // The plain render runs before OCIO is set, so the environment's configuration cannot
    // influence what it is compared with.
    ASSERT_NO_FATAL_FAILURE(Render(Joined(Joined({"render", c.input, plain}, c.depth), kControls)));
    if (c.ocio) setenv("OCIO", c.ocio, 1);
    const Outcome run =
        Duskara(Joined(Joined(Joined({"render", c.input, out}, c.options), c.depth), kControls));
    // The variable is removed before the checks, because a failing ASSERT leaves the test at once
    // and would otherwise carry it into the tests that follow in this process.
    unsetenv("OCIO");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(ReadHeader(out).format, ReadHeader(plain).format);
    const auto got = ReadImage<float>(out, true).values;
    const auto want = ReadImage<float>(plain, true).values;
    // Alpha as read, stored in the output's type.
    const auto input = StoredAs(ReadImage<float>(c.input, true).values, ReadHeader(out).format);
    ASSERT_EQ(got.size(), want.size());
    // A plain render writes alpha as its depth holds it.
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_TRUE(SameBits(got[i], i % 4 == 3 && c.managed ? input[i] : want[i]))
          << "pixel " << i / 4 << " channel " << i % 4 << " is " << got[i];
  }
}

TEST_F(ColorTest, OciocheckAcceptsTheTestsConfiguration) {
  // Both the exit code and the word in the output are checked. If ociocheck is not installed, Run
  // gives 127 and a text that says so.
  const Outcome run = Run({"ociocheck", "--iconfig", "config.ocio"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("passed"), std::string::npos) << run.out;
}

// A sheet is a picture for a person: an input known to be linear is shown
// display-encoded in sRGB with no option, as --output-space sRGB shows it,
// and the summary says so; --output-space still decides.
TEST_F(ColorTest, ASheetOfALinearInputIsShownInSrgb) {
  WriteNoise<float>("plate.exr", TypeDesc::HALF, 4, 2001);
  WriteNoise<float>("scan.tif", TypeDesc::FLOAT, 3, 2002);  // reports no space
  WriteNoise<std::uint8_t>("photo.png", TypeDesc::UINT8, 3, 2003);
  // The end of the summary line when nothing is added. The check uses ends_with, so for cases that
  // are not shown in sRGB it also proves that no remark follows.
  const std::string modes = "Input, Duotone, Tritone, Pentone, Solid";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> same;  // the options of the sheet it equals
    bool shown;                     // the summary says it is shown in sRGB
  };
  const Case cases[] = {
      {"an OpenEXR plate", {"plate.exr"}, {"plate.exr", "--output-space", "sRGB"}, true},
      {"a float TIFF that names no space",
       {"scan.tif"},
       {"scan.tif", "--input-space", "linear", "--output-space", "sRGB"},
       true},
      {"an input named linear",
       {"photo.png", "--input-space", "linear"},
       {"photo.png", "--input-space", "linear", "--output-space", "sRGB"},
       true},
      {"a plate with a configuration",
       {"plate.exr", "--colorconfig", "config.ocio"},
       {"plate.exr", "--colorconfig", "config.ocio", "--output-space", "sRGB"},
       true},
      {"--output-space decides", {"plate.exr", "--output-space", "linear"}, {}, false},
      {"an sRGB image", {"photo.png"}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The input goes in before the output and the options after it: {"plate.exr", "--colorconfig",
    // "config.ocio"} becomes "sheet plate.exr a.png --colorconfig config.ocio". The first entry of
    // `args` must therefore be the input.
    std::vector<std::string> args{"sheet", "a.png"};
    args.insert(args.begin() + 1, c.args.front());
    args.insert(args.end(), c.args.begin() + 1, c.args.end());
    const Outcome run = Duskara(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(
        run.out.ends_with(modes + (c.shown ? ", shown in sRGB as the input is linear\n" : "\n")))
        << run.out;
    // The last two cases have no counterpart; for them the summary is all that is checked.
    if (c.same.empty()) continue;
    std::vector<std::string> same{"sheet", c.same.front(), "b.png"};
    same.insert(same.end(), c.same.begin() + 1, c.same.end());
    ASSERT_EQ(Duskara(same).exitCode, 0);
    // Whole files are compared, so the headers must match as well as the pixels: the space chosen
    // by default is recorded like one that was asked for.
    EXPECT_EQ(FileBytes(Path("a.png")), FileBytes(Path("b.png")));
  }
}

// duskara colorspaces lists what the other commands find: every space with
// its family, aliases and the roles that name it, of --colorconfig's file,
// else $OCIO's, else the built-in spaces.
TEST_F(ColorTest, ColorSpacesListsTheConfigurationsSpaces) {
  // This configuration has a single space, "a", so a listing shows at once which of the two
  // configurations was read when both are given.
  WriteText("other.ocio",
            "ocio_profile_version: 2\nroles:\n  default: a\ncolorspaces:\n"
            "  - !<ColorSpace>\n    name: a\n    family: Tests\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* ocio = nullptr;
    int exitCode = 0;
  };
  const Case cases[] = {
      {"a configuration", {"colorspaces", "--colorconfig", "config.ocio"}},
      {"the environment's", {"colorspaces"}, "other.ocio"},
      {"the option before the environment's",
       {"colorspaces", "--colorconfig", "config.ocio"},
       "other.ocio"},
      {"the built-in spaces", {"colorspaces"}},
      {"a configuration that is missing",
       {"colorspaces", "--colorconfig", "missing.ocio"},
       nullptr,
       2},
  };
  Golden golden("colorspaces.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // OCIO is set for this one run and removed right after it, so the next case starts without it.
    if (c.ocio) setenv("OCIO", c.ocio, 1);
    const Outcome run = Duskara(c.args);
    unsetenv("OCIO");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    std::string transcript = Transcript(c.args, run);
    // Put in after the first two characters of the transcript, so that the variable stands before
    // the command as one would type it in a shell.
    if (c.ocio) transcript.insert(2, std::string("OCIO=") + c.ocio + " ");
    golden.Expect(c.name, transcript);
  }
}

// A studio's configuration holds hundreds of spaces: an unknown name gets
// one line naming at most five near ones, not the whole list.
TEST_F(ColorTest, AnUnknownSpaceOfALargeConfigurationNamesAFewNearOnes) {
  // The default role has to be there: OpenColorIO refuses a version 2 configuration without it,
  // and the run would end in another error.
  std::string config = "ocio_profile_version: 2\nroles:\n  default: space000\ncolorspaces:\n";
  // The names run from space000 to space312. Adding one digit to "space31" gives seven of them:
  // 031, 131, 231, 301, 310, 311 and 312. The expected message names the first five, so this shows
  // the limit at work.
  for (int i = 0; i < 313; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "space%03d", i);
    config += std::string("  - !<ColorSpace>\n    name: ") + name + "\n";
  }
  WriteText("large.ocio", config);
  WriteNoise<float>("plate.exr", TypeDesc::HALF, 4, 1994);
  const Outcome run = Duskara({"render", "plate.exr", "out.exr", "--colorconfig", "large.ocio",
                               "--working-space", "space31"});
  EXPECT_EQ(run.exitCode, 2);
  ExpectOneErrorLine(run);
  EXPECT_EQ(run.err,
            "duskara: error: --working-space: \"space31\" is not a colour space of the "
            "configuration large.ocio; did you mean space031, space131, space231, space301 or "
            "space310? (duskara colorspaces --colorconfig large.ocio lists them)\n");
}

TEST_F(ColorTest, EachBadInputGivesItsMessageAndExitCodeAndLeavesNoFile) {
  WriteNoise<float>("plate.exr", TypeDesc::HALF, 4, 1990);
  WriteNoise<float>("seq.0001.exr", TypeDesc::HALF, 4, 1991);
  WriteNoise<float>("seq.0002.exr", TypeDesc::HALF, 4, 1992);
  WriteNoise<std::uint16_t>("scan.tif", TypeDesc::UINT16, 3, 1993);
  // Three small configurations for three different refusals: one that is not valid YAML, one
  // without the default role, and one that is valid but has no space called linear, which is what
  // the OpenEXR files report.
  WriteText("unparsable.ocio", "ocio_profile_version: 2\ncolorspaces: [\n");
  WriteText("no-default.ocio",
            "ocio_profile_version: 2\nroles:\n  scene_linear: a\ncolorspaces:\n"
            "  - !<ColorSpace>\n    name: a\n");
  WriteText("no-linear.ocio",
            "ocio_profile_version: 2\nroles:\n  default: acescg\ncolorspaces:\n"
            "  - !<ColorSpace>\n    name: acescg\n");
  std::filesystem::create_directory(Path("folder"));
  // Configurations no one would write, or that broke: loops OpenColorIO
  // would follow until its stack ran out, LUTs it would quote or read for
  // minutes, files that are no files.
  const std::string spaces = kColorConfig;
  // The configuration is cut just before its colour spaces so that a list of looks can be put in
  // between. The text must contain "colorspaces:", or the substr on the next line would throw.
  const std::string looks = spaces.substr(0, spaces.find("colorspaces:"));
  const std::string rest = spaces.substr(spaces.find("colorspaces:"));
  const auto look = [](const std::string& name, const std::string& transform) {
    return "  - !<Look>\n    name: " + name +
           "\n    process_space: linear\n    transform: " + transform + "\n";
  };
  // Makes one more entry for the end of the colour space list. It begins with a line break, so it
  // can follow text with or without one at its end; the indentation is part of the YAML.
  const auto space = [](const std::string& name, const std::string& transform) {
    return "\n  - !<ColorSpace>\n    name: " + name +
           "\n    encoding: scene-linear\n    from_scene_reference: " + transform + "\n";
  };
  // The shortest loop: the look "spin" applies itself. The space "looked" leads into it, and the
  // case asks for that space.
  WriteText("self-look.ocio",
            looks + "looks:\n" +
                look("spin", "!<LookTransform> {src: linear, dst: linear, looks: spin}") + "\n" +
                rest + space("looked", "!<LookTransform> {src: linear, dst: linear, looks: spin}"));
  // Here the loop takes two steps and is harder to see: "a" applies "+b" from inside a group, and
  // "b" applies "-a". Finding it means looking into a group's children and reading past the sign
  // before a name.
  WriteText("looks-loop.ocio",
            looks + "looks:\n" +
                look("a",
                     "!<GroupTransform> {children: [!<LookTransform> {src: linear, dst: "
                     "linear, looks: \"+b\"}]}") +
                look("b", "!<LookTransform> {src: linear, dst: linear, looks: \"-a\"}") + "\n" +
                rest + space("looked", "!<LookTransform> {src: linear, dst: linear, looks: a}"));
  // "there" is defined by a conversion to "back", and "back" by one to "there". The case asks only
  // for linear and must still be refused, so a loop counts even where the conversion does not use
  // it.
  WriteText("space-loop.ocio",
            spaces + space("there", "!<ColorSpaceTransform> {src: linear, dst: back}") +
                space("back", "!<ColorSpaceTransform> {src: linear, dst: there}"));
  WriteText("binary-lut.ocio", spaces + space("lut", "!<FileTransform> {src: binary.cube}"));
  {
    // Eight rounds of the byte values 1 to 255, 2040 bytes in all. Line breaks and control
    // characters are among them, yet the error must still be a single line. Zero is left out, so
    // the text does not end early where it is handled as a C string.
    std::string bytes;
    for (int round = 0; round < 8; ++round)
      for (int byte = 1; byte < 256; ++byte) bytes += static_cast<char>(byte);
    WriteText("binary.cube", bytes);
  }
  WriteText("large-lut.ocio", spaces + space("lut", "!<FileTransform> {src: large.cube}"));
  WriteText("large.cube", "LUT_3D_SIZE 2\n");
  // One byte over the limit is the smallest size that must be refused. Resizing fills the file
  // with zeros, so the test need not write the bytes itself. The beginning is still proper LUT
  // text.
  std::filesystem::resize_file(Path("large.cube"), cli::kMaxLutFileBytes + 1);
  WriteText("large.ocio", spaces);
  // The start of this file is the working configuration, so a check of its first lines would find
  // nothing to object to.
  std::filesystem::resize_file(Path("large.ocio"), cli::kMaxColorConfigBytes + 1);
  // Opening a FIFO for reading waits until someone writes to it, and here no one does. A tool that
  // simply opened the file would hang instead of reporting an error.
  ASSERT_EQ(mkfifo(Path("fifo.ocio").c_str(), 0600), 0);
  // Reading /dev/zero does not come to an end. The link adds that the kind of file has to be
  // judged by what the name leads to, not by the link itself.
  std::filesystem::create_symlink("/dev/zero", Path("zero.ocio"));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* ocio = nullptr;  // the environment's configuration
    // OpenColorIO's text, cut: where depends on the length of the test's
    // folder, which the text names.
    bool cut = false;
  };
  const Case cases[] = {
      {"unknown working space",
       {"render", "plate.exr", "out.exr", "--colorconfig", "config.ocio", "--working-space",
        "acescg"}},
      {"unknown input space",
       {"render", "plate.exr", "out.exr", "--colorconfig", "config.ocio", "--input-space", "log"}},
      {"unknown output space",
       {"render", "plate.exr", "out.exr", "--colorconfig", "config.ocio", "--output-space",
        "Rec709"}},
      {"unknown space of the built-in configuration",
       {"render", "plate.exr", "out.exr", "--working-space", "srgb_encoded"}},
      {"a slip of a space's name",
       {"render", "plate.exr", "out.exr", "--colorconfig", "config.ocio", "--working-space",
        "srgb_encdoed"}},
      {"a slip of an alias, in another case",
       {"render", "plate.exr", "out.exr", "--colorconfig", "config.ocio", "--input-space", "LNI"}},
      {"a slip of a role",
       {"render", "plate.exr", "out.exr", "--colorconfig", "config.ocio", "--working-space",
        "scene_lineer"}},
      {"a space name that is empty", {"render", "plate.exr", "out.exr", "--working-space", ""}},
      {"configuration missing",
       {"render", "plate.exr", "out.exr", "--colorconfig", "missing.ocio", "--working-space",
        "sRGB"}},
      {"configuration that is a folder",
       {"render", "plate.exr", "out.exr", "--colorconfig", "folder", "--working-space", "sRGB"}},
      {"configuration that cannot be parsed",
       {"render", "plate.exr", "out.exr", "--colorconfig", "unparsable.ocio", "--working-space",
        "sRGB"}},
      {"configuration OpenColorIO refuses",
       {"render", "plate.exr", "out.exr", "--colorconfig", "no-default.ocio"}},
      {"the environment's configuration cannot be parsed",
       {"render", "plate.exr", "out.exr", "--working-space", "sRGB"},
       "unparsable.ocio"},
      {"a working space for a file that says no space",
       {"render", "scan.tif", "out.tif", "--colorconfig", "config.ocio", "--working-space",
        "linear"}},
      {"an output space for a file that says no space",
       {"render", "scan.tif", "out.tif", "--colorconfig", "config.ocio", "--output-space",
        "linear"}},
      {"a file's space the configuration does not have",
       {"render", "plate.exr", "out.exr", "--colorconfig", "no-linear.ocio", "--working-space",
        "acescg"}},
      {"spaces the built-in configuration cannot convert between",
       {"render", "plate.exr", "out.exr", "--working-space", "default"}},
      {"a sequence whose frames' space the configuration does not have",
       {"render", "seq.%04d.exr", "out.%04d.exr", "--frames", "1-2", "--colorconfig",
        "no-linear.ocio", "--working-space", "acescg"}},
      {"a batch with one file that says no space stops before anything is rendered",
       {"render", "plate.exr", "scan.tif", "--output-dir", "out", "--colorconfig", "config.ocio",
        "--working-space", "srgb_encoded"}},
      {"a sheet in an unknown space",
       {"sheet", "plate.exr", "sheet.png", "--colorconfig", "config.ocio", "--working-space",
        "bogus"}},
      {"a sheet of a file that says no space",
       {"sheet", "scan.tif", "sheet.png", "--colorconfig", "config.ocio", "--working-space",
        "linear"}},
      {"a look that refers to itself",
       {"render", "plate.exr", "out.exr", "--colorconfig", "self-look.ocio", "--working-space",
        "looked"}},
      {"looks that refer to each other",
       {"render", "plate.exr", "out.exr", "--colorconfig", "looks-loop.ocio", "--working-space",
        "linear"}},
      {"colour spaces that refer to each other",
       {"render", "plate.exr", "out.exr", "--colorconfig", "space-loop.ocio", "--working-space",
        "linear"}},
      {"a LUT of binary bytes",
       {"render", "plate.exr", "out.exr", "--colorconfig", "binary-lut.ocio", "--working-space",
        "lut"},
       nullptr,
       true},
      {"a LUT too large to be one",
       {"render", "plate.exr", "out.exr", "--colorconfig", "large-lut.ocio", "--working-space",
        "linear"}},
      {"a configuration too large to be one",
       {"render", "plate.exr", "out.exr", "--colorconfig", "large.ocio", "--working-space",
        "linear"}},
      {"a configuration that is a FIFO",
       {"render", "plate.exr", "out.exr", "--colorconfig", "fifo.ocio", "--working-space",
        "linear"}},
      {"a configuration that is a device",
       {"render", "plate.exr", "out.exr", "--colorconfig", "zero.ocio", "--working-space",
        "linear"}},
      {"the environment's configuration is a FIFO",
       {"render", "plate.exr", "out.exr", "--working-space", "linear"},
       "fifo.ocio"},
  };
  Golden golden("color.txt");
  // Taken when all the inputs exist and before the first run, so whatever a failing run leaves
  // behind, such as an output or a temporary file, shows up as a difference below.
  const auto before = Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ocio) setenv("OCIO", c.ocio, 1);
    const Outcome run = Duskara(c.args);
    unsetenv("OCIO");
    EXPECT_EQ(run.exitCode, 2);
    ExpectOneErrorLine(run);
    std::string transcript = Transcript(c.args, run);
    // OpenColorIO names a LUT by its whole path, which is the test's own.
    const std::string work = Path("");
    // Removes the folder's path wherever it occurs, since it changes from run to run and would not
    // match a stored transcript. A pass shortens the text by one occurrence, so the loop ends;
    // `work` must not be empty, as an empty string is always found.
    for (std::size_t at; (at = transcript.find(work)) != std::string::npos;)
      transcript.erase(at, work.size());
    if (c.ocio) transcript.insert(2, std::string("OCIO=") + c.ocio + " ");
    if (c.cut) {
      // Only the LUT of binary bytes takes this branch. Its message is cut at a place that varies
      // with the folder's length, so the fixed beginning, the size and the ending are checked
      // instead of the whole text.
      const std::string start =
          "duskara: error: cannot convert colour from Linear to lut with the "
          "configuration binary-lut.ocio: The specified transform file ";
      EXPECT_EQ(run.err.substr(0, start.size()), start);
      // The limit is for the reason quoted from OpenColorIO; the 100 bytes more leave room for the
      // tool's own words around it.
      EXPECT_LE(run.err.size(),
                std::string("duskara: error: ").size() + cli::kMaxReasonBytes + 100);
      EXPECT_TRUE(run.err.ends_with("...\n")) << run.err;
    } else {
      golden.Expect(c.name, transcript);
    }
    // Checked after each case, so a leftover is reported under the case that caused it.
    EXPECT_EQ(Entries(), before);
  }
}

}  // namespace
}  // namespace duskara::testing
