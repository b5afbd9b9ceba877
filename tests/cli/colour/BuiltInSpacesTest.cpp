// The spaces the tool has without a configuration against OpenImageIO's
// own (the ones it falls back on without OpenColorIO's configuration),
// bit for bit: each curve over a table of values and a sweep of float bit
// patterns, and the tool's colour steps at every render depth against the
// same steps done with OpenImageIO's processors and conversions.
#include <OpenImageIO/color.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <gtest/gtest.h>
#include <strings.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cli/colour/BuiltInSpaces.h"
#include "cli/colour/ColorManagement.h"
#include "cli/files/Depth.h"

namespace duskara::testing {
namespace {

using cli::BuiltInCurve;
using cli::Depth;
using hostsim::Image;

// Values where the curves change formula, where their arithmetic clamps,
// and what files hold that no curve expects: negatives, values above 1,
// denormals, the largest floats, the infinities and NaN of either sign.
std::vector<float> TableOfValues() {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Both signs of zero, infinity and NaN are here because results are compared bit by bit, so a
  // curve that loses a sign shows up. These 27 values and the 12 added below make a table of 39.
  std::vector<float> values{0.0f,
                            -0.0f,
                            1.0f,
                            -1.0f,
                            0.5f,
                            0.2f,
                            0.999f,
                            1.5f,
                            2.0f,
                            4.0f,
                            100.0f,
                            65504.0f,
                            3e38f,
                            -3e38f,
                            -0.5f,
                            -4.0f,
                            1e-40f,
                            -1e-40f,
                            1e-3f,
                            1e-30f,
                            kInf,
                            -kInf,
                            std::nanf(""),
                            -std::nanf(""),
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::denorm_min()};
  // The four edges are where the sRGB and Rec709 formulas switch from a straight line to a power,
  // on the linear or on the encoded side. Taking the next float below and above as well tells
  // "less than" from "less than or equal" in a curve's comparison.
  for (const float edge : {0.0031308f, 0.04045f, 0.018f, 0.081f}) {
    values.push_back(edge);
    values.push_back(std::nextafter(edge, 0.0f));
    values.push_back(std::nextafter(edge, 1.0f));
  }
  return values;
}

// Every 65521st float bit pattern, which reaches every exponent and NaNs
// with payloads.
std::vector<float> SweepOfBitPatterns() {
  std::vector<float> values;
  // The counter has 64 bits because a 32-bit one would wrap before it reached 2^32 and the loop
  // would not end. It gives 65552 values, the last from pattern 2^32 - 225. The step is odd, so
  // the low mantissa bits vary too, and each exponent of either sign is met about 128 times.
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 65521)
    values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  return values;
}

// Compares representations, not numbers: 0.0f and -0.0f differ here, and a NaN equals itself when
// its payload and sign are the same. With == the first would pass and the second fail.
bool SameBits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// A float ARGB image of `values` in its colour channels, row after row,
// with alphas that unpremultiplying divides by and others it leaves.
Image PlateOf(const std::vector<float>& values, int width) {
  // Both divisions round up so that no value is dropped. For 65591 values this gives 21864 pixels,
  // and at a width of 61 that takes 359 rows.
  const int pixels = static_cast<int>((values.size() + 2) / 3);
  Image image(kPixelFormatArgbF32, width, (pixels + width - 1) / width);
  constexpr float kAlphas[] = {1.0f, 0.5f, 0.3f, 0.0f, 0.7f, 2.0f, 0.01f};
  std::size_t next = 0;
  for (std::int32_t y = 0; y < image.height(); ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      PixelF32& p = image.Row<PixelF32>(y)[x];
      // Takes the next value in order, so consecutive values go to red, green and blue of one
      // pixel, then to the next pixel. Once the values run out, 0.25 fills the rest of the last
      // rows; readers of the plate must stop at values.size() themselves.
      const auto value = [&] { return next < values.size() ? values[next++] : 0.25f; };
      p.alpha = kAlphas[(static_cast<std::size_t>(y) * 7 + static_cast<std::size_t>(x)) % 7];
      p.red = value();
      p.green = value();
      p.blue = value();
    }
  return image;
}

// OpenImageIO's processor between two built-in spaces, as the tool applied
// one: the three colour channels of float ARGB pixels.
struct Reference {
  OIIO::ColorConfig config{""};
  // The check is EXPECT because ASSERT cannot be used in a function that returns a value. The
  // config's pending error text is fetched and dropped so that it does not stay behind for a later
  // call.
  OIIO::ColorProcessorHandle Processor(const char* from, const char* to) {
    OIIO::ColorProcessorHandle processor = config.createColorProcessor(from, to);
    EXPECT_TRUE(processor) << from << " to " << to;
    config.geterror();
    return processor;
  }
};

// Converts in place. The pointer starts at the first pixel's red and the strides step over whole
// pixels, so three channels are converted and alpha is left alone. This relies on red, green and
// blue lying next to each other in PixelF32. The processor must not be null.
void Apply(const OIIO::ColorProcessorHandle& processor, Image& image) {
  processor->apply(&image.Row<PixelF32>(0)->red, image.width(), image.height(), 3, sizeof(float),
                   sizeof(PixelF32), image.buffer().rowBytes);
}

// The first pixel and channel where two images differ in a bit.
std::string FirstDifference(const Image& got, const Image& want) {
  // The layouts are compared first because the loops below walk both images by the size and format
  // of `got` alone.
  if (got.format() != want.format() || got.width() != want.width() || got.height() != want.height())
    return "the images differ in layout";
  const std::size_t rowBytes =
      static_cast<std::size_t>(got.width()) * hostsim::PixelBytes(got.format());
  for (std::int32_t y = 0; y < got.height(); ++y) {
    // Pixel8 serves only to get the row's address; the row is then compared as plain bytes
    // whatever the format. The length is width times pixel size, so padding at the end of a row is
    // not compared.
    const auto* a = reinterpret_cast<const unsigned char*>(got.Row<Pixel8>(y));
    const auto* b = reinterpret_cast<const unsigned char*>(want.Row<Pixel8>(y));
    for (std::size_t i = 0; i < rowBytes; ++i)
      if (a[i] != b[i]) {
        // The byte offset is turned back into a pixel and a byte within it. In a float image of
        // 16-byte pixels, offset 37 is pixel 2, byte 5, which lies in its red.
        const std::size_t pixel = i / hostsim::PixelBytes(got.format());
        return "row " + std::to_string(y) + " pixel " + std::to_string(pixel) + " byte " +
               std::to_string(i % hostsim::PixelBytes(got.format()));
      }
  }
  return "";
}

// Each curve is checked through both forms of ApplyCurve: the one that walks an image with
// strides, and the one that takes a single value. Both must agree with one reference image.
TEST(BuiltInSpacesTest, EachCurveIsOpenImageIOsToTheBit) {
  struct Case {
    const char* from;
    const char* to;
    BuiltInCurve curve;
  };
  const Case cases[] = {{"linear", "sRGB", BuiltInCurve::kLinearToSrgb},
                        {"sRGB", "linear", BuiltInCurve::kSrgbToLinear},
                        {"linear", "Rec709", BuiltInCurve::kLinearToRec709},
                        {"Rec709", "linear", BuiltInCurve::kRec709ToLinear}};
  std::vector<float> values = TableOfValues();
  const std::vector<float> sweep = SweepOfBitPatterns();
  values.insert(values.end(), sweep.begin(), sweep.end());
  Reference reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    EXPECT_EQ(cli::BuiltInCurveBetween(c.from, c.to), c.curve);
    Image want = PlateOf(values, 61);
    // The second plate has to be taken before the reference is applied, since Apply overwrites the
    // image it is given.
    Image got = want;
    Apply(reference.Processor(c.from, c.to), want);
    cli::ApplyCurve(c.curve, &got.Row<PixelF32>(0)->red, got.width(), got.height(),
                    sizeof(PixelF32), got.buffer().rowBytes);
    EXPECT_EQ(FirstDifference(got, want), "");
    // `index` retraces the order in which PlateOf laid the values out, so the float converted
    // alone is the one that sits at this pixel and channel. The checks against values.size() keep
    // the 0.25 filler out of the comparison.
    std::size_t index = 0;
    for (std::int32_t y = 0; y < want.height() && index < values.size(); ++y)
      for (std::int32_t x = 0; x < want.width() && index < values.size(); ++x) {
        const PixelF32& p = want.Row<PixelF32>(y)[x];
        // One value at a time, as the image's.
        for (const float expected : {p.red, p.green, p.blue}) {
          if (index == values.size()) break;
          const float value = values[index++];
          ASSERT_TRUE(SameBits(cli::ApplyCurve(c.curve, value), expected)) << "value " << value;
        }
      }
  }
}

