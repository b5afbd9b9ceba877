// Control value reading, called directly with a real
// RenderContext on a real stand-in host's records: one check-out and one
// check-in per reading, the 16-bit and float conversions on both paths,
// the fallback from a failing colour-control service, and the service
// acquired once per context.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "command/RenderContext.h"
#include "controls/ControlValues.h"
#include "entry/Guard.h"
#include "hostsim/Host.h"
#include "tests/support/Controls.h"
#include "tests/support/Effect.h"

namespace duskara {
namespace {

using hostsim::Host;
using hostsim::HostSettings;
namespace calls = hostsim::calls;

using testing::kBlend;
using testing::kBrights;
using testing::kMidtones;
using testing::kTones;

void ExpectPixel(const Pixel16& actual, const Pixel16& expected) {
  EXPECT_EQ(actual.alpha, expected.alpha);
  EXPECT_EQ(actual.red, expected.red);
  EXPECT_EQ(actual.green, expected.green);
  EXPECT_EQ(actual.blue, expected.blue);
}

// Exact: floats are compared as values, no tolerance.
void ExpectPixel(const PixelF32& actual, const PixelF32& expected) {
  EXPECT_EQ(actual.alpha, expected.alpha);
  EXPECT_EQ(actual.red, expected.red);
  EXPECT_EQ(actual.green, expected.green);
  EXPECT_EQ(actual.blue, expected.blue);
}

void ExpectPixel(const Pixel8& actual, const Pixel8& expected) {
  EXPECT_EQ(actual.alpha, expected.alpha);
  EXPECT_EQ(actual.red, expected.red);
  EXPECT_EQ(actual.green, expected.green);
  EXPECT_EQ(actual.blue, expected.blue);
}

// A host with the effect's controls defined, current on this thread so the
// broker finds it, its journal emptied.
class ReadingTest : public ::testing::Test {
 protected:
  explicit ReadingTest(HostSettings settings = {})
      : host_(testing::Effect(), settings), scope_(&host_) {}
  void SetUp() override {
    ASSERT_EQ(host_.Setup(), kErrorSuccess);
    host_.journal().Clear();
  }

  hostsim::ControlStore& store() { return host_.controls(); }
  hostsim::Journal& journal() { return host_.journal(); }
  ReadTime Now() { return CurrentTime(host_.input()); }

  // Runs `read` with a context on the host's records, as a command does,
  // and gives the code the guard makes of what it raises.
  template <typename Read>
  ErrorCode WithContext(Read&& read) {
    return Guarded([&] {
      RenderContext context(host_.input(), host_.output(), store().Array(), nullptr);
      read(context);
      return kErrorSuccess;
    });
  }

  Pixel16 Read16(ControlIndex index) {
    Pixel16 color{};
    EXPECT_EQ(WithContext([&](RenderContext& c) { color = ReadColor16(c, index, Now()); }),
              kErrorSuccess);
    return color;
  }
  PixelF32 ReadF32(ControlIndex index) {
    PixelF32 color{};
    EXPECT_EQ(WithContext([&](RenderContext& c) { color = ReadColorF32(c, index, Now()); }),
              kErrorSuccess);
    return color;
  }

  // The calls of the journal as "call:index", the services by name.
  std::vector<std::string> Calls() {
    std::vector<std::string> seen;
    for (const auto& e : journal().Entries()) {
      if (e.call == calls::kAcquire || e.call == calls::kRelease)
        seen.push_back(e.call + ":" + e.name +
                       (e.call == calls::kAcquire && !e.granted ? ":refused" : ""));
      else
        seen.push_back(e.call + ":" + std::to_string(e.index));
    }
    return seen;
  }

  Host host_;
  Host::Scope scope_;
};

class OldHostReadingTest : public ReadingTest {
 protected:
  OldHostReadingTest() : ReadingTest(HostSettings{12, 10, 0}) {}
};

const std::string kColorService = DUSKARA_SERVICE_COLOR_CONTROL;

// ---- Popup, slider and 8-bit colour ---------------------------------------

TEST_F(ReadingTest, PopupGivesTheChoiceAsTheHostHoldsIt) {
  for (std::int32_t choice : {1, 2, 3, 4, 5, 0, 99, -4}) {
    SCOPED_TRACE(choice);
    journal().Clear();
    store().SetPopup(kTones, choice);
    EXPECT_EQ(ReadPopup(host_.input(), ControlIndex::Tones, Now()), choice);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"checkout:1", "checkin:1"}));
  }
  EXPECT_TRUE(store().checkouts().Balanced());
}

