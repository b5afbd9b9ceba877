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
#include <random>
#include <vector>

#include "core/ToneJob.h"
#include "core/ToneKernels.h"

namespace duskara {
namespace {

// An integer channel: truncated toward zero, then its low `bits` bits.
int32_t ReferenceLerp(int32_t a, int32_t b, float t, int32_t bits) {
  // Subtracting as integers is exact, and a difference of two 16-bit values still converts to
  // float exactly, so only the product and the sum round. A fused multiply-add would round once
  // instead of twice and could land on another integer.
  const int32_t difference = b - a;
  float v = static_cast<float>(difference) * t;
  v = v + static_cast<float>(a);
  // For these inputs v is far inside the 32-bit range.
  const int32_t truncated = static_cast<int32_t>(v);
  // The mask wraps rather than clamps: with 8 bits, 300 becomes 44 and -1 becomes 255.
  // Extrapolated ramps can leave the channel's range, so a kernel that saturates would differ
  // here.
  return truncated & ((1 << bits) - 1);
}

// Gives the index of the stop below the luminance and, through `t`, the position relative to that
// stop. Integer and float jobs share it, as both keep positionScale and lastSegment.
template <typename Job>
int32_t ReferenceSegment(const Job& job, float luminance, float& t) {
  const float position = luminance * job.positionScale;
  int32_t segment = static_cast<int32_t>(std::floor(position));
  // The lower clamp comes last, so the index can't go negative whatever lastSegment holds.
  segment = std::min(segment, job.lastSegment);
  segment = std::max(segment, 0);
  // Taken from the clamped segment, so `t` may leave 0..1 and the ramp extrapolates. With
  // lastSegment 3, position 4.5 gives segment 3 and t 1.5; position -0.25 gives segment 0 and t
  // -0.25.
  t = position - static_cast<float>(segment);
  return segment;
}

// Serves both 8-bit and 16-bit pixels. `blend` picks the formulation separately from blendAmount,
// so the plain kernels are compared without a second interpolation.
template <typename Pixel, typename Job>
Pixel ReferenceInteger(const Job& job, const Pixel& in, bool blend, int32_t bits) {
  const float red = static_cast<float>(in.red) * 0.299f;
  const float green = static_cast<float>(in.green) * 0.587f;
  const float blue = static_cast<float>(in.blue) * 0.114f;
  // Red and green are added first, then blue. Float addition isn't associative, so another
  // grouping can change the last bit, and with it the segment or `t`.
  float luminance = red + green;
  luminance = luminance + blue;
  float t;
  const int32_t segment = ReferenceSegment(job, luminance, t);
  const Pixel& from = job.stops[segment];
  // Reads one stop past the segment, which is why the jobs below fill a slot after their last
  // colour.
  const Pixel& to = job.stops[segment + 1];
  int32_t r = ReferenceLerp(from.red, to.red, t, bits);
  int32_t g = ReferenceLerp(from.green, to.green, t, bits);
  int32_t b = ReferenceLerp(from.blue, to.blue, t, bits);
  // Blending starts from the ramp colour already truncated to an integer, not from the float
  // before it. A ramp value of 100 and an input of 50 at 0.25 give 87.5, stored as 87. An amount
  // of 0 keeps the ramp colour and 1 gives back the input.
  if (blend) {
    r = ReferenceLerp(r, in.red, job.blendAmount, bits);
    g = ReferenceLerp(g, in.green, job.blendAmount, bits);
    b = ReferenceLerp(b, in.blue, job.blendAmount, bits);
  }
  using Channel = decltype(in.red);
  // Alpha comes first in the pixel and passes through from the input, untouched by ramp and blend.
  return {in.alpha, static_cast<Channel>(r), static_cast<Channel>(g), static_cast<Channel>(b)};
}

Pixel8 Reference(const ToneJob8& job, const Pixel8& in, bool blend) {
  return ReferenceInteger(job, in, blend, 8);
}

// Unlike the integer form, the subtraction can round here too, so there are three roundings in a
// fixed order. Nothing is truncated, masked or clamped afterwards.
float ReferenceLerpF32(float a, float b, float t) {
  float v = b - a;
  v = v * t;
  v = v + a;
  return v;
}

PixelF32 ReferenceF32(const ToneJobF32& job, const PixelF32& in, bool blend) {
  const float red = in.red * 0.299f;
  const float green = in.green * 0.587f;
  const float blue = in.blue * 0.114f;
  float luminance = red + green;
  luminance = luminance + blue;
  float t;
  const int32_t segment = ReferenceSegment(job, luminance, t);
  const PixelF32& from = job.stops[segment];
  const PixelF32& to = job.stops[segment + 1];
  PixelF32 out{in.alpha, ReferenceLerpF32(from.red, to.red, t),
               ReferenceLerpF32(from.green, to.green, t), ReferenceLerpF32(from.blue, to.blue, t)};
  // The second interpolation takes the rounded float results of the first, so merging the two into
  // one formula could change low bits.
  if (blend) {
    out.red = ReferenceLerpF32(out.red, in.red, job.blendAmount);
    out.green = ReferenceLerpF32(out.green, in.green, job.blendAmount);
    out.blue = ReferenceLerpF32(out.blue, in.blue, job.blendAmount);
  }
  return out;
}

// Five stops and a sixth that repeats the fifth: between two equal stops the difference is 0, so
// the result is that colour for any finite `t`. Members not set here or by SetToneRampShape stay
// zero.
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

// Runs a kernel one pixel at a time over all 16,777,216 colours and compares each result with the
// reference.
void Sweep(ErrorCode (*kernel)(void*, int32_t, int32_t, const Pixel8*, Pixel8*),
           const ToneJob8& job, bool blend) {
  // The kernel takes its job as a mutable pointer, so it gets a copy. The reference reads the
  // original, and a kernel that wrote to its job couldn't shift the expected values along with its
  // own.
  ToneJob8 shared = job;
  int64_t mismatches = 0;
  // The counter's bytes are the colour: 0x010203 is red 1, green 2, blue 3, and alpha is 21, the
  // low byte of seven times the counter.
  for (uint32_t rgb = 0; rgb < (1u << 24); ++rgb) {
    // Alpha varies too, so a kernel that drops or mixes it is caught.
    const Pixel8 in{uint8_t(rgb * 7u), uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    Pixel8 out{};
    // A failing status counts by itself and the pixel is still compared, so the total counts
    // failures rather than pixels.
    if (kernel(&shared, 0, 0, &in, &out) != kErrorSuccess) ++mismatches;
    const Pixel8 expected = Reference(job, in, blend);
    // Comparing the pixels as 32-bit words covers all four channels at once. The count rises only
    // when they differ, and details stop after five so that a broken kernel doesn't flood the log.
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
    // Repeats the last colour one slot further on, as `segment + 1` may read it. For the solid
    // ramp this makes stops 0 and 1 equal, so every luminance gives the same colour. The stop
    // count must be at least 1.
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
  // 2^24 is 4099 rows of 4093 plus 9 pixels, so the last call also tries a very short row.
  constexpr std::size_t kRow = 4093;
  std::vector<Pixel8> in(kRow), out(kRow);
  int64_t mismatches = 0;
  bool inPlace = false;
  // The mode flips after each row, so a given colour is tried either in place or into the separate
  // buffer, not both.
  for (uint32_t first = 0; first < (1u << 24); first += kRow, inPlace = !inPlace) {
    const std::size_t count = std::min<std::size_t>(kRow, (1u << 24) - first);
    for (std::size_t i = 0; i < count; ++i) {
      const uint32_t rgb = first + static_cast<uint32_t>(i);
      in[i] = {uint8_t(rgb * 7u), uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
    }
    // An in-place row overwrites its input, so the reference needs this copy taken before the
    // call.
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
  // Full scale is 32768, and each channel is the 8-bit default times 32768/255 with the fraction
  // dropped: 64 gives 8224.1, stored as 8224.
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

// About 4.2 million pixels for each blend value.
constexpr int kSamples = 1 << 22;

TEST(ToneSample16, KernelsMatchTheReferenceForRandomPixels) {
  // The fixed seed makes a failure repeatable. The generator isn't reseeded between blend values,
  // so the second pass sees different pixels.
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
      // Braced initialisers are evaluated left to right, so the draws reach the channels in a set
      // order. Alpha is drawn from the full range on even passes too.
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
      // Bits are compared instead of values because == would accept -0 for +0 and reject a NaN
      // that matches exactly. Alpha is held against the input itself.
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

}  // namespace
}  // namespace duskara