TEST(BuiltInSpacesTest, OnlyOpenImageIOsPairsConvert) {
  for (const char* from : cli::kBuiltInSpaces)
    for (const char* to : cli::kBuiltInSpaces) {
      const std::string a = from;
      const std::string b = to;
      // The expected pairs are the four with linear on exactly one side. A space to itself has no
      // curve, and neither has sRGB to Rec709, which is why the next test goes through linear for
      // such a pair.
      const bool converts = (a == "linear" && (b == "sRGB" || b == "Rec709")) ||
                            (b == "linear" && (a == "sRGB" || a == "Rec709"));
      EXPECT_EQ(cli::BuiltInCurveBetween(a, b).has_value(), converts) << a << " to " << b;
    }
  // OpenImageIO lists the same names, in the same order.
  OIIO::ColorConfig config("");
  config.geterror();
  EXPECT_EQ(config.getColorSpaceNames(), std::vector<std::string>(std::begin(cli::kBuiltInSpaces),
                                                                  std::end(cli::kBuiltInSpaces)));
}

// What the tool did with OpenImageIO before: its processors, its
// unpremultiplying and its conversions between float and 8 or 16 bits.
OIIO::ImageBuf Argb(Image& image) {
  // Wraps the image's own memory instead of copying it, so unpremult and premult change the image
  // itself, which must outlive the returned buffer. Alpha comes first in these pixels, and without
  // alpha_channel = 0 OpenImageIO would not know which channel to divide or multiply by.
  OIIO::ImageSpec header(image.width(), image.height(), 4, OIIO::TypeDesc::FLOAT);
  header.channelnames = {"A", "R", "G", "B"};
  header.alpha_channel = 0;
  return OIIO::ImageBuf(header, image.buffer().data, sizeof(PixelF32), image.buffer().rowBytes);
}