TEST_F(ReadingTest, FixedValueIsDividedBy65536Exactly) {
  const struct {
    std::int32_t fixed;
    double expected;
  } cases[] = {{32768, 0.5},
               {65536, 1.0},
               {-1, -1.52587890625e-05},
               {0, 0.0},
               {131072, 2.0},  // not clamped
               {1, 1.52587890625e-05},
               {std::numeric_limits<std::int32_t>::min(), -32768.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixed);
    journal().Clear();
    store().SetFixed(kBlend, c.fixed);
    EXPECT_EQ(ReadFixedValue(host_.input(), ControlIndex::Blend, Now()), c.expected);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"checkout:7", "checkin:7"}));
  }
  EXPECT_TRUE(store().checkouts().Balanced());
}

TEST_F(ReadingTest, Color8ForcesAlphaTo255AndNeverAsksTheService) {
  store().SetColor8(kBrights, Pixel8{0, 192, 170, 120});
  ExpectPixel(ReadColor8(host_.input(), ControlIndex::Brights, Now()), Pixel8{255, 192, 170, 120});
  store().SetColor8(kBrights, Pixel8{17, 1, 2, 3});
  ExpectPixel(ReadColor8(host_.input(), ControlIndex::Brights, Now()), Pixel8{255, 1, 2, 3});
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"checkout:3", "checkin:3", "checkout:3", "checkin:3"}));
}

TEST_F(ReadingTest, ReadingsCheckOutAtTheTimeGiven) {
  ReadPopup(host_.input(), ControlIndex::Tones, ReadTime{48, 2, 24});
  ReadFixedValue(host_.input(), ControlIndex::Blend, ReadTime{-12, 1, 24});
  const auto checkouts = journal().Of(calls::kCheckout);
  ASSERT_EQ(checkouts.size(), 2u);
  EXPECT_EQ(checkouts[0].time, 48);
  EXPECT_EQ(checkouts[1].time, -12);
}

// ---- The converted path: hosts older than 12.11 ---------------------------

struct WorkedValue {
  Pixel8 eight;
  Pixel16 sixteen;
  PixelF32 floating;
};
const WorkedValue kWorkedValues[] = {
    {{255, 192, 170, 120},
     {32768, 24672, 21845, 15420},
     {1.0f, 0.75294125f, 0.6666667f, 0.47058827f}},
    {{255, 128, 100, 70}, {32768, 16448, 12850, 8995}, {1.0f, 0.5019608f, 0.3921569f, 0.27450982f}},
    {{255, 64, 50, 10}, {32768, 8224, 6425, 1285}, {1.0f, 0.2509804f, 0.19607845f, 0.039215688f}},
    {{255, 255, 0, 1}, {32768, 32768, 0, 129}, {1.0f, 1.0f, 0.0f, 0.003921569f}},
};

TEST_F(OldHostReadingTest, Color16AndF32ConvertThe8BitColour) {
  for (const WorkedValue& v : kWorkedValues) {
    SCOPED_TRACE(int{v.eight.red});
    journal().Clear();
    store().SetColor8(kMidtones, v.eight);
    ExpectPixel(Read16(ControlIndex::Midtones), v.sixteen);
    ExpectPixel(ReadF32(ControlIndex::Midtones), v.floating);
    // One check-out and one check-in each; no service at all.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"checkout:4", "checkin:4", "checkout:4", "checkin:4"}));
  }
}

TEST_F(OldHostReadingTest, StoredAlphaZeroStillBecomesFull) {
  store().SetColor8(kMidtones, Pixel8{0, 128, 100, 70});
  ExpectPixel(Read16(ControlIndex::Midtones), Pixel16{32768, 16448, 12850, 8995});
  const PixelF32 color = ReadF32(ControlIndex::Midtones);
  EXPECT_EQ(color.alpha, 1.0f);  // 255 times the scale is exactly 1
}

