// The reference the render tests compare with: the effect's own kernels
// applied directly to a file's pixels, with the ramp built from the stops the
// options ask for, and the file values that gives.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/files/Depth.h"
#include "core/ToneJob.h"
#include "core/ToneKernels.h"
#include "tests/cli/support/CliSupport.h"

namespace duskara::testing {

using OIIO::TypeDesc;

// The colour stops as the effect reads them at the render's depth.
template <typename Pixel>
struct Stops {
  Pixel highlights, brights, midtones, darktones, shadows;
};

// The effect's defaults, at 8-bit and converted to 16-bit the way a host of
// interface 12.10 gives them.
constexpr Stops<Pixel8> kDefaults8{{255, 255, 255, 255},
                                   {255, 192, 170, 120},
                                   {255, 128, 100, 70},
                                   {255, 64, 50, 10},
                                   {255, 0, 0, 0}};
constexpr Stops<Pixel16> kDefaults16{{32768, 32768, 32768, 32768},
                                     {32768, 24672, 21845, 15420},
                                     {32768, 16448, 12850, 8995},
                                     {32768, 8224, 6425, 1285},
                                     {32768, 0, 0, 0}};

struct Depth8 {
  using File = std::uint8_t;
  using Pixel = Pixel8;
  using Job = ToneJob8;
  static constexpr TypeDesc::BASETYPE kFileType = TypeDesc::UINT8;
  static constexpr auto kShape = ToneRampShape8;
  static constexpr auto kPlain = ToneKernel8;
  static constexpr auto kBlend = ToneBlendKernel8;
  static constexpr std::uint8_t kFull = 255;
  static std::uint8_t ToHost(File v) { return v; }
  static File ToFile(std::uint8_t h) { return h; }
  static std::vector<File> Noise(std::size_t n, std::uint32_t seed) { return Noise8(n, seed); }
};

struct Depth16 {
  using File = std::uint16_t;
  using Pixel = Pixel16;
  using Job = ToneJob16;
  static constexpr TypeDesc::BASETYPE kFileType = TypeDesc::UINT16;
  static constexpr auto kShape = ToneRampShape16;
  static constexpr auto kPlain = ToneKernel16;
  static constexpr auto kBlend = ToneBlendKernel16;
  static constexpr std::uint16_t kFull = 32768;
  static std::uint16_t ToHost(File v) { return cli::HostFromFile16(v); }
  static File ToFile(std::uint16_t h) { return cli::FileFromHost16(h); }
  static std::vector<File> Noise(std::size_t n, std::uint32_t seed) { return Noise16(n, seed); }
};

struct DepthF32 {
  using File = float;
  using Pixel = PixelF32;
  using Job = ToneJobF32;
  static constexpr TypeDesc::BASETYPE kFileType = TypeDesc::FLOAT;
  static constexpr auto kShape = ToneRampShapeF32;
  static constexpr auto kPlain = ToneKernelF32;
  static constexpr auto kBlend = ToneBlendKernelF32;
  static constexpr float kFull = 1.0f;
  static float ToHost(File v) { return v; }
  static File ToFile(float h) { return h; }
  static std::vector<File> Noise(std::size_t n, std::uint32_t seed) { return NoiseF32(n, seed); }
};

template <typename D>
struct RenderCase {
  const char* name;
  const char* input;  // its extension chooses the format
  TypeDesc::BASETYPE inputType;
  int channels;
  const char* output;
  std::vector<std::string> options;
  int mode;            // the ramp the options ask for
  std::int32_t blend;  // 16.16
  Stops<typename D::Pixel> stops;
  // The output's stored type when it is not the depth's, such as half.
  TypeDesc::BASETYPE outputType = TypeDesc::UNKNOWN;
};

// The ramp of a tone mode, darkest first.
template <typename Pixel>
std::vector<Pixel> Ramp(int mode, const Stops<Pixel>& s) {
  switch (mode) {
    case 1:
      return {s.shadows, s.highlights};
    case 3:
      return {s.shadows, s.darktones, s.midtones, s.brights, s.highlights};
    case 5:
      return {s.midtones};
    default:
      return {s.shadows, s.midtones, s.highlights};
  }
}

template <typename D>
typename D::Job JobFor(const RenderCase<D>& c) {
  const auto ramp = Ramp(c.mode, c.stops);
  typename D::Job job{};
  for (std::size_t i = 0; i < ramp.size(); ++i) job.stops[i] = ramp[i];
  job.stops[ramp.size()] = ramp.back();
  SetToneRampShape(job, D::kShape(static_cast<std::int32_t>(ramp.size())));
  job.blendAmount = static_cast<float>(c.blend / 65536.0);
  return job;
}

// What the file's pixel at `i` is in the host's buffer.
template <typename D>
typename D::Pixel HostPixel(const std::vector<typename D::File>& v, std::size_t i, int channels) {
  const auto* p = &v[i * static_cast<std::size_t>(channels)];
  const bool grey = channels < 3;
  typename D::Pixel pixel;
  pixel.red = D::ToHost(p[0]);
  pixel.green = grey ? pixel.red : D::ToHost(p[1]);
  pixel.blue = grey ? pixel.red : D::ToHost(p[2]);
  pixel.alpha = channels == 2 || channels == 4 ? D::ToHost(p[channels - 1]) : D::kFull;
  return pixel;
}

// The expected output file values: the kernel applied to every pixel, or
// the input copied at full blend.
template <typename D>
std::vector<typename D::File> Expected(const RenderCase<D>& c,
                                       const std::vector<typename D::File>& input,
                                       int outChannels) {
  auto job = JobFor(c);
  std::vector<typename D::File> out;
  const std::size_t pixels = input.size() / static_cast<std::size_t>(c.channels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const typename D::Pixel in = HostPixel<D>(input, i, c.channels);
    typename D::Pixel result = in;
    if (c.blend < 65536) (c.blend == 0 ? D::kPlain : D::kBlend)(&job, 0, 0, &in, &result);
    out.push_back(D::ToFile(result.red));
    out.push_back(D::ToFile(result.green));
    out.push_back(D::ToFile(result.blue));
    if (outChannels == 4) out.push_back(D::ToFile(result.alpha));
  }
  return out;
}

// Values as a file of `type` stores them: through OpenImageIO's conversion
// to that type and back.
template <typename T>
std::vector<T> StoredAs(const std::vector<T>& values, TypeDesc type) {
  std::vector<std::byte> stored(values.size() * type.size());
  std::vector<T> back(values.size());
  EXPECT_TRUE(OIIO::convert_pixel_values(OIIO::BaseTypeFromC<T>::value, values.data(), type,
                                         stored.data(), static_cast<int>(values.size())));
  EXPECT_TRUE(OIIO::convert_pixel_values(type, stored.data(), OIIO::BaseTypeFromC<T>::value,
                                         back.data(), static_cast<int>(values.size())));
  return back;
}

template <typename T>
::testing::AssertionResult SameValues(const std::vector<T>& actual, const std::vector<T>& expected,
                                      int channels) {
  if (actual.size() != expected.size())
    return ::testing::AssertionFailure()
           << actual.size() << " values, expected " << expected.size();
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (std::memcmp(&actual[i], &expected[i], sizeof(T)) != 0)
      return ::testing::AssertionFailure() << "pixel " << i / static_cast<std::size_t>(channels)
                                           << " channel " << i % static_cast<std::size_t>(channels)
                                           << " is " << +actual[i] << ", expected " << +expected[i];
  }
  return ::testing::AssertionSuccess();
}

}  // namespace duskara::testing