// Quantizes a float image as the tool is expected to for a render at 8 or 16 bits. Depth::kFloat
// must not come here, as whatever is not k8 takes the 16-bit branch; the caller uses the float
// image itself in that case.
Image AtDepth(const Image& in, Depth depth) {
  Image out(cli::FormatOf(depth), in.width(), in.height());
  for (std::int32_t y = 0; y < in.height(); ++y) {
    if (depth == Depth::k8) {
      OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, in.Row<PixelF32>(y), OIIO::TypeDesc::UINT8,
                                 out.Row<Pixel8>(y), in.width() * 4);
    } else {
      auto* to = out.Row<Pixel16>(y);
      OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, in.Row<PixelF32>(y), OIIO::TypeDesc::UINT16,
                                 to, in.width() * 4);
      // OpenImageIO writes 16-bit values in the file's scale, and HostFromFile16 maps them to the
      // one the host's pixels use. The right side is built in full before it is assigned, so a
      // pixel can be rewritten in place.
      for (std::int32_t x = 0; x < in.width(); ++x)
        to[x] = {cli::HostFromFile16(to[x].alpha), cli::HostFromFile16(to[x].red),
                 cli::HostFromFile16(to[x].green), cli::HostFromFile16(to[x].blue)};
    }
  }
  return out;
}