TEST_F(OldHostReadingTest, ScaleIsTheFloatNearestToOneOver255) {
  store().SetColor8(kMidtones, Pixel8{255, 1, 0, 0});
  const PixelF32 color = ReadF32(ControlIndex::Midtones);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(color.red), 0x3B808081u);
}

// ---- The service path: hosts of 12.11 and later ---------------------------

TEST_F(ReadingTest, ServiceColourOutsideZeroToOne) {
  store().SetColor(kBrights, PixelF32{1.0f, 0.5f, 1.2f, -0.1f});
  ExpectPixel(Read16(ControlIndex::Brights), Pixel16{32768, 16384, 32768, 0});
  ExpectPixel(ReadF32(ControlIndex::Brights), PixelF32{1.0f, 0.5f, 1.2f, -0.1f});
  // The record's own 8-bit colour is the float colour rounded and clamped.
  ExpectPixel(store().Record(kBrights).value.color.value, Pixel8{255, 128, 255, 0});
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "checkout:3", "acquire:" + kColorService, "color-control:3", "checkin:3",
                         "release:" + kColorService, "checkout:3", "acquire:" + kColorService,
                         "color-control:3", "checkin:3", "release:" + kColorService}));
}

TEST_F(ReadingTest, ServiceColourIsTruncatedNotRounded) {
  const float belowOne = 0.99999994f;  // the float just below 1
  store().SetColor(kBrights, PixelF32{belowOne, belowOne, 0.5f / 32768.0f, 1.5f / 32768.0f});
  ExpectPixel(Read16(ControlIndex::Brights), Pixel16{32767, 32767, 0, 1});
}

TEST_F(ReadingTest, ServiceNaNAndInfinities) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  store().SetColor(kBrights, PixelF32{nan, inf, -inf, -0.0f});
  // NaNs become 0, like everything at or below 0.
  ExpectPixel(Read16(ControlIndex::Brights), Pixel16{0, 32768, 0, 0});
  const PixelF32 color = ReadF32(ControlIndex::Brights);
  EXPECT_TRUE(std::isnan(color.alpha));
  EXPECT_EQ(color.red, inf);
  EXPECT_EQ(color.green, -inf);
  EXPECT_TRUE(std::signbit(color.blue));
}

TEST_F(ReadingTest, Color8OnANewHostStillNeverAsksTheService) {
  store().SetColor(kBrights, PixelF32{1.0f, 0.5f, 1.2f, -0.1f});
  ExpectPixel(ReadColor8(host_.input(), ControlIndex::Brights, Now()), Pixel8{255, 128, 255, 0});
  EXPECT_EQ(Calls(), (std::vector<std::string>{"checkout:3", "checkin:3"}));
}

TEST_F(ReadingTest, TheInterfaceVersionChoosesThePath) {
  const struct {
    std::int16_t major, minor;
    bool service;
  } cases[] = {{12, 10, false}, {12, 0, false}, {11, 99, false}, {12, 11, true},
               {12, 12, true},  {13, 0, true},  {13, 28, true},  {14, 0, true}};
  // 0.5 tells the paths apart: the service gives 16384 and 0.5, the 8-bit
  // colour 128 gives 16448 and 0.5019608.
  store().SetColor(kMidtones, PixelF32{1.0f, 0.5f, 0.5f, 0.5f});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    host_.SetInterfaceVersion(c.major, c.minor);
    journal().Clear();
    const Pixel16 sixteen = Read16(ControlIndex::Midtones);
    const PixelF32 floating = ReadF32(ControlIndex::Midtones);
    EXPECT_EQ(IsNewHost(host_.input()), c.service);
    if (c.service) {
      ExpectPixel(sixteen, Pixel16{32768, 16384, 16384, 16384});
      ExpectPixel(floating, PixelF32{1.0f, 0.5f, 0.5f, 0.5f});
    } else {
      ExpectPixel(sixteen, Pixel16{32768, 16448, 16448, 16448});
      ExpectPixel(floating, PixelF32{1.0f, 0.5019608f, 0.5019608f, 0.5019608f});
    }
    EXPECT_EQ(journal().Count(calls::kColorControl), c.service ? 2u : 0u);
    EXPECT_EQ(journal().Count(calls::kAcquire), c.service ? 2u : 0u);
    EXPECT_TRUE(journal().ServicesBalanced());
  }
}

