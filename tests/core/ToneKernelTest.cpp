// The tone kernels and their interpolation, compared exactly: every worked
// value is the bit pattern the single-precision arithmetic gives, so a fused
// multiply-add, a wider intermediate or a floor in place of truncation shows
// up as a wrong channel.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "core/ToneJob.h"
#include "core/ToneKernels.h"

namespace duskara {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A quiet NaN with a payload, and a signalling one, that alpha must keep.
const float kPayloadNaN = std::bit_cast<float>(0x7FC12345u);
const float kSignallingNaN = std::bit_cast<float>(0xFF800001u);

// The default colours of the colour controls. The stops' alpha is set to a
// value no input uses, so that it would show if it leaked into a result.
constexpr Pixel8 kShadows8{7, 0, 0, 0};
constexpr Pixel8 kDarktones8{7, 64, 50, 10};
constexpr Pixel8 kMidtones8{7, 128, 100, 70};
constexpr Pixel8 kBrights8{7, 192, 170, 120};
constexpr Pixel8 kHighlights8{7, 255, 255, 255};

// The same colours as a 16-bit render reads them.
constexpr Pixel16 kShadows16{7, 0, 0, 0};
constexpr Pixel16 kDarktones16{7, 8224, 6425, 1285};
constexpr Pixel16 kMidtones16{7, 16448, 12850, 8995};
constexpr Pixel16 kBrights16{7, 24672, 21845, 15420};
constexpr Pixel16 kHighlights16{7, 32768, 32768, 32768};

// Float stops with short binary fractions, so hand-worked values are exact.
constexpr PixelF32 kShadowsF32{7, 0, 0, 0};
constexpr PixelF32 kMidtonesF32{7, 0.5f, 0.375f, 0.25f};
constexpr PixelF32 kHighlightsF32{7, 1, 1, 1};

// Fills a job as the render driver does: the real stops, the last one
// repeated, and the shape of the ramp. Entries past the repeated one hold
// junk the kernels must not read.
template <typename Job, typename Pixel>
Job MakeJob(std::initializer_list<Pixel> stops, ToneRampShape (*shape)(int32_t), Pixel junk,
            float blend) {
  Job job{};
  job.blendAmount = blend;
  job.stops.fill(junk);
  int32_t n = 0;
  for (const Pixel& stop : stops) job.stops[n++] = stop;
  job.stops[n] = job.stops[n - 1];
  SetToneRampShape(job, shape(n));
  return job;
}

ToneJob8 Job8(std::initializer_list<Pixel8> stops, float blend = 0.0f) {
  return MakeJob<ToneJob8>(stops, ToneRampShape8, Pixel8{0xA5, 0xA5, 0xA5, 0xA5}, blend);
}
ToneJob16 Job16(std::initializer_list<Pixel16> stops, float blend = 0.0f) {
  return MakeJob<ToneJob16>(stops, ToneRampShape16, Pixel16{0xA5A5, 0xA5A5, 0xA5A5, 0xA5A5}, blend);
}
ToneJobF32 JobF32(std::initializer_list<PixelF32> stops, float blend = 0.0f) {
  return MakeJob<ToneJobF32>(stops, ToneRampShapeF32, PixelF32{kNaN, kNaN, kNaN, kNaN}, blend);
}

ToneJob8 Tritone8(float blend = 0.0f) { return Job8({kShadows8, kMidtones8, kHighlights8}, blend); }
ToneJob8 Pentone8(float blend = 0.0f) {
  return Job8({kShadows8, kDarktones8, kMidtones8, kBrights8, kHighlights8}, blend);
}
ToneJob16 Tritone16(float blend = 0.0f) {
  return Job16({kShadows16, kMidtones16, kHighlights16}, blend);
}
ToneJob16 Pentone16(float blend = 0.0f) {
  return Job16({kShadows16, kDarktones16, kMidtones16, kBrights16, kHighlights16}, blend);
}
ToneJobF32 TritoneF32(float blend = 0.0f) {
  return JobF32({kShadowsF32, kMidtonesF32, kHighlightsF32}, blend);
}

// Runs a kernel as the host would, at an arbitrary position, and insists on
// its result code.
template <typename Job, typename Pixel>
Pixel Apply(ErrorCode (*kernel)(void*, int32_t, int32_t, const Pixel*, Pixel*), Job job,
            const Pixel& in) {
  Pixel out{};
  EXPECT_EQ(kernel(&job, 17, -3, &in, &out), kErrorSuccess);
  return out;
}

std::string Show(const Pixel8& p) {
  char text[64];
  std::snprintf(text, sizeof text, "(%d, %d, %d, %d)", p.alpha, p.red, p.green, p.blue);
  return text;
}
std::string Show(const Pixel16& p) {
  char text[64];
  std::snprintf(text, sizeof text, "(%d, %d, %d, %d)", p.alpha, p.red, p.green, p.blue);
  return text;
}
std::string Show(const PixelF32& p) {
  char text[160];
  std::snprintf(text, sizeof text, "(%a [%08x], %a, %a, %a)", double(p.alpha),
                std::bit_cast<uint32_t>(p.alpha), double(p.red), double(p.green), double(p.blue));
  return text;
}

bool Same(const Pixel8& a, const Pixel8& b) {
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}
bool Same(const Pixel16& a, const Pixel16& b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}
// Bit for bit: -0 is not +0.
bool Same(const PixelF32& a, const PixelF32& b) {
  return std::bit_cast<uint32_t>(a.alpha) == std::bit_cast<uint32_t>(b.alpha) &&
         std::bit_cast<uint32_t>(a.red) == std::bit_cast<uint32_t>(b.red) &&
         std::bit_cast<uint32_t>(a.green) == std::bit_cast<uint32_t>(b.green) &&
         std::bit_cast<uint32_t>(a.blue) == std::bit_cast<uint32_t>(b.blue);
}

template <typename Pixel>
::testing::AssertionResult Exactly(const Pixel& actual, const Pixel& expected) {
  if (Same(actual, expected)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << Show(actual) << ", expected " << Show(expected);
}

// Red, green and blue not-a-number, alpha the given bits.
::testing::AssertionResult NaNColourWithAlpha(const PixelF32& actual, float alpha) {
  if (std::isnan(actual.red) && std::isnan(actual.green) && std::isnan(actual.blue) &&
      std::bit_cast<uint32_t>(actual.alpha) == std::bit_cast<uint32_t>(alpha)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got " << Show(actual);
}

// ---------------------------------------------------------------------------
// The ramp's shape

TEST(ToneRampShape, MatchesTheFourShapesAtEveryDepth) {
  struct Case {
    int32_t stopCount;
    int32_t lastSegment;
    uint32_t scale8, scale16, scaleF32;  // bit patterns
  };
  const Case cases[] = {
      {1, 0, 0x00000000u, 0x00000000u, 0x00000000u},
      {2, 0, 0x3B808081u, 0x38000000u, 0x3F800000u},  // 1/255, 2^-15, 1
      {3, 1, 0x3C008081u, 0x38800000u, 0x40000000u},  // 2/255, 2^-14, 2
      {5, 3, 0x3C808081u, 0x39000000u, 0x40800000u},  // 4/255, 2^-13, 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopCount);
    for (const ToneRampShape& shape : {ToneRampShape8(c.stopCount), ToneRampShape16(c.stopCount),
                                       ToneRampShapeF32(c.stopCount)}) {
      EXPECT_EQ(shape.stopCount, c.stopCount);
      EXPECT_EQ(shape.lastSegment, c.lastSegment);
    }
    EXPECT_EQ(std::bit_cast<uint32_t>(ToneRampShape8(c.stopCount).positionScale), c.scale8);
    EXPECT_EQ(std::bit_cast<uint32_t>(ToneRampShape16(c.stopCount).positionScale), c.scale16);
    EXPECT_EQ(std::bit_cast<uint32_t>(ToneRampShapeF32(c.stopCount).positionScale), c.scaleF32);
  }
  // The driver can fill its job at compile time as well.
  static_assert(ToneRampShape8(3).positionScale == 2.0f / 255.0f);
  static_assert(ToneRampShape16(5).lastSegment == 3);
}

TEST(ToneRampShape, SetsOnlyTheShapeFields) {
  ToneJob8 job = Tritone8(0.25f);
  const ToneTable8 stops = job.stops;
  SetToneRampShape(job, ToneRampShape8(5));
  EXPECT_EQ(job.stopCount, 5);
  EXPECT_EQ(job.lastSegment, 3);
  EXPECT_EQ(job.positionScale, 4.0f / 255.0f);
  EXPECT_EQ(job.blendAmount, 0.25f);
  for (int32_t i = 0; i < kToneTableSize; ++i) EXPECT_TRUE(Exactly(job.stops[i], stops[i]));
}

// ---------------------------------------------------------------------------
// Interpolation

TEST(LerpPixel, IntegerChannelsTruncateTowardZeroAndKeepTheirLowBits) {
  struct Case {
    const char* what;
    Pixel8 from, to;
    float amount;
    Pixel8 expected;
  };
  const Case cases8[] = {
      {"ends", {9, 10, 20, 30}, {1, 200, 100, 0}, 0.0f, {9, 10, 20, 30}},
      {"other end", {9, 10, 20, 30}, {1, 200, 100, 0}, 1.0f, {9, 200, 100, 0}},
      // 10 + 190 * 0.5 = 105; 20 + 80 * 0.5 = 60; 30 - 30 * 0.5 = 15
      {"middle", {9, 10, 20, 30}, {1, 200, 100, 0}, 0.5f, {9, 105, 60, 15}},
      // 0.75 * 3 = 2.25 -> 2; 3 - 0.75 * 3 = 0.75 -> 0 (a round would give 1)
      {"rounds down", {0, 0, 3, 3}, {0, 3, 0, 3}, 0.75f, {0, 2, 0, 3}},
      // -0.0625 * 255 = -15.9375 -> -15 (toward zero, not -16) -> low byte 241;
      // 255 + 15.9375 = 270.9375 -> 270 -> 14
      {"negative toward zero", {0, 0, 255, 0}, {0, 255, 0, 0}, -0.0625f, {0, 241, 14, 0}},
      // 255 * 2 = 510 -> low byte 254; 255 - 255 * 2 = -255 -> low byte 1
      {"beyond the ends", {0, 0, 255, 9}, {0, 255, 0, 9}, 2.0f, {0, 254, 1, 9}},
  };
  for (const Case& c : cases8) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Exactly(LerpPixel8(c.from, c.to, c.amount), c.expected));
  }

  struct Case16 {
    const char* what;
    Pixel16 from, to;
    float amount;
    Pixel16 expected;
  };
  const Case16 cases16[] = {
      {"middle", {9, 0, 32768, 100}, {1, 32768, 0, 101}, 0.5f, {9, 16384, 16384, 100}},
      // 3 * 32768 = 98304 -> 32768; 65535 - 3 * 65535 = -131070 -> 2
      {"beyond the ends", {9, 0, 65535, 0}, {1, 32768, 0, 0}, 3.0f, {9, 32768, 2, 0}},
      // -0.00001 * 32768 = -0.32768 -> 0, not 65535
      {"negative toward zero", {9, 0, 0, 0}, {1, 32768, 0, 0}, -0.00001f, {9, 0, 0, 0}},
  };
  for (const Case16& c : cases16) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Exactly(LerpPixel16(c.from, c.to, c.amount), c.expected));
  }
}