// The way back from AtDepth. An 8-bit row converts directly; a 16-bit row is first mapped by
// FileFromHost16 into a scratch row, because the input is const and OpenImageIO expects the file's
// scale. The image must be in one of these two formats.
Image AsFloat(const Image& in) {
  Image out(kPixelFormatArgbF32, in.width(), in.height());
  std::vector<Pixel16> row(static_cast<std::size_t>(in.width()));
  for (std::int32_t y = 0; y < in.height(); ++y) {
    if (in.format() == kPixelFormatArgb8) {
      OIIO::convert_pixel_values(OIIO::TypeDesc::UINT8, in.Row<Pixel8>(y), OIIO::TypeDesc::FLOAT,
                                 out.Row<PixelF32>(y), in.width() * 4);
      continue;
    }
    for (std::int32_t x = 0; x < in.width(); ++x) {
      const Pixel16& p = in.Row<Pixel16>(y)[x];
      row[static_cast<std::size_t>(x)] = {cli::FileFromHost16(p.alpha), cli::FileFromHost16(p.red),
                                          cli::FileFromHost16(p.green),
                                          cli::FileFromHost16(p.blue)};
    }
    OIIO::convert_pixel_values(OIIO::TypeDesc::UINT16, row.data(), OIIO::TypeDesc::FLOAT,
                               out.Row<PixelF32>(y), in.width() * 4);
  }
  return out;
}