TEST_F(ReadingTest, AFailingServiceFallsBackTo8BitWithASecondCheckout) {
  store().SetColor(kBrights, PixelF32{1.0f, 192 / 255.0f, 170 / 255.0f, 120 / 255.0f});
  host_.faults().FailCall(std::string(calls::kColorControl), 777);
  // Exactly what an older host gives, from the rounded 8-bit colour.
  ExpectPixel(Read16(ControlIndex::Brights), kWorkedValues[0].sixteen);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"checkout:3", "acquire:" + kColorService,
                                               "color-control:3", "checkin:3", "checkout:3",
                                               "checkin:3", "release:" + kColorService}));
  EXPECT_EQ(journal().Of(calls::kColorControl)[0].result, 777);
  journal().Clear();
  ExpectPixel(ReadF32(ControlIndex::Brights), kWorkedValues[0].floating);
  EXPECT_EQ(journal().Count(calls::kCheckout), 2u);
  EXPECT_EQ(journal().Count(calls::kCheckin), 2u);
  EXPECT_TRUE(store().checkouts().Balanced());
  EXPECT_TRUE(journal().ServicesBalanced());
}

TEST_F(ReadingTest, FiveColourReadingsAcquireTheServiceOnceAndReleaseItOnce) {
  EXPECT_EQ(WithContext([&](RenderContext& context) {
              ReadColor16(context, ControlIndex::Highlights, Now());
              ReadColorF32(context, ControlIndex::Brights, Now());
              ReadColor16(context, ControlIndex::Midtones, Now());
              ReadColorF32(context, ControlIndex::Darktones, Now());
              ReadColor16(context, ControlIndex::Shadows, Now());
              EXPECT_EQ(journal().Count(calls::kRelease), 0u);  // held for the context
            }),
            kErrorSuccess);
  EXPECT_EQ(journal().Count(calls::kAcquire, kColorService), 1u);
  EXPECT_EQ(journal().Count(calls::kRelease, kColorService), 1u);
  EXPECT_EQ(journal().Count(calls::kAcquire), 1u);
  EXPECT_EQ(journal().Count(calls::kColorControl), 5u);
  EXPECT_EQ(journal().Count(calls::kCheckout), 5u);
  EXPECT_EQ(journal().Count(calls::kCheckin), 5u);
  EXPECT_TRUE(journal().ServicesBalanced());
  EXPECT_TRUE(store().checkouts().Balanced());
}

TEST_F(ReadingTest, ARefusedServiceRaises516AfterTheCheckin) {
  for (ErrorCode refusal : {hostsim::kHostErrorRefused, ErrorCode{kErrorSuccess}}) {
    for (bool floating : {false, true}) {
      SCOPED_TRACE(std::to_string(refusal) + (floating ? " float" : " 16-bit"));
      journal().Clear();
      host_.faults().Clear();
      host_.faults().RefuseService(kColorService, refusal);
      const ErrorCode code = WithContext([&](RenderContext& context) {
        if (floating)
          ReadColorF32(context, ControlIndex::Brights, Now());
        else
          ReadColor16(context, ControlIndex::Brights, Now());
        ADD_FAILURE() << "a refused service must raise";
      });
      EXPECT_EQ(code, kErrorUnavailable);
      EXPECT_EQ(Calls(), (std::vector<std::string>{
                             "checkout:3", "acquire:" + kColorService + ":refused", "checkin:3"}));
      EXPECT_TRUE(store().checkouts().Balanced());
      EXPECT_TRUE(journal().ServicesBalanced());
    }
  }
}

TEST_F(OldHostReadingTest, ARefusedServiceDoesNotMatterToAnOldHost) {
  host_.faults().RefuseService(kColorService);
  store().SetColor8(kMidtones, kWorkedValues[1].eight);
  ExpectPixel(Read16(ControlIndex::Midtones), kWorkedValues[1].sixteen);
  EXPECT_EQ(journal().Count(calls::kAcquire), 0u);
}

