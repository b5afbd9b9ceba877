// The 8-bit rows against the per-pixel kernels, bit for bit: every 8-bit
// colour, with alpha varied, through each ramp shape with the default and
// with random stops, plain and at several blend amounts, on every build of
// the rows this processor runs and in both byte orders, in place and not.
// The rows compute in vector lanes and pick their stops by selects, where
// the kernels use tables and indexed loads; not one result may differ.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/ControlTable.h"
#include "core/ToneJob.h"
#include "core/ToneKernels.h"
#include "core/ToneRamp.h"
#include "core/ToneRowPaths.h"

namespace duskara {
namespace {

constexpr RowPath kPaths[] = {RowPath::Baseline, RowPath::Avx2};

const char* NameOf(RowPath path) { return path == RowPath::Baseline ? "baseline" : "avx2"; }

std::vector<RowPath> RunningPaths() {
  std::vector<RowPath> paths;
  for (const RowPath path : kPaths)
    if (RowPathRuns(path)) paths.push_back(path);
  return paths;
}

// Blend amounts for the blending rows: the smallest and the largest slider
// steps below 1, plain fractions and one whose products rarely are exact,
// and amounts no host gives (the lowest slider value, one beyond the 8-bit
// limit, not a number), which the rows must treat as the kernel does.
const float kBlends[] = {
    1.0f / 65536.0f,
    0.25f,
    12345.0f / 65536.0f,
    0.5f,
    65535.0f / 65536.0f,
    -32768.0f,
    1e30f,
    std::numeric_limits<float>::quiet_NaN(),
};

struct RampCase {
  ToneMode mode;
  bool randomStops;
};

std::string NameOf(const RampCase& ramp) {
  const char* modes[] = {"", "Duotone", "Tritone", "Pentone", "Separator", "Solid"};
  return std::string(modes[static_cast<int>(ramp.mode)]) +
         (ramp.randomStops ? "RandomStops" : "DefaultStops");
}

void PrintTo(const RampCase& ramp, std::ostream* os) { *os << NameOf(ramp); }

std::string CaseName(const testing::TestParamInfo<RampCase>& info) { return NameOf(info.param); }

// A job as the front ends fill it: the mode's stops from the colour
// controls, darkest first, the last repeated. The stops' alpha is one no
// result may show, and the entries past the repeated stop hold junk.
ToneJob8 MakeJob(const RampCase& ramp, float blend, std::mt19937& random) {
  std::uniform_int_distribution<int> byte(0, 255);
  auto randomPixel = [&] {
    return Pixel8{7, std::uint8_t(byte(random)), std::uint8_t(byte(random)),
                  std::uint8_t(byte(random))};
  };
  ToneJob8 job{};
  for (Pixel8& stop : job.stops) stop = randomPixel();
  const RampStops& stops = StopsForMode(static_cast<std::int32_t>(ramp.mode));
  FillToneJob(job, stops, ToneRampShape8(stops.count), blend, [&](ControlIndex index) {
    if (ramp.randomStops) return randomPixel();
    Pixel8 color = SettingsOf(index).color;
    color.alpha = 7;
    return color;
  });
  return job;
}

std::uint32_t Bits(const Pixel8& p) { return std::bit_cast<std::uint32_t>(p); }

// Through a stream: GCC 12 at -O3 takes "(" + std::string for an
// overlapping copy (-Wrestrict), a false positive of its inlining.
std::string Text(const Pixel8& p) {
  std::ostringstream text;
  text << '(' << int(p.alpha) << ", " << int(p.red) << ", " << int(p.green) << ", " << int(p.blue)
       << ')';
  return text.str();
}

// Pixels in red, green, blue, alpha byte order.
void ToRgba(const Pixel8* pixels, std::size_t count, std::uint8_t* bytes) {
  for (std::size_t i = 0; i < count; ++i) {
    const Pixel8& p = pixels[i];
    const std::uint8_t rgba[4] = {p.red, p.green, p.blue, p.alpha};
    std::memcpy(bytes + i * 4, rgba, 4);
  }
}

// Every colour in rows of an odd length, so that every build ends its rows
// in a short block; every other row in place. Each row is held to the
// kernel's result pixel by pixel.
void SweepRows(const ToneJob8& job, bool blend) {
  const auto kernel = blend ? ToneBlendKernel8 : ToneKernel8;
  const std::vector<RowPath> paths = RunningPaths();
  constexpr std::size_t kRow = 4093;
  std::vector<Pixel8> in(kRow), expected(kRow), argb(kRow);
  std::vector<std::uint8_t> rgbaIn(kRow * 4), rgbaExpected(kRow * 4), rgba(kRow * 4);
  ToneJob8 shared = job;
  std::int64_t mismatches = 0;
  bool inPlace = false;
  for (std::uint32_t first = 0; first < (1u << 24); first += kRow, inPlace = !inPlace) {
    const std::size_t count = std::min<std::size_t>(kRow, (1u << 24) - first);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t rgb = first + static_cast<std::uint32_t>(i);
      in[i] = {std::uint8_t(rgb * 7u + 3u), std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8),
               std::uint8_t(rgb)};
      kernel(&shared, 0, 0, &in[i], &expected[i]);
    }
    ToRgba(in.data(), count, rgbaIn.data());
    ToRgba(expected.data(), count, rgbaExpected.data());
    for (const RowPath path : paths) {
      if (inPlace) {
        std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(count), argb.begin());
        std::memcpy(rgba.data(), rgbaIn.data(), count * 4);
      }
      ToneRowOn(path, RowBytes::Argb, blend, job, inPlace ? argb.data() : in.data(), argb.data(),
                count);
      ToneRowOn(path, RowBytes::Rgba, blend, job, inPlace ? rgba.data() : rgbaIn.data(),
                rgba.data(), count);
      if (std::memcmp(argb.data(), expected.data(), count * 4) == 0 &&
          std::memcmp(rgba.data(), rgbaExpected.data(), count * 4) == 0)
        continue;
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* b = &rgba[i * 4];
        const Pixel8 fromRgba{b[3], b[0], b[1], b[2]};
        for (const bool isRgba : {false, true}) {
          const Pixel8 got = isRgba ? fromRgba : argb[i];
          if (Bits(got) != Bits(expected[i]) && ++mismatches <= 5) {
            ADD_FAILURE() << NameOf(path) << (isRgba ? " rgba" : " argb")
                          << (inPlace ? " in place" : "") << ", input " << Text(in[i]) << ": got "
                          << Text(got) << ", the kernel gives " << Text(expected[i]);
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

class ToneRows8 : public testing::TestWithParam<RampCase> {};

TEST_P(ToneRows8, PlainRowsAreTheKernelForEveryColour) {
  std::mt19937 random(static_cast<unsigned>(GetParam().mode) * 2 + GetParam().randomStops);
  SweepRows(MakeJob(GetParam(), 0.0f, random), false);
}

TEST_P(ToneRows8, BlendingRowsAreTheKernelForEveryColour) {
  std::mt19937 random(static_cast<unsigned>(GetParam().mode) * 2 + GetParam().randomStops);
  for (const float blend : kBlends) {
    SCOPED_TRACE(blend);
    SweepRows(MakeJob(GetParam(), blend, random), true);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ramps, ToneRows8,
    testing::Values(RampCase{ToneMode::Duotone, false}, RampCase{ToneMode::Duotone, true},
                    RampCase{ToneMode::Tritone, false}, RampCase{ToneMode::Tritone, true},
                    RampCase{ToneMode::Pentone, false}, RampCase{ToneMode::Pentone, true},
                    RampCase{ToneMode::Solid, false}, RampCase{ToneMode::Solid, true}),
    CaseName);

// Rows of every length up to a few blocks, the output at several offsets
// from the input: each row writes exactly its own pixels.
TEST(ToneRows8, RowsOfEveryShortLengthWriteOnlyTheirPixels) {
  std::mt19937 random(8);
  const ToneJob8 job = MakeJob({ToneMode::Pentone, true}, 0.375f, random);
  std::uniform_int_distribution<int> byte(0, 255);
  constexpr std::size_t kMost = 40;
  constexpr std::size_t kGuard = 16;  // pixels on either side
  std::vector<Pixel8> source(kMost + 2 * kGuard);
  for (Pixel8& p : source)
    p = {std::uint8_t(byte(random)), std::uint8_t(byte(random)), std::uint8_t(byte(random)),
         std::uint8_t(byte(random))};
  const Pixel8 guard{0xA5, 0x5A, 0xC3, 0x3C};
  for (const RowPath path : RunningPaths()) {
    SCOPED_TRACE(NameOf(path));
    for (const bool blend : {false, true}) {
      for (std::size_t offset = 0; offset < 8; ++offset) {
        for (std::size_t count = 0; count <= kMost; ++count) {
          SCOPED_TRACE("blend " + std::to_string(blend) + ", offset " + std::to_string(offset) +
                       ", count " + std::to_string(count));
          std::vector<Pixel8> out(source.size(), guard);
          const Pixel8* in = source.data() + kGuard;
          Pixel8* target = out.data() + kGuard - offset;
          ToneRowOn(path, RowBytes::Argb, blend, job, in, target, count);
          ToneJob8 shared = job;
          for (std::size_t i = 0; i < out.size(); ++i) {
            const std::ptrdiff_t at =
                static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(kGuard - offset);
            Pixel8 expected = guard;
            if (at >= 0 && at < static_cast<std::ptrdiff_t>(count))
              (blend ? ToneBlendKernel8 : ToneKernel8)(&shared, 0, 0, &in[at], &expected);
            ASSERT_EQ(Bits(out[i]), Bits(expected)) << "pixel " << i;
          }
        }
      }
    }
  }
}

// The public row functions take the processor's best build, in their byte
// order.
TEST(ToneRows8, PublicRowsAreTheBestPath) {
  ASSERT_TRUE(RowPathRuns(BestRowPath()));
  std::mt19937 random(5);
  std::uniform_int_distribution<int> byte(0, 255);
  constexpr std::size_t kCount = 1001;
  std::vector<std::uint8_t> in(kCount * 4);
  for (std::uint8_t& b : in) b = std::uint8_t(byte(random));
  for (const bool blend : {false, true}) {
    SCOPED_TRACE(blend);
    const ToneJob8 job = MakeJob({ToneMode::Tritone, true}, blend ? 0.625f : 0.0f, random);
    for (const RowBytes bytes : {RowBytes::Argb, RowBytes::Rgba}) {
      std::vector<std::uint8_t> expected(in.size()), got(in.size());
      ToneRowOn(BestRowPath(), bytes, blend, job, in.data(), expected.data(), kCount);
      if (bytes == RowBytes::Argb) {
        std::vector<Pixel8> pixels(kCount), out(kCount);
        std::memcpy(pixels.data(), in.data(), in.size());
        (blend ? ToneBlendRow8 : ToneRow8)(job, pixels.data(), out.data(), kCount);
        std::memcpy(got.data(), out.data(), got.size());
      } else {
        (blend ? ToneBlendRowRgba8 : ToneRowRgba8)(job, in.data(), got.data(), kCount);
      }
      EXPECT_EQ(got, expected) << (bytes == RowBytes::Argb ? "argb" : "rgba");
    }
  }
}

}  // namespace
}  // namespace duskara