TEST(BuiltInSpacesTest, TheColourStepsAtEveryDepthAreOpenImageIOs) {
  struct Case {
    const char* name;
    const char* input;
    const char* working;
    const char* output;
    bool unpremult;
  };
  const Case cases[] = {
      {"linear rendered in sRGB", "linear", "sRGB", nullptr, false},
      {"linear rendered in Rec709, unpremultiplied", "linear", "REC709", nullptr, true},
      {"sRGB rendered in linear, written in Rec709", "sRGB", "linear", "Rec709", false},
      {"Rec709 rendered in sRGB, unpremultiplied", "Rec709", "srgb", nullptr, true},
      {"linear written in sRGB", "Linear", nullptr, "sRGB", false},
  };
  // The built-in spaces are the ones of a run that names no configuration.
  const char* ocio = std::getenv("OCIO");
  // The value is copied into a string because the pointer from getenv may no longer hold once the
  // variable is removed. The last line of the test puts it back.
  const std::optional<std::string> savedOcio =
      ocio ? std::optional<std::string>(ocio) : std::nullopt;
  unsetenv("OCIO");
  std::vector<float> values = TableOfValues();
  // Equal steps of the bit pattern crowd the samples towards zero, where the curves bend most. The
  // last pattern is 4095 * 0x3FC00 = 0x3FBC0400, about 1.47 as a float, so values a little above 1
  // are covered too.
  for (std::uint32_t bits = 0; bits < 4096; ++bits)  // 0 to about 2.4
    values.push_back(std::bit_cast<float>(bits * 0x3FC00u));
  Reference reference;
  for (const Case& c : cases) {
    cli::ColorOptions options;
    options.inputSpace = c.input;
    if (c.working) options.workingSpace = c.working;
    if (c.output) options.outputSpace = c.output;
    options.unpremult = c.unpremult;
    const cli::ColorManagement management(options);
    const cli::ColorConversion* conversion = management.For({}, "", "");
    ASSERT_NE(conversion, nullptr);
    // The spaces as OpenImageIO spells them, and the steps the tool took
    // through linear.
    const auto canonical = [](const char* name) -> std::string {
      // The cases spell some names in another case, such as "REC709" and "srgb". The steps below
      // compare names exactly, so the spelling has to be settled first; an unknown name comes back
      // as it was typed.
      for (const char* space : cli::kBuiltInSpaces)
        if (strcasecmp(space, name) == 0) return space;
      return name;
    };
    const std::string input = canonical(c.input);
    const std::string working = c.working ? canonical(c.working) : input;
    const std::string output = c.output ? canonical(c.output) : input;
    // The processors to apply in order. Rec709 to sRGB gives two, by way of linear; linear to sRGB
    // gives one; a space to itself gives none, so the pixels are not touched.
    const auto steps = [&](const std::string& from, const std::string& to) {
      std::vector<OIIO::ColorProcessorHandle> processors;
      if (from == to) return processors;
      if (from != "linear") processors.push_back(reference.Processor(from.c_str(), "linear"));
      if (to != "linear") processors.push_back(reference.Processor("linear", to.c_str()));
      return processors;
    };
    for (const Depth depth : {Depth::k8, Depth::k16, Depth::kFloat}) {
      SCOPED_TRACE(std::string(c.name) + ", " + cli::DepthName(depth));
      const Image plate = PlateOf(values, 37);
      cli::FrameBuffers frame;
      frame.source.emplace(plate);
      cli::ColorBuffers buffers;
      buffers.threads = 3;
      const cli::RenderImages images = conversion->Enter(frame, depth, buffers);

      // The expected entry repeats the steps in this order: unpremultiply, convert to the working
      // space, then quantize. The curves are not linear, so swapping the first two would give
      // other colours.
      Image converted = plate;
      if (c.unpremult) {
        OIIO::ImageBuf argb = Argb(converted);
        ASSERT_TRUE(OIIO::ImageBufAlgo::unpremult(argb, argb));
      }
      for (const auto& processor : steps(input, working)) Apply(processor, converted);
      const Image want = depth == Depth::kFloat ? converted : AtDepth(converted, depth);
      ASSERT_EQ(FirstDifference(images.source, want), "") << "entering";

      // A render that copies, then the way out.
      std::memcpy(images.result.bytes().data(), images.source.bytes().data(),
                  images.source.bytes().size());
      const Image& got = conversion->Leave(frame, buffers);
      // The way out starts from the quantized pixels, not from `converted`, so the precision lost
      // at 8 or 16 bits is part of the expected result.
      Image out = depth == Depth::kFloat ? want : AsFloat(want);
      // Alpha is taken from the plate again because the render depth may have changed it: at 8
      // bits 2.0 comes back as 1.0 and 0.01 as 3/255. It has to happen before premult, which
      // multiplies by it.
      for (std::int32_t y = 0; y < out.height(); ++y)
        for (std::int32_t x = 0; x < out.width(); ++x)
          out.Row<PixelF32>(y)[x].alpha = plate.Row<PixelF32>(y)[x].alpha;
      for (const auto& processor : steps(working, output)) Apply(processor, out);
      if (c.unpremult) {
        OIIO::ImageBuf argb = Argb(out);
        ASSERT_TRUE(OIIO::ImageBufAlgo::premult(argb, argb));
        // Premultiplying by an alpha of 0 would turn the colour to 0. The tool is expected to hand
        // such pixels back as they were read, so the expected image gets the plate's.
        for (std::int32_t y = 0; y < out.height(); ++y)
          for (std::int32_t x = 0; x < out.width(); ++x)
            if (plate.Row<PixelF32>(y)[x].alpha == 0.0f)
              out.Row<PixelF32>(y)[x] = plate.Row<PixelF32>(y)[x];
      }
      EXPECT_EQ(FirstDifference(got, out), "") << "leaving";
    }
  }
  if (savedOcio) setenv("OCIO", savedOcio->c_str(), 1);
}

}  // namespace
}  // namespace duskara::testing