TEST_F(ReadingTest, AFailingCheckoutReadsZerosAndIsStillCheckedIn) {
  store().SetColor8(kBrights, Pixel8{255, 1, 2, 3});
  store().SetFixed(kBlend, 65536);
  host_.faults().FailCall(std::string(calls::kCheckout), 9);
  EXPECT_EQ(ReadFixedValue(host_.input(), ControlIndex::Blend, Now()), 0.0);
  ExpectPixel(ReadColor8(host_.input(), ControlIndex::Brights, Now()), Pixel8{255, 0, 0, 0});
  EXPECT_EQ(journal().Count(calls::kCheckin), 2u);
  EXPECT_TRUE(store().checkouts().Balanced());
}

// ---- Keyframes, read through check-out ------------------------------------

// Keys of Blend, Tones and Midtones, the host's time units 1/24 s.
struct KeySet {
  const char* name;
  std::vector<std::pair<std::int32_t, std::int32_t>> blend;  // time, 16.16
  std::vector<std::pair<std::int32_t, std::int32_t>> tones;  // time, choice
  std::vector<std::pair<std::int32_t, PixelF32>> color;      // time, colour
};

constexpr std::int32_t kFirst = -2000000000;
constexpr std::int32_t kLast = 2000000000;

const KeySet kTenApart = {"TenApart",
                          {{0, 0}, {10, 65536}},
                          {{0, 1}, {10, 3}, {20, 5}},
                          {{0, {1.0f, 0.0f, 0.0f, 0.0f}}, {10, {1.0f, 1.0f, 0.5f, 0.25f}}}};
// Tones turns to 5 at half a second.
const KeySet kTwoSeconds = {"TwoSeconds",
                            {{0, 0}, {48, 65536}},
                            {{0, 1}, {12, 5}},
                            {{0, {1.0f, 0.0f, 0.0f, 0.0f}}, {48, {1.0f, 1.0f, 0.5f, 0.25f}}}};
// Tones turns to 3 at one second.
const KeySet kSecondSteps = {"SecondSteps",
                             {{0, 0}, {48, 65536}},
                             {{0, 1}, {24, 3}, {48, 5}},
                             {{0, {1.0f, 0.0f, 0.0f, 0.0f}}, {48, {1.0f, 1.0f, 0.5f, 0.25f}}}};
// Four billion time units apart: their distance does not fit in the 32-bit
// times themselves.
const KeySet kRangeEnds = {"RangeEnds",
                           {{kFirst, 0}, {kLast, 65536}},
                           {{kFirst, 1}, {kLast, 5}},
                           {{kFirst, {1.0f, 0.0f, 0.0f, 1.0f}}, {kLast, {1.0f, 1.0f, 0.5f, 0.0f}}}};

// The values of the set's controls at one moment, as far as the row says.
struct KeyRow {
  const KeySet* keys;
  ReadTime at;
  std::optional<std::int32_t> blend = {};  // 16.16
  std::optional<std::int32_t> tones = {};
  std::optional<PixelF32> color = {};  // exactly, as the colour service gives it
  std::optional<Pixel16> color16 = {};
  std::optional<Pixel8> color8 = {};
};

std::ostream& operator<<(std::ostream& out, const KeyRow& row) {
  return out << row.keys->name << " at " << row.at.time << ", step " << row.at.timeStep
             << ", scale " << row.at.timeScale;
}