TEST(LerpPixel, IntegerAmountsAreHeldOnlyWhereAChannelWouldLeaveTheRange) {
  // Beyond +-32767.498046875 (16-bit) and +-8421503 (8-bit) some channel
  // pair would have no 32-bit value, so the amount is held at the limit;
  // an amount that is not a number moves nothing. At the limit itself the
  // result is still the formula: 16-bit red 10 + 190 * 32767.498046875 =
  // 6225834.5 -> 6225834, low 16 bits 65450; green 20 + 80 * it =
  // 2621419.8 -> 65515; blue 20 + 10 * it = 327694.98 -> 14. Downward
  // -6225814 -> 106, -2621379 -> 61, -327654 -> 26.
  const Pixel16 from16{3, 10, 20, 20};
  const Pixel16 to16{4, 200, 100, 30};
  struct Case16 {
    float amount;
    Pixel16 expected;
  };
  const Case16 cases16[] = {
      {32767.498046875f, {3, 65450, 65515, 14}},
      {32767.5f, {3, 65450, 65515, 14}},
      {1e30f, {3, 65450, 65515, 14}},
      {kInf, {3, 65450, 65515, 14}},
      {-32767.498046875f, {3, 106, 61, 26}},
      {-32768.0f, {3, 106, 61, 26}},
      {-kInf, {3, 106, 61, 26}},
      {kNaN, {3, 10, 20, 20}},
  };
  for (const Case16& c : cases16) {
    SCOPED_TRACE(c.amount);
    EXPECT_TRUE(Exactly(LerpPixel16(from16, to16, c.amount), c.expected));
  }
  // 8-bit: 190 * 8421503 rounds to 1600085632, low byte 128; 80 * it to
  // 673720256 (adding 20 leaves it), 192; 10 * it + 20 to 84215056, 16.
  // Downward 128, -673720256 -> 64, -84215008 -> 32.
  struct Case8 {
    float amount;
    Pixel8 expected;
  };
  const Case8 cases8[] = {
      {8421503.0f, {3, 128, 192, 16}}, {8421504.0f, {3, 128, 192, 16}}, {1e30f, {3, 128, 192, 16}},
      {kInf, {3, 128, 192, 16}},       {-8421503.0f, {3, 128, 64, 32}}, {-kInf, {3, 128, 64, 32}},
      {kNaN, {3, 10, 20, 20}},
  };
  for (const Case8& c : cases8) {
    SCOPED_TRACE(c.amount);
    EXPECT_TRUE(Exactly(LerpPixel8({3, 10, 20, 20}, {4, 200, 100, 30}, c.amount), c.expected));
  }
}

