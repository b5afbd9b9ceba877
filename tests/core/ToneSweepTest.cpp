// Every 8-bit colour through each ramp shape, plain, and through Pentone blended, against a
// formulation written straight from the arithmetic: each operation on its
// own line, the luma products multiplied out, the segment by floor and
// clamp. Whatever scheduling the kernels use, not one result may differ.
// 16-bit and float pixels are too many to sweep; a few million chosen at
// random, beyond full scale included, go through the same comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "core/ToneJob.h"
#include "core/ToneKernels.h"
#include "tests/core/ToneReference.h"

namespace duskara {
namespace {

ToneJob8 PentoneDefaults(float blend) {
  ToneJob8 job{};
  job.blendAmount = blend;
  job.stops = {{{255, 0, 0, 0},
                {255, 64, 50, 10},
                {255, 128, 100, 70},
                {255, 192, 170, 120},
                {255, 255, 255, 255},
                {255, 255, 255, 255}}};
  SetToneRampShape(job, ToneRampShape8(5));
  return job;
}

void Sweep(ErrorCode (*kernel)(void*, int32_t, int32_t, const Pixel8*, Pixel8*),
           const ToneJob8& job, bool blend) {
  ToneJob8 shared = job;
  int64_t mismatches = 0;
  for (uint32_t rgb = 0; rgb < (1u << 24); ++rgb) {
    // Alpha varies too, so a kernel that drops or mixes it is caught.
    const Pixel8 in{uint8_t(rgb * 7u), uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    Pixel8 out{};
    if (kernel(&shared, 0, 0, &in, &out) != kErrorSuccess) ++mismatches;
    const Pixel8 expected = Reference(job, in, blend);
    if (std::bit_cast<uint32_t>(out) != std::bit_cast<uint32_t>(expected) && ++mismatches <= 5) {
      ADD_FAILURE() << "input (" << int(in.alpha) << ", " << int(in.red) << ", " << int(in.green)
                    << ", " << int(in.blue) << "): got (" << int(out.alpha) << ", " << int(out.red)
                    << ", " << int(out.green) << ", " << int(out.blue) << "), expected ("
                    << int(expected.alpha) << ", " << int(expected.red) << ", "
                    << int(expected.green) << ", " << int(expected.blue) << ")";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ToneSweep8, PlainKernelMatchesTheReferenceForEveryColour) {
  Sweep(ToneKernel8, PentoneDefaults(0.0f), false);
}

// The other ramp shapes: two, three and one stop, each with its own segment
// limits and scale.
TEST(ToneSweep8, PlainKernelMatchesTheReferenceForEveryRampShape) {
  struct Ramp {
    const char* name;
    int32_t stopCount;
    Pixel8 stops[3];
  };
  const Ramp ramps[] = {
      {"duotone", 2, {{255, 12, 40, 90}, {255, 250, 230, 180}}},
      {"tritone", 3, {{255, 0, 0, 0}, {255, 128, 100, 70}, {255, 255, 255, 255}}},
      {"solid", 1, {{255, 128, 100, 70}}},
  };
  for (const Ramp& ramp : ramps) {
    SCOPED_TRACE(ramp.name);
    ToneJob8 job{};
    for (int32_t i = 0; i < ramp.stopCount; ++i) job.stops[i] = ramp.stops[i];
    job.stops[ramp.stopCount] = ramp.stops[ramp.stopCount - 1];
    SetToneRampShape(job, ToneRampShape8(ramp.stopCount));
    Sweep(ToneKernel8, job, false);
  }
}

// 0.25 moves every channel by a quarter of its distance; 12345/65536 is a
// Blend value whose products are rarely exact.
TEST(ToneSweep8, BlendingKernelMatchesTheReferenceForEveryColour) {
  for (const float blend : {0.25f, 12345.0f / 65536.0f}) {
    SCOPED_TRACE(blend);
    Sweep(ToneBlendKernel8, PentoneDefaults(blend), true);
  }
}

// The row functions over every colour in rows of an odd length, every other
// row in place: each pixel as the reference gives it.
void SweepRows(void (*row)(const ToneJob8&, const Pixel8*, Pixel8*, std::size_t),
               const ToneJob8& job, bool blend) {
  constexpr std::size_t kRow = 4093;
  std::vector<Pixel8> in(kRow), out(kRow);
  int64_t mismatches = 0;
  bool inPlace = false;
  for (uint32_t first = 0; first < (1u << 24); first += kRow, inPlace = !inPlace) {
    const std::size_t count = std::min<std::size_t>(kRow, (1u << 24) - first);
    for (std::size_t i = 0; i < count; ++i) {
      const uint32_t rgb = first + static_cast<uint32_t>(i);
      in[i] = {uint8_t(rgb * 7u), uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    }
    std::vector<Pixel8> original(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(count));
    Pixel8* target = inPlace ? in.data() : out.data();
    row(job, in.data(), target, count);
    for (std::size_t i = 0; i < count; ++i) {
      const Pixel8 expected = Reference(job, original[i], blend);
      if (std::bit_cast<uint32_t>(target[i]) != std::bit_cast<uint32_t>(expected) &&
          ++mismatches <= 5)
        ADD_FAILURE() << "colour " << (first + i) << (inPlace ? " in place" : "") << ": got "
                      << std::bit_cast<uint32_t>(target[i]) << ", expected "
                      << std::bit_cast<uint32_t>(expected);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(ToneSweep8, RowsMatchTheReferenceForEveryColour) {
  SweepRows(ToneRow8, PentoneDefaults(0.0f), false);
  SweepRows(ToneBlendRow8, PentoneDefaults(12345.0f / 65536.0f), true);
}

// Pentone with the default colours as a 16-bit render reads them, and a
// float ramp with stops whose differences round.
ToneJob16 Pentone16(float blend) {
  ToneJob16 job{};
  job.blendAmount = blend;
  job.stops = {{{32768, 0, 0, 0},
                {32768, 8224, 6425, 1285},
                {32768, 16448, 12850, 8995},
                {32768, 24672, 21845, 15420},
                {32768, 32768, 32768, 32768},
                {32768, 32768, 32768, 32768}}};
  SetToneRampShape(job, ToneRampShape16(5));
  return job;
}

ToneJobF32 PentoneF32(float blend) {
  ToneJobF32 job{};
  job.blendAmount = blend;
  job.stops = {{{1, 0.05f, 0.1f, 0.15f},
                {1, 0.3f, 0.2f, 0.1f},
                {1, 0.55f, 0.4f, 0.3f},
                {1, 0.7f, 0.75f, 0.45f},
                {1, 0.95f, 0.9f, 1.0f},
                {1, 0.95f, 0.9f, 1.0f}}};
  SetToneRampShape(job, ToneRampShapeF32(5));
  return job;
}

constexpr int kSamples = 1 << 22;

TEST(ToneSample16, KernelsMatchTheReferenceForRandomPixels) {
  std::mt19937 random(16);
  // Half the channels within full scale, half anywhere up to 65535.
  std::uniform_int_distribution<int> inside(0, 32768), anywhere(0, 65535);
  for (const float blend : {0.0f, 12345.0f / 65536.0f}) {
    SCOPED_TRACE(blend);
    ToneJob16 job = Pentone16(blend);
    const auto kernel = blend == 0.0f ? ToneKernel16 : ToneBlendKernel16;
    int64_t mismatches = 0;
    for (int i = 0; i < kSamples; ++i) {
      auto& channel = (i & 1) ? anywhere : inside;
      const Pixel16 in{uint16_t(anywhere(random)), uint16_t(channel(random)),
                       uint16_t(channel(random)), uint16_t(channel(random))};
      Pixel16 out{};
      kernel(&job, 0, 0, &in, &out);
      const Pixel16 expected = ReferenceInteger(job, in, blend != 0.0f, 16);
      if (std::bit_cast<uint64_t>(out) != std::bit_cast<uint64_t>(expected) && ++mismatches <= 5) {
        ADD_FAILURE() << "input (" << in.alpha << ", " << in.red << ", " << in.green << ", "
                      << in.blue << "): got (" << out.red << ", " << out.green << ", " << out.blue
                      << "), expected (" << expected.red << ", " << expected.green << ", "
                      << expected.blue << ")";
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(ToneSampleF32, KernelsMatchTheReferenceForRandomPixels) {
  std::mt19937 random(32);
  // Mostly within 0..1, with a margin below and above.
  std::uniform_real_distribution<float> channel(-0.25f, 1.5f);
  for (const float blend : {0.0f, 12345.0f / 65536.0f}) {
    SCOPED_TRACE(blend);
    ToneJobF32 job = PentoneF32(blend);
    const auto kernel = blend == 0.0f ? ToneKernelF32 : ToneBlendKernelF32;
    int64_t mismatches = 0;
    for (int i = 0; i < kSamples; ++i) {
      const PixelF32 in{channel(random), channel(random), channel(random), channel(random)};
      PixelF32 out{};
      kernel(&job, 0, 0, &in, &out);
      const PixelF32 expected = ReferenceF32(job, in, blend != 0.0f);
      const bool same =
          std::bit_cast<uint32_t>(out.alpha) == std::bit_cast<uint32_t>(in.alpha) &&
          std::bit_cast<uint32_t>(out.red) == std::bit_cast<uint32_t>(expected.red) &&
          std::bit_cast<uint32_t>(out.green) == std::bit_cast<uint32_t>(expected.green) &&
          std::bit_cast<uint32_t>(out.blue) == std::bit_cast<uint32_t>(expected.blue);
      if (!same && ++mismatches <= 5) {
        ADD_FAILURE() << "input (" << in.red << ", " << in.green << ", " << in.blue << "): got ("
                      << out.red << ", " << out.green << ", " << out.blue << "), expected ("
                      << expected.red << ", " << expected.green << ", " << expected.blue << ")";
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// ---- Blend amounts from every corner of the slider's 32-bit range

// The extreme slider values and a few hundred drawn at random, all below
// full blend.
std::vector<int32_t> SliderBlends() {
  std::vector<int32_t> blends(std::begin(kExtremeBlends), std::end(kExtremeBlends));
  std::mt19937 random(65536);
  std::uniform_int_distribution<int32_t> slider(INT32_MIN, 65535);
  for (int i = 0; i < 300; ++i) blends.push_back(slider(random));
  return blends;
}

// The largest amount at which every pair of 16-bit channels keeps a 32-bit
// value; the kernels hold amounts beyond it there.
constexpr float kAmountLimit16 = 32767.498046875f;

float Held16(float amount) { return std::clamp(amount, -kAmountLimit16, kAmountLimit16); }

// At 8-bit every amount a slider can give is the formula, for every pair of
// channels: red goes from a to b, green from b to a, blue from a to 255 - b.
TEST(ToneBlendAmount8, EveryChannelPairAtEverySliderValueIsTheFormula) {
  for (const int32_t fixed : SliderBlends()) {
    SCOPED_TRACE(fixed);
    const float amount = BlendAmountOf(fixed);
    int64_t mismatches = 0;
    for (int32_t a = 0; a < 256; ++a) {
      for (int32_t b = 0; b < 256; ++b) {
        const Pixel8 from{9, uint8_t(a), uint8_t(b), uint8_t(a)};
        const Pixel8 to{1, uint8_t(b), uint8_t(a), uint8_t(255 - b)};
        const Pixel8 out = LerpPixel8(from, to, amount);
        const Pixel8 expected{9, uint8_t(ReferenceLerp(a, b, amount, 8)),
                              uint8_t(ReferenceLerp(b, a, amount, 8)),
                              uint8_t(ReferenceLerp(a, 255 - b, amount, 8))};
        if (std::bit_cast<uint32_t>(out) != std::bit_cast<uint32_t>(expected) &&
            ++mismatches <= 3) {
          ADD_FAILURE() << "a " << a << ", b " << b << ": got (" << int(out.red) << ", "
                        << int(out.green) << ", " << int(out.blue) << "), expected ("
                        << int(expected.red) << ", " << int(expected.green) << ", "
                        << int(expected.blue) << ")";
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// The blending kernels at the extreme slider values: 8-bit exactly the
// formula; 16-bit the formula with the amount held at the 16-bit limit,
// channels beyond full scale included.
TEST(ToneBlendAmount, KernelsAtTheExtremeSliderValuesAreTheFormula) {
  std::mt19937 random(32767);
  std::uniform_int_distribution<int> byte(0, 255), inside(0, 32768), anywhere(0, 65535);
  for (const int32_t fixed : kExtremeBlends) {
    SCOPED_TRACE(fixed);
    const float amount = BlendAmountOf(fixed);
    ToneJob8 job8 = PentoneDefaults(amount);
    ToneJob16 job16 = Pentone16(amount);
    ToneJob16 held16 = job16;
    held16.blendAmount = Held16(amount);
    int64_t mismatches = 0;
    for (int i = 0; i < (1 << 16); ++i) {
      const Pixel8 in8{uint8_t(byte(random)), uint8_t(byte(random)), uint8_t(byte(random)),
                       uint8_t(byte(random))};
      Pixel8 out8{};
      ToneBlendKernel8(&job8, 0, 0, &in8, &out8);
      if (std::bit_cast<uint32_t>(out8) != std::bit_cast<uint32_t>(Reference(job8, in8, true)))
        ++mismatches;
      auto& channel = (i & 1) ? anywhere : inside;
      const Pixel16 in16{uint16_t(anywhere(random)), uint16_t(channel(random)),
                         uint16_t(channel(random)), uint16_t(channel(random))};
      Pixel16 out16{};
      ToneBlendKernel16(&job16, 0, 0, &in16, &out16);
      if (std::bit_cast<uint64_t>(out16) !=
          std::bit_cast<uint64_t>(ReferenceInteger(held16, in16, true, 16)))
        ++mismatches;
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// 16-bit pairs: within the limit the formula, beyond it the formula at the
// limit. The widest pairs (full scale to 0 and back) are where the limit is
// needed.
TEST(ToneBlendAmount16, ChannelPairsAreTheFormulaWithTheAmountHeldAtTheLimit) {
  std::mt19937 random(16);
  std::uniform_int_distribution<int32_t> channel(0, 65535);
  for (const int32_t fixed : SliderBlends()) {
    SCOPED_TRACE(fixed);
    const float amount = BlendAmountOf(fixed);
    const float held = Held16(amount);
    int64_t mismatches = 0;
    for (int i = 0; i < 4096; ++i) {
      const int32_t a = i < 4 ? (i & 1) * 65535 : channel(random);
      const int32_t b = i < 4 ? (i >> 1) * 65535 : channel(random);
      const Pixel16 from{9, uint16_t(a), uint16_t(b), uint16_t(65535 - a)};
      const Pixel16 to{1, uint16_t(b), uint16_t(a), uint16_t(a)};
      const Pixel16 out = LerpPixel16(from, to, amount);
      const Pixel16 expected{9, uint16_t(ReferenceLerp(a, b, held, 16)),
                             uint16_t(ReferenceLerp(b, a, held, 16)),
                             uint16_t(ReferenceLerp(65535 - a, a, held, 16))};
      if (std::bit_cast<uint64_t>(out) != std::bit_cast<uint64_t>(expected) && ++mismatches <= 3) {
        ADD_FAILURE() << "a " << a << ", b " << b << ": got (" << out.red << ", " << out.green
                      << ", " << out.blue << "), expected (" << expected.red << ", "
                      << expected.green << ", " << expected.blue << ")";
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
}  // namespace duskara