// The stand-in host interpolates; the effect asks for the moment with time,
// step and scale each in its place. Every row is read both ways: through the
// host's own check-out and colour service, and through the effect's readers.
const KeyRow kKeyRows[] = {
    // Sliders and colours are linear between keys; before the first key the
    // first holds, after the last the last.
    {&kTenApart,
     {5, 1, 24},
     32768,
     {},
     PixelF32{1.0f, 0.5f, 0.25f, 0.125f},
     Pixel16{32768, 16384, 8192, 4096},
     Pixel8{255, 128, 64, 32}},
    {&kTenApart, {0, 1, 24}, 0},
    {&kTenApart, {10, 1, 24}, 65536},
    {&kTenApart, {-5, 1, 24}, 0},
    {&kTenApart, {15, 1, 24}, 65536},
    // Popups hold each key until the next.
    {&kTenApart, {-3, 1, 24}, {}, 1},
    {&kTenApart, {9, 1, 24}, {}, 1},
    {&kTenApart, {10, 1, 24}, {}, 3},
    {&kTenApart, {19, 1, 24}, {}, 3},
    {&kTenApart, {25, 1, 24}, {}, 5},
    // At 1/600 s a step of 25 is a frame of 1/24 s; a reading that swapped
    // the two would ask for a moment 576 times later (after the last key).
    {&kTwoSeconds,
     {300, 25, 600},
     16384,
     5,
     PixelF32{1.0f, 0.25f, 0.125f, 0.0625f},
     Pixel16{32768, 8192, 4096, 2048},
     Pixel8{255, 64, 32, 16}},
    {&kTwoSeconds, {299, 25, 600}, {}, 1},
    // A time t at scale s is t / s seconds, whatever the host's own scale.
    {&kSecondSteps, {24, 1, 24}, 32768, 3, PixelF32{1.0f, 0.5f, 0.25f, 0.125f}},  // 1 s
    {&kSecondSteps, {600, 25, 600}, 32768, 3, PixelF32{1.0f, 0.5f, 0.25f, 0.125f}},
    {&kSecondSteps, {1, 1, 1}, 32768, 3, PixelF32{1.0f, 0.5f, 0.25f, 0.125f}},
    {&kSecondSteps, {12, 1, 24}, 16384, 1, PixelF32{1.0f, 0.25f, 0.125f, 0.0625f}},  // 0.5 s
    {&kSecondSteps, {300, 25, 600}, 16384, 1, PixelF32{1.0f, 0.25f, 0.125f, 0.0625f}},
    // 23.96 of the host's units.
    {&kSecondSteps,
     {599, 25, 600},
     32713,
     1,
     PixelF32{1.0f, 0.49916667f, 0.49916667f / 2, 0.49916667f / 4}},
    // Step and scale swapped: 24 s, and 12 s.
    {&kSecondSteps, {24, 24, 1}, 65536, 5, PixelF32{1.0f, 1.0f, 0.5f, 0.25f}},
    {&kSecondSteps, {300, 600, 25}, 65536, 5, PixelF32{1.0f, 1.0f, 0.5f, 0.25f}},
    {&kSecondSteps, {-24, 1, 24}, 0, 1, PixelF32{1.0f, 0.0f, 0.0f, 0.0f}},  // before the first
    // Keys at the ends of the time range interpolate exactly.
    {&kRangeEnds, {INT32_MIN, 1, 24}, 0, 1, PixelF32{1.0f, 0.0f, 0.0f, 1.0f}},
    {&kRangeEnds, {kFirst, 1, 24}, 0, 1, PixelF32{1.0f, 0.0f, 0.0f, 1.0f}},
    {&kRangeEnds, {kFirst + 1, 1, 24}, 0, 1, PixelF32{1.0f, 2.5e-10f, 1.25e-10f, 1.0f}},
    {&kRangeEnds, {-1000000000, 1, 24}, 16384, 1, PixelF32{1.0f, 0.25f, 0.125f, 0.75f}},
    {&kRangeEnds, {0, 1, 24}, 32768, 1, PixelF32{1.0f, 0.5f, 0.25f, 0.5f}},
    {&kRangeEnds, {1000000000, 1, 24}, 49152, 1, PixelF32{1.0f, 0.75f, 0.375f, 0.25f}},
    // The colour's fraction, a float, is 1 here.
    {&kRangeEnds, {kLast - 1, 1, 24}, 65536, 1, PixelF32{1.0f, 1.0f, 0.5f, 0.0f}},
    {&kRangeEnds, {kLast, 1, 24}, 65536, 5, PixelF32{1.0f, 1.0f, 0.5f, 0.0f}},
    {&kRangeEnds, {INT32_MAX, 1, 24}, 65536, 5, PixelF32{1.0f, 1.0f, 0.5f, 0.0f}},
};

class KeyframeReadingTest : public ReadingTest, public ::testing::WithParamInterface<KeyRow> {
 protected:
  void SetKeys(const KeySet& keys) {
    for (const auto& [time, value] : keys.blend) store().AddFixedKey(kBlend, time, value);
    for (const auto& [time, choice] : keys.tones) store().AddPopupKey(kTones, time, choice);
    for (const auto& [time, color] : keys.color) store().AddColorKey(kMidtones, time, color);
  }