TEST(LerpPixel, FloatChannelsAreNotLimitedAndAlphaKeepsItsBits) {
  struct Case {
    const char* what;
    PixelF32 from, to;
    float amount;
    PixelF32 expected;
  };
  const Case cases[] = {
      {"middle", {0.5f, 0, 1, -1}, {0, 1, 0, 1}, 0.5f, {0.5f, 0.5f, 0.5f, 0}},
      {"beyond", {0.5f, 0, 1, 0.25f}, {0, 1, 0, 0.25f}, -2.0f, {0.5f, -2, 3, 0.25f}},
      // The rounded difference, then the start: (0.1 - 0.75) + 0.75 misses 0.1
      // (0x1.99999ap-4), where weighting both ends would hit it.
      {"difference first",
       {0, 0.75f, 1, 0.5f},
       {0, 0.1f, 0.1f, 0.1f},
       1.0f,
       {0, 0x1.9999ap-4f, 0x1.9999ap-4f, 0x1.999998p-4f}},
      {"payload alpha", {kPayloadNaN, 0, 0, 0}, {1, 1, 1, 1}, 1.0f, {kPayloadNaN, 1, 1, 1}},
      {"signalling alpha",
       {kSignallingNaN, 0, 0, 0},
       {1, 1, 1, 1},
       0.0f,
       {kSignallingNaN, 0, 0, 0}},
      {"negative zero alpha", {-0.0f, 0, 0, 0}, {1, 1, 1, 1}, 0.0f, {-0.0f, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Exactly(LerpPixelF32(c.from, c.to, c.amount), c.expected));
  }
}

// ---------------------------------------------------------------------------
// 8-bit

TEST(ToneKernel8, WorkedGreysInTritone) {
  struct Case {
    uint8_t grey;
    Pixel8 expected;
  };
  const Case cases[] = {
      {128, {255, 128, 100, 70}},  // just past Midtones: its colour after truncation
      {127, {255, 127, 99, 69}},   // just before Midtones, in segment 0
      {64, {255, 64, 50, 35}},    {192, {255, 192, 178, 163}},
      {0, {255, 0, 0, 0}},  // black is Shadows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.grey));
    EXPECT_TRUE(
        Exactly(Apply(ToneKernel8, Tritone8(), Pixel8{255, c.grey, c.grey, c.grey}), c.expected));
  }
}

TEST(ToneKernel8, WorkedBlends) {
  struct Case {
    const char* what;
    float blend;
    Pixel8 in, expected;
  };
  const Case cases[] = {
      {"grey 128 half way back", 0.5f, {200, 128, 128, 128}, {200, 128, 114, 99}},
      // The plain result is (76, 59, 41). With the smallest blend, channels
      // whose input is below the tone come out one lower, the rest equal.
      {"pure red, 1/65536", 0x1p-16f, {255, 255, 0, 0}, {255, 76, 58, 40}},
      // 76 + 179 * 0.25 = 120.75; 59 - 59 * 0.25 = 44.25; 41 - 41 * 0.25 = 30.75
      {"pure red, 0.25", 0.25f, {255, 255, 0, 0}, {255, 120, 44, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Exactly(Apply(ToneBlendKernel8, Tritone8(c.blend), c.in), c.expected));
  }
  EXPECT_TRUE(Exactly(Apply(ToneKernel8, Tritone8(), Pixel8{255, 255, 0, 0}), {255, 76, 59, 41}));
}

TEST(ToneKernel8, PlainKernelIgnoresTheBlendAmount) {
  EXPECT_TRUE(
      Exactly(Apply(ToneKernel8, Tritone8(0.5f), Pixel8{200, 128, 128, 128}), {200, 128, 100, 70}));
}

TEST(ToneKernel8, AlphaIsTheInputsWhateverItHolds) {
  for (const int alpha : {0, 1, 128, 254, 255}) {
    SCOPED_TRACE(alpha);
    const Pixel8 in{uint8_t(alpha), 64, 64, 64};
    EXPECT_TRUE(Exactly(Apply(ToneKernel8, Tritone8(), in), {uint8_t(alpha), 64, 50, 35}));
    EXPECT_TRUE(Exactly(Apply(ToneBlendKernel8, Tritone8(0.5f), in), {uint8_t(alpha), 64, 57, 49}));
  }
}

TEST(ToneKernel8, BlendAmountThatIsNotANumberBlendsNothing) {
  // The driver hands a Blend value that is not a number to the blending
  // kernel; it has no integer result, so the tone stays as it is.
  EXPECT_TRUE(
      Exactly(Apply(ToneBlendKernel8, Tritone8(kNaN), Pixel8{90, 64, 64, 64}), {90, 64, 50, 35}));
}

// ---------------------------------------------------------------------------
// 16-bit

TEST(ToneKernel16, GreysOnInnerStopsGiveThatStopExactly) {
  struct Case {
    const char* what;
    ToneJob16 job;
    uint16_t grey;
    Pixel16 expected;
  };
  const Case cases[] = {
      {"Tritone at Midtones", Tritone16(), 16384, {32768, 16448, 12850, 8995}},
      {"Pentone at Darktones", Pentone16(), 8192, {32768, 8224, 6425, 1285}},
      {"Pentone at Midtones", Pentone16(), 16384, {32768, 16448, 12850, 8995}},
      {"Pentone at Brights", Pentone16(), 24576, {32768, 24672, 21845, 15420}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(
        Exactly(Apply(ToneKernel16, c.job, Pixel16{32768, c.grey, c.grey, c.grey}), c.expected));
  }
}

TEST(ToneKernel16, ChannelsAboveFullScaleExtrapolateAndKeepTheLow16Bits) {
  struct Case {
    const char* what;
    ToneJob16 job;
    Pixel16 in, expected;
  };
  const Case cases[] = {
      // Position 65535 * 2^-14 = 3.99993896484375, segment 1, t 2.99993896484375:
      // red 16448 + 16320 t = 65407.0 -> 65407; green 12850 + 19918 t = 72602.8
      // -> 72602 -> 7066; blue 8995 + 23773 t = 80312.5 -> 80312 -> 14776.
      {"Tritone white beyond", Tritone16(), {1, 65535, 65535, 65535}, {1, 65407, 7066, 14776}},
      // Luminance 48150, position 5.877685546875, segment 3 (Brights to
      // Highlights), t 2.877685546875.
      {"Pentone colour beyond", Pentone16(), {1, 40000, 50000, 60000}, {1, 47969, 53277, 65342}},
      // Shadows 0 to Highlights 32768, grey 65535: t = 1.999969482421875,
      // 32768 t = 65535.0, just inside 16 bits.
      {"Duotone grey beyond",
       Job16({kShadows16, kHighlights16}),
       {1, 65535, 65535, 65535},
       {1, 65535, 65535, 65535}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Exactly(Apply(ToneKernel16, c.job, c.in), c.expected));
  }
  // A steeper last segment wraps every channel: 0 to 32768 with t about 3.
  const ToneJob16 steep = Job16({kShadows16, kShadows16, kHighlights16});
  EXPECT_TRUE(Exactly(Apply(ToneKernel16, steep, Pixel16{2, 65535, 65535, 65535}),
                      {2, 32766, 32766, 32766}));
}

TEST(ToneKernel16, Blends) {
  // Grey 16384 is exactly Midtones in Tritone; half way back to the grey:
  // 16448 - 64 * 0.5 = 16416; 12850 + 3534 * 0.5 = 14617; 8995 + 7389 * 0.5 = 12689.5.
  EXPECT_TRUE(Exactly(Apply(ToneBlendKernel16, Tritone16(0.5f), Pixel16{0, 16384, 16384, 16384}),
                      {0, 16416, 14617, 12689}));
  // The smallest blend changes nothing here: red 16448 - 2^-10 rounds back
  // to 16448 (a tie, to even), and green and blue move up by less than one.
  EXPECT_TRUE(
      Exactly(Apply(ToneBlendKernel16, Tritone16(0x1p-16f), Pixel16{0, 16384, 16384, 16384}),
              {0, 16448, 12850, 8995}));
  // A Blend value that is not a number leaves the tone as it is.
  EXPECT_TRUE(Exactly(Apply(ToneBlendKernel16, Tritone16(kNaN), Pixel16{5, 16384, 16384, 16384}),
                      {5, 16448, 12850, 8995}));
}

// ---------------------------------------------------------------------------
// Every depth: white, black and Solid

TEST(ToneKernels, FullScaleWhiteGivesTheLastRealStopAtEveryStopCount) {
  struct Case {
    const char* what;
    ToneJob8 job8;
    Pixel8 last8;
    ToneJob16 job16;
    Pixel16 last16;
    ToneJobF32 jobF32;
    PixelF32 lastF32;
  };
  const Case cases[] = {
      {"Solid", Job8({kMidtones8}), kMidtones8, Job16({kMidtones16}), kMidtones16,
       JobF32({kMidtonesF32}), kMidtonesF32},
      {"Duotone", Job8({kShadows8, kHighlights8}), kHighlights8, Job16({kShadows16, kHighlights16}),
       kHighlights16, JobF32({kShadowsF32, kHighlightsF32}), kHighlightsF32},
      {"Tritone", Tritone8(), kHighlights8, Tritone16(), kHighlights16, TritoneF32(),
       kHighlightsF32},
      {"Pentone", Pentone8(), kHighlights8, Pentone16(), kHighlights16,
       JobF32({kShadowsF32,
               {7, 0.25f, 0.125f, 0},
               kMidtonesF32,
               {7, 0.75f, 0.5f, 0.5f},
               kHighlightsF32}),
       kHighlightsF32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Pixel8 white8{33, 255, 255, 255};
    const Pixel16 white16{33, 32768, 32768, 32768};
    const PixelF32 whiteF32{0.5f, 1, 1, 1};
    EXPECT_TRUE(Exactly(Apply(ToneKernel8, c.job8, white8),
                        {33, c.last8.red, c.last8.green, c.last8.blue}));
    EXPECT_TRUE(Exactly(Apply(ToneKernel16, c.job16, white16),
                        {33, c.last16.red, c.last16.green, c.last16.blue}));
    EXPECT_TRUE(Exactly(Apply(ToneKernelF32, c.jobF32, whiteF32),
                        {0.5f, c.lastF32.red, c.lastF32.green, c.lastF32.blue}));
  }
}

TEST(ToneKernels, BlackGivesTheFirstStopAtEveryStopCount) {
  struct Case {
    const char* what;
    ToneJob8 job8;
    ToneJob16 job16;
    ToneJobF32 jobF32;
  };
  const Case cases[] = {
      {"Solid", Job8({kMidtones8}), Job16({kMidtones16}), JobF32({kMidtonesF32})},
      {"Duotone", Job8({kShadows8, kHighlights8}), Job16({kShadows16, kHighlights16}),
       JobF32({kShadowsF32, kHighlightsF32})},
      {"Tritone", Job8({kMidtones8, kShadows8, kHighlights8}),
       Job16({kMidtones16, kShadows16, kHighlights16}),
       JobF32({kMidtonesF32, kShadowsF32, kHighlightsF32})},
      {"Pentone", Job8({kBrights8, kShadows8, kDarktones8, kMidtones8, kHighlights8}),
       Job16({kBrights16, kShadows16, kDarktones16, kMidtones16, kHighlights16}),
       JobF32({kMidtonesF32, kShadowsF32, kShadowsF32, kShadowsF32, kHighlightsF32})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Pixel8 first8 = c.job8.stops[0];
    const Pixel16 first16 = c.job16.stops[0];
    const PixelF32 firstF32 = c.jobF32.stops[0];
    EXPECT_TRUE(Exactly(Apply(ToneKernel8, c.job8, Pixel8{1, 0, 0, 0}),
                        {1, first8.red, first8.green, first8.blue}));
    EXPECT_TRUE(Exactly(Apply(ToneKernel16, c.job16, Pixel16{1, 0, 0, 0}),
                        {1, first16.red, first16.green, first16.blue}));
    EXPECT_TRUE(Exactly(Apply(ToneKernelF32, c.jobF32, PixelF32{1, 0, 0, 0}),
                        {1, firstF32.red, firstF32.green, firstF32.blue}));
  }
}

TEST(ToneKernels, SolidGivesItsStopForEveryFiniteColour) {
  const ToneJob8 solid8 = Job8({kMidtones8});
  for (const Pixel8& in : {Pixel8{0, 0, 0, 0}, Pixel8{255, 255, 255, 255}, Pixel8{17, 255, 0, 0},
                           Pixel8{99, 3, 250, 77}}) {
    SCOPED_TRACE(Show(in));
    EXPECT_TRUE(Exactly(Apply(ToneKernel8, solid8, in), {in.alpha, 128, 100, 70}));
  }
  const ToneJob16 solid16 = Job16({kMidtones16});
  for (const Pixel16& in : {Pixel16{0, 0, 0, 0}, Pixel16{32768, 32768, 32768, 32768},
                            Pixel16{65535, 65535, 65535, 65535}, Pixel16{12, 1, 40000, 3}}) {
    SCOPED_TRACE(Show(in));
    EXPECT_TRUE(Exactly(Apply(ToneKernel16, solid16, in), {in.alpha, 16448, 12850, 8995}));
  }
  const ToneJobF32 solidF32 = JobF32({kMidtonesF32});
  for (const PixelF32& in :
       {PixelF32{0, 0, 0, 0}, PixelF32{1, 1, 1, 1}, PixelF32{0.5f, -3, 7.5f, 0.1f},
        PixelF32{kPayloadNaN, 1e30f, -1e30f, 0}, PixelF32{-0.0f, -0.0f, 0, 0}}) {
    SCOPED_TRACE(Show(in));
    EXPECT_TRUE(Exactly(Apply(ToneKernelF32, solidF32, in), {in.alpha, 0.5f, 0.375f, 0.25f}));
  }
}

TEST(ToneKernels, SolidStillBlendsTowardTheInput) {
  // 128 + 127 * 0.5 = 191.5; 100 - 100 * 0.5 = 50; 70 - 70 * 0.5 = 35
  EXPECT_TRUE(Exactly(Apply(ToneBlendKernel8, Job8({kMidtones8}, 0.5f), Pixel8{9, 255, 0, 0}),
                      {9, 191, 50, 35}));
  EXPECT_TRUE(Exactly(Apply(ToneBlendKernel16, Job16({kMidtones16}, 0.5f), Pixel16{9, 32768, 0, 0}),
                      {9, 24608, 6425, 4497}));
  EXPECT_TRUE(Exactly(Apply(ToneBlendKernelF32, JobF32({kMidtonesF32}, 0.5f), PixelF32{9, 1, 0, 0}),
                      {9, 0.75f, 0.1875f, 0.125f}));
}

TEST(ToneKernels, ColoursThatAFusedMultiplyAddWouldChange) {
  // Each lands where it does only because every product is rounded before
  // it is added: fused, the 8-bit blue gives 86, the 16-bit green 20671,
  // and the float channels move by an ulp or more.
  EXPECT_TRUE(
      Exactly(Apply(ToneKernel8, Pentone8(), Pixel8{75, 15, 216, 157}), {75, 149, 123, 87}));
  EXPECT_TRUE(Exactly(Apply(ToneKernel16, Pentone16(), Pixel16{1, 6077, 31291, 29148}),
                      {1, 23599, 20672, 14582}));
  EXPECT_TRUE(Exactly(Apply(ToneKernelF32, TritoneF32(), PixelF32{1, 0.3f, 0.6f, 0.9f}),
                      {1, 0x1.16c8b4p-1f, 0x1.b8f5c2p-2f, 0x1.445a1cp-2f}));
}

// ---------------------------------------------------------------------------
// Float

TEST(ToneKernelF32, ExtrapolatesBelowZeroAndAboveOne) {
  struct Case {
    const char* what;
    float blend;  // 0: the plain kernel
    PixelF32 in, expected;
  };
  const Case cases[] = {
      // Position -1: segment 0, t -1, past Shadows away from Midtones.
      {"below zero", 0, {1, -0.5f, -0.5f, -0.5f}, {1, -0.5f, -0.375f, -0.25f}},
      // Position 4: segment 1, t 3.
      {"above one", 0, {1, 2, 2, 2}, {1, 2, 2.25f, 2.5f}},
      {"one", 0, {1, 1, 1, 1}, {1, 1, 1, 1}},
      {"above one, blended", 0.5f, {1, 2, 2, 2}, {1, 2, 2.125f, 2.25f}},
      // Half way from (-0.5, -0.375, -0.25) back to -0.5.
      {"below zero, blended", 0.5f, {1, -0.5f, -0.5f, -0.5f}, {1, -0.5f, -0.4375f, -0.375f}},
      // On Midtones exactly: position 1, segment 1, t 0.
      {"on the inner stop", 0, {0.25f, 0.5f, 0.5f, 0.5f}, {0.25f, 0.5f, 0.375f, 0.25f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PixelF32 out = c.blend == 0 ? Apply(ToneKernelF32, TritoneF32(), c.in)
                                      : Apply(ToneBlendKernelF32, TritoneF32(c.blend), c.in);
    EXPECT_TRUE(Exactly(out, c.expected));
  }
}

TEST(ToneKernelF32, WhiteIsTheRoundedDifferencePlusTheSegmentsStart) {
  // White has t exactly 1 and gives (b - a) + a, which misses b by the
  // rounding of the difference: 0.1 - 0.75 and 0.1 - 1 round up, 0.1 - 0.5
  // rounds down (0.1f is 0x1.99999ap-4).
  const ToneJobF32 job = JobF32({{7, 0.75f, 1, 0.5f}, {7, 0.1f, 0.1f, 0.1f}});
  EXPECT_TRUE(Exactly(Apply(ToneKernelF32, job, PixelF32{1, 1, 1, 1}),
                      {1, 0x1.9999ap-4f, 0x1.9999ap-4f, 0x1.999998p-4f}));
}

TEST(ToneKernelF32, NotANumberInAnyColourChannelMakesTheColourNotANumber) {
  const PixelF32 inputs[] = {
      {0.5f, kNaN, 0.5f, 0.5f},
      {0.5f, 0.5f, kNaN, 0.5f},
      {0.5f, 0.5f, 0.5f, kPayloadNaN},
  };
  struct Mode {
    const char* what;
    ToneJobF32 job;
  };
  const Mode modes[] = {
      {"Solid", JobF32({kMidtonesF32})},
      {"Duotone", JobF32({kShadowsF32, kHighlightsF32})},
      {"Tritone", TritoneF32()},
      {"Pentone", JobF32({kShadowsF32, kShadowsF32, kMidtonesF32, kHighlightsF32, kHighlightsF32})},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.what);
    for (const PixelF32& in : inputs) {
      SCOPED_TRACE(Show(in));
      EXPECT_TRUE(NaNColourWithAlpha(Apply(ToneKernelF32, mode.job, in), 0.5f));
      ToneJobF32 blended = mode.job;
      blended.blendAmount = 0.25f;
      EXPECT_TRUE(NaNColourWithAlpha(Apply(ToneBlendKernelF32, blended, in), 0.5f));
    }
  }
}

TEST(ToneKernelF32, InfinitiesTakeTheLimitSegments) {
  // Stops whose channels rise, stay and fall, so that an infinite t gives
  // +inf, not-a-number (0 times infinity) and -inf.
  const PixelF32 low{7, 0.25f, 0.5f, 0.75f};
  const PixelF32 high{7, 0.75f, 0.5f, 0.25f};
  struct Case {
    const char* what;
    ToneJobF32 job;
    float colour;  // every colour channel of the input
    float red, blue;
    bool greenNaN;
  };
  const Case cases[] = {
      // +inf: segment lastSegment, t = +inf.
      {"Duotone +inf", JobF32({low, high}), kInf, kInf, -kInf, true},
      {"Tritone +inf", JobF32({kShadowsF32, low, high}), kInf, kInf, -kInf, true},
      {"Pentone +inf", JobF32({kShadowsF32, kShadowsF32, kShadowsF32, low, high}), kInf, kInf,
       -kInf, true},
      // -inf: segment 0, t = -inf.
      {"Duotone -inf", JobF32({low, high}), -kInf, -kInf, kInf, true},
      {"Tritone -inf", JobF32({low, high, kShadowsF32}), -kInf, -kInf, kInf, true},
      {"Pentone -inf", JobF32({low, high, kShadowsF32, kShadowsF32, kShadowsF32}), -kInf, -kInf,
       kInf, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PixelF32 in{kPayloadNaN, c.colour, c.colour, c.colour};
    const PixelF32 out = Apply(ToneKernelF32, c.job, in);
    EXPECT_EQ(out.red, c.red);
    EXPECT_EQ(out.blue, c.blue);
    EXPECT_EQ(std::isnan(out.green), c.greenNaN);
    EXPECT_EQ(std::bit_cast<uint32_t>(out.alpha), std::bit_cast<uint32_t>(kPayloadNaN));
    // Blending subtracts one infinity from another in every channel.
    ToneJobF32 blended = c.job;
    blended.blendAmount = 0.5f;
    EXPECT_TRUE(NaNColourWithAlpha(Apply(ToneBlendKernelF32, blended, in), kPayloadNaN));
  }
  // One infinite channel is enough; the others stay finite.
  const PixelF32 out = Apply(ToneKernelF32, TritoneF32(), PixelF32{1, 0, kInf, 0});
  EXPECT_TRUE(Exactly(out, {1, kInf, kInf, kInf}));
}

TEST(ToneKernelF32, InfinityInSolidIsNotANumber) {
  // Infinity times a scale of 0 is not a number, so the segment is 0 and t
  // is not a number.
  for (const float colour : {kInf, -kInf}) {
    SCOPED_TRACE(colour);
    const PixelF32 in{0, colour, 0.5f, 0.5f};
    EXPECT_TRUE(NaNColourWithAlpha(Apply(ToneKernelF32, JobF32({kMidtonesF32}), in), 0));
    EXPECT_TRUE(NaNColourWithAlpha(Apply(ToneBlendKernelF32, JobF32({kMidtonesF32}, 0.5f), in), 0));
  }
}

TEST(ToneKernelF32, AlphaIsCopiedBitForBit) {
  for (const float alpha : {0.0f, -0.0f, 1.0f, -2.5f, kInf, kPayloadNaN, kSignallingNaN,
                            std::numeric_limits<float>::denorm_min()}) {
    SCOPED_TRACE(Show(PixelF32{alpha, 0, 0, 0}));
    const PixelF32 in{alpha, 0.5f, 0.5f, 0.5f};
    EXPECT_TRUE(Exactly(Apply(ToneKernelF32, TritoneF32(), in), {alpha, 0.5f, 0.375f, 0.25f}));
    EXPECT_EQ(std::bit_cast<uint32_t>(Apply(ToneBlendKernelF32, TritoneF32(0.5f), in).alpha),
              std::bit_cast<uint32_t>(alpha));
  }
}

}  // namespace
}  // namespace duskara
