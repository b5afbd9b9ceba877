// Control value reading, called directly with a real
// RenderContext on a real stand-in host's records: one check-out and one
// check-in per reading, the 16-bit and float conversions on both paths,
// the fallback from a failing colour-control service, and the service
// acquired once per context.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "command/RenderContext.h"
#include "controls/ControlValues.h"
#include "entry/Guard.h"
#include "hostsim/Host.h"
#include "tests/support/Effect.h"

namespace duskara {
namespace {

using hostsim::Host;
using hostsim::HostSettings;
namespace calls = hostsim::calls;

constexpr std::int32_t kTones = static_cast<std::int32_t>(ControlIndex::Tones);
constexpr std::int32_t kBrights = static_cast<std::int32_t>(ControlIndex::Brights);
constexpr std::int32_t kMidtones = static_cast<std::int32_t>(ControlIndex::Midtones);
constexpr std::int32_t kBlend = static_cast<std::int32_t>(ControlIndex::Blend);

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

TEST_F(ReadingTest, SliderKeysAreLinearInTime) {
  store().AddFixedKey(kBlend, 0, 0);
  store().AddFixedKey(kBlend, 10, 65536);
  const auto at = [&](std::int32_t time) {
    return ReadFixedValue(host_.input(), ControlIndex::Blend, ReadTime{time, 1, 24});
  };
  EXPECT_EQ(at(5), 0.5);
  EXPECT_EQ(at(0), 0.0);
  EXPECT_EQ(at(10), 1.0);
  EXPECT_EQ(at(-5), 0.0);  // before the first key, the first holds
  EXPECT_EQ(at(15), 1.0);  // after the last, the last holds
  EXPECT_TRUE(store().checkouts().Balanced());
}

TEST_F(ReadingTest, ColourKeysAreLinearInTime) {
  store().AddColorKey(kMidtones, 0, PixelF32{1.0f, 0.0f, 0.0f, 0.0f});
  store().AddColorKey(kMidtones, 10, PixelF32{1.0f, 1.0f, 0.5f, 0.25f});
  const ReadTime middle{5, 1, 24};
  PixelF32 floating{};
  Pixel16 sixteen{};
  ASSERT_EQ(WithContext([&](RenderContext& context) {
              floating = ReadColorF32(context, ControlIndex::Midtones, middle);
              sixteen = ReadColor16(context, ControlIndex::Midtones, middle);
            }),
            kErrorSuccess);
  ExpectPixel(floating, PixelF32{1.0f, 0.5f, 0.25f, 0.125f});
  ExpectPixel(sixteen, Pixel16{32768, 16384, 8192, 4096});
  // The 8-bit value at that time is the float colour rounded.
  ExpectPixel(ReadColor8(host_.input(), ControlIndex::Midtones, middle), Pixel8{255, 128, 64, 32});
}

TEST_F(ReadingTest, PopupKeysHoldUntilTheNext) {
  store().AddPopupKey(kTones, 0, 1);
  store().AddPopupKey(kTones, 10, 3);
  store().AddPopupKey(kTones, 20, 5);
  const auto at = [&](std::int32_t time) {
    return ReadPopup(host_.input(), ControlIndex::Tones, ReadTime{time, 1, 24});
  };
  EXPECT_EQ(at(-3), 1);
  EXPECT_EQ(at(9), 1);
  EXPECT_EQ(at(10), 3);
  EXPECT_EQ(at(19), 3);
  EXPECT_EQ(at(25), 5);
}

// The readings hand the host time, step and scale each in its place: at
// 1/600 s a step of 25 is a frame of 1/24 s, and a reading that swapped the
// two would ask for a moment 576 times later (after the last key).
TEST_F(ReadingTest, EveryReadingAsksForTheMomentOfItsTimeAndScale) {
  store().AddFixedKey(kBlend, 0, 0);
  store().AddFixedKey(kBlend, 48, 65536);  // the host's units: 1/24 s
  store().AddPopupKey(kTones, 0, 1);
  store().AddPopupKey(kTones, 12, 5);
  store().AddColorKey(kMidtones, 0, PixelF32{1.0f, 0.0f, 0.0f, 0.0f});
  store().AddColorKey(kMidtones, 48, PixelF32{1.0f, 1.0f, 0.5f, 0.25f});
  const ReadTime halfSecond{300, 25, 600};
  EXPECT_EQ(ReadFixedValue(host_.input(), ControlIndex::Blend, halfSecond), 0.25);
  EXPECT_EQ(ReadPopup(host_.input(), ControlIndex::Tones, halfSecond), 5);
  EXPECT_EQ(ReadPopup(host_.input(), ControlIndex::Tones, ReadTime{299, 25, 600}), 1);
  ExpectPixel(ReadColor8(host_.input(), ControlIndex::Midtones, halfSecond),
              Pixel8{255, 64, 32, 16});
  PixelF32 floating{};
  Pixel16 sixteen{};
  ASSERT_EQ(WithContext([&](RenderContext& context) {
              floating = ReadColorF32(context, ControlIndex::Midtones, halfSecond);
              sixteen = ReadColor16(context, ControlIndex::Midtones, halfSecond);
            }),
            kErrorSuccess);
  ExpectPixel(floating, PixelF32{1.0f, 0.25f, 0.125f, 0.0625f});
  ExpectPixel(sixteen, Pixel16{32768, 8192, 4096, 2048});
  EXPECT_EQ(journal().Count(calls::kMisuse), 0u);
  EXPECT_TRUE(store().checkouts().Balanced());
}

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