  // The host's own answer: a check-out at the row's moment, and for the
  // colour the colour service on the checked-out record.
  ControlRecord HostCheckout(std::int32_t index, PixelF32* exact = nullptr) {
    const ReadTime at = GetParam().at;
    ControlRecord record;
    EXPECT_EQ(host_.input().checkoutControl(host_.ref(), index, at.time, at.timeStep, at.timeScale,
                                            &record),
              kErrorSuccess);
    if (exact != nullptr) {
      const void* table = nullptr;
      EXPECT_EQ(host_.Acquire(DUSKARA_SERVICE_COLOR_CONTROL, kServiceColorControlVersion, &table),
                kErrorSuccess);
      EXPECT_EQ(static_cast<const ColorControlServiceTable*>(table)->getFloatColor(host_.ref(),
                                                                                   &record, exact),
                kErrorSuccess);
      host_.Release(DUSKARA_SERVICE_COLOR_CONTROL, kServiceColorControlVersion);
    }
    EXPECT_EQ(host_.input().checkinControl(host_.ref(), &record), kErrorSuccess);
    return record;
  }
};

TEST_P(KeyframeReadingTest, ReadsTheValueAtTheMomentAsked) {
  const KeyRow& row = GetParam();
  SetKeys(*row.keys);
  if (row.blend) {
    EXPECT_EQ(HostCheckout(kBlend).value.fixedSlider.value, *row.blend);
    EXPECT_EQ(ReadFixedValue(host_.input(), ControlIndex::Blend, row.at), *row.blend / 65536.0);
  }
  if (row.tones) {
    EXPECT_EQ(HostCheckout(kTones).value.popup.value, *row.tones);
    EXPECT_EQ(ReadPopup(host_.input(), ControlIndex::Tones, row.at), *row.tones);
  }
  if (row.color) {
    PixelF32 exact{};
    HostCheckout(kMidtones, &exact);
    ExpectPixel(exact, *row.color);
    PixelF32 floating{};
    ASSERT_EQ(WithContext([&](RenderContext& context) {
                floating = ReadColorF32(context, ControlIndex::Midtones, row.at);
              }),
              kErrorSuccess);
    ExpectPixel(floating, *row.color);
  }
  if (row.color16) {
    Pixel16 sixteen{};
    ASSERT_EQ(WithContext([&](RenderContext& context) {
                sixteen = ReadColor16(context, ControlIndex::Midtones, row.at);
              }),
              kErrorSuccess);
    ExpectPixel(sixteen, *row.color16);
  }
  // The 8-bit value at that time is the float colour rounded.
  if (row.color8) {
    ExpectPixel(ReadColor8(host_.input(), ControlIndex::Midtones, row.at), *row.color8);
  }
  EXPECT_EQ(journal().Count(calls::kMisuse), 0u);
  EXPECT_TRUE(store().checkouts().Balanced());
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyframeReadingTest, ::testing::ValuesIn(kKeyRows),
                         [](const ::testing::TestParamInfo<KeyRow>& info) {
                           return std::string(info.param.keys->name) + "_" +
                                  std::to_string(info.index);
                         });

TEST_F(ReadingTest, TheArrayShowsTheValuesAtTheHostsCurrentTime) {
  store().AddFixedKey(kBlend, 0, 0);
  store().AddFixedKey(kBlend, 10, 65536);
  EXPECT_EQ(store().Record(kBlend).value.fixedSlider.value, 0);
  host_.SetTime(5, 1, 24);
  EXPECT_EQ(store().Record(kBlend).value.fixedSlider.value, 32768);
  EXPECT_EQ(ReadFixedValue(host_.input(), ControlIndex::Blend, Now()), 0.5);
  // A value set directly replaces the keys.
  store().SetFixed(kBlend, 6553);
  EXPECT_EQ(ReadFixedValue(host_.input(), ControlIndex::Blend, ReadTime{10, 1, 24}),
            6553 / 65536.0);
}

}  // namespace
}  // namespace duskara
