// The stand-in host's control state on its own: check-outs it can account
// for, misuse it journals, and the rounding of float colours to the 8-bit
// value of a record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/ControlSet.h"
#include "hostsim/Host.h"
#include "tests/support/Effect.h"

namespace duskara {
namespace {

using hostsim::Host;
namespace calls = hostsim::calls;

class ControlStoreTest : public ::testing::Test {
 protected:
  ControlStoreTest() : host_(testing::Effect()), scope_(&host_) {}
  void SetUp() override {
    ASSERT_EQ(host_.Setup(), kErrorSuccess);
    host_.journal().Clear();
  }
  // Step 1 and scale 24 are the host's own units, so `time` here is directly a key time of the
  // store.
  ErrorCode Checkout(std::int32_t index, ControlRecord* record, std::int32_t time = 0) {
    return host_.input().checkoutControl(host_.ref(), index, time, 1, 24, record);
  }
  ErrorCode Checkin(ControlRecord* record) {
    return host_.input().checkinControl(host_.ref(), record);
  }

  // Declared before scope_, which holds its address: members are built in this order and destroyed
  // in reverse.
  Host host_;
  Host::Scope scope_;
};

TEST_F(ControlStoreTest, TheArrayHasTheLayerThenTheSevenControls) {
  // Fatal, because the loop below reads entries 1 to 7.
  ASSERT_EQ(host_.controls().Count(), 8);
  ControlRecord** array = host_.controls().Array();
  EXPECT_EQ(array[0]->kind, kControlKindLayer);
  // A control's id is not its place in the array: index 1 has id 5 and index 7 has id 4. The other
  // tests address controls by index.
  const std::int32_t ids[] = {5, 1, 6, 2, 7, 3, 4};
  for (std::int32_t i = 1; i <= 7; ++i) EXPECT_EQ(array[i]->id, ids[i - 1]);
}

// Does without the fixture, whose SetUp would already have defined the controls.
TEST(ControlArray, BeforeDefineControlsEveryEntryButTheLayerIsNull) {
  // Room for every record the effect reads from the array, so that a
  // command sent too early meets null entries, not the array's end.
  static_assert(hostsim::kControlArrayEntries >= kControlCount);
  Host host(testing::Effect());
  ASSERT_EQ(host.controls().ArrayEntries(), hostsim::kControlArrayEntries);
  // Fetched once and read again after the command, so DefineControls has to fill this same array
  // in place.
  ControlRecord** array = host.controls().Array();
  EXPECT_EQ(array[0]->kind, kControlKindLayer);
  for (std::int32_t i = 1; i < hostsim::kControlArrayEntries; ++i) EXPECT_EQ(array[i], nullptr);
  // DefineControls fills them in order; a failure leaves the rest null.
  host.faults().FailCall(std::string(calls::kAddControl), 9, 4);
  // The fourth control added fails with 9, and the command passes that code on. Entries 1 to 3 are
  // filled by then.
  EXPECT_EQ(host.Call(kCommandDefineControls), 9);
  for (std::int32_t i = 1; i < hostsim::kControlArrayEntries; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(array[i] != nullptr, i <= 3);
  }
}

TEST_F(ControlStoreTest, EveryCheckoutCheckedInOnceIsBalanced) {
  ControlRecord a, b;
  EXPECT_EQ(Checkout(3, &a), kErrorSuccess);
  EXPECT_EQ(Checkout(4, &b), kErrorSuccess);
  EXPECT_FALSE(host_.controls().CheckoutsBalanced());
  EXPECT_EQ(host_.controls().OpenCheckouts(), 2u);
  // Returned in the opposite order: a check-in is matched by its record, and the journal shows
  // index 4 before index 3.
  EXPECT_EQ(Checkin(&b), kErrorSuccess);
  EXPECT_EQ(Checkin(&a), kErrorSuccess);
  EXPECT_TRUE(host_.controls().CheckoutsBalanced());
  const auto checkins = host_.journal().Of(calls::kCheckin);
  ASSERT_EQ(checkins.size(), 2u);
  EXPECT_EQ(checkins[0].index, 4);
  EXPECT_EQ(checkins[1].index, 3);
  EXPECT_EQ(host_.journal().Count(calls::kMisuse), 0u);
}

TEST_F(ControlStoreTest, ACheckinOfAnUnknownRecordIsMisuse) {
  ControlRecord a, stranger;
  ASSERT_EQ(Checkout(3, &a), kErrorSuccess);
  ASSERT_EQ(Checkin(&a), kErrorSuccess);
  // The first check-in closed the record, so the host no longer knows it as open.
  EXPECT_EQ(Checkin(&a), hostsim::kHostErrorBadArgument);  // twice
  EXPECT_EQ(Checkin(&stranger), hostsim::kHostErrorBadArgument);
  EXPECT_EQ(host_.journal().Count(calls::kMisuse), 2u);
  // Nothing is left open, yet the two check-ins without a check-out spoil the balance.
  EXPECT_FALSE(host_.controls().CheckoutsBalanced());
}

TEST_F(ControlStoreTest, ASecondCheckoutIntoAnOpenRecordIsMisuse) {
  ControlRecord a;
  ASSERT_EQ(Checkout(3, &a), kErrorSuccess);
  // The host journals the misuse but still succeeds and fills the record.
  ASSERT_EQ(Checkout(4, &a), kErrorSuccess);
  EXPECT_EQ(host_.journal().Count(calls::kMisuse), 1u);
  EXPECT_EQ(Checkin(&a), kErrorSuccess);
  // Two check-outs went into one record and only one could be returned.
  EXPECT_FALSE(host_.controls().CheckoutsBalanced());
}

TEST_F(ControlStoreTest, ACheckoutGivesACopyOfTheRecordWithTheValueAtTheTime) {
  // Keys of 0 at time 0 and 4 at time 4 make the value equal to the time, so 3 is expected at time
  // 3.
  host_.controls().AddFixedKey(7, 0, 0);
  host_.controls().AddFixedKey(7, 4, 4);
  ControlRecord record;
  // A pattern, so that a field the check-out left unwritten would show in the comparison.
  std::memset(&record, 0xAB, sizeof record);
  ASSERT_EQ(Checkout(7, &record, 3), kErrorSuccess);
  ControlRecord expected = host_.controls().Record(7);
  expected.value.fixedSlider.value = 3;
  // Compares only the bytes that come before `value`; the value is checked on its own below.
  EXPECT_EQ(std::memcmp(&record, &expected, offsetof(ControlRecord, value)), 0);
  EXPECT_EQ(record.value.fixedSlider.value, 3);
  EXPECT_STREQ(record.name, "Blend w. Original");
  Checkin(&record);
}

// Keys four billion time units apart: their distance does not fit in the
// 32-bit times themselves.
TEST_F(ControlStoreTest, KeysAtTheEndsOfTheTimeRangeInterpolateExactly) {
  // The keys lie 4000000000 apart, past the 2147483647 a 32-bit time can hold, so the subtraction
  // needs a wider type.
  constexpr std::int32_t kFirst = -2000000000, kLast = 2000000000;
  hostsim::ControlStore& store = host_.controls();
  store.AddFixedKey(7, kFirst, 0);
  store.AddFixedKey(7, kLast, 65536);
  store.AddColorKey(2, kFirst, PixelF32{1.0f, 0.0f, 0.0f, 1.0f});
  store.AddColorKey(2, kLast, PixelF32{1.0f, 1.0f, 0.5f, 0.0f});
  store.AddPopupKey(1, kFirst, 1);
  store.AddPopupKey(1, kLast, 5);
  // At -1000000000 a quarter of the way is done: 65536 / 4 is 16384. One unit after the first key
  // the slider has moved by about 0.000016, which rounds to 0. Outside the keys the nearest one
  // holds, and a popup keeps the earlier key's value until the next is reached.
  const struct {
    std::int32_t time;
    std::int32_t blend;
    PixelF32 color;
    std::int32_t tones;
  } cases[] = {
      {INT32_MIN, 0, {1.0f, 0.0f, 0.0f, 1.0f}, 1},
      {kFirst, 0, {1.0f, 0.0f, 0.0f, 1.0f}, 1},
      {kFirst + 1, 0, {1.0f, 2.5e-10f, 1.25e-10f, 1.0f}, 1},
      {-1000000000, 16384, {1.0f, 0.25f, 0.125f, 0.75f}, 1},
      {0, 32768, {1.0f, 0.5f, 0.25f, 0.5f}, 1},
      {1000000000, 49152, {1.0f, 0.75f, 0.375f, 0.25f}, 1},
      // The colour's fraction, a float, is 1 here.
      {kLast - 1, 65536, {1.0f, 1.0f, 0.5f, 0.0f}, 1},
      {kLast, 65536, {1.0f, 1.0f, 0.5f, 0.0f}, 5},
      {INT32_MAX, 65536, {1.0f, 1.0f, 0.5f, 0.0f}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    ControlRecord blend, tones;
    ASSERT_EQ(Checkout(7, &blend, c.time), kErrorSuccess);
    ASSERT_EQ(Checkout(1, &tones, c.time), kErrorSuccess);
    EXPECT_EQ(blend.value.fixedSlider.value, c.blend);
    EXPECT_EQ(tones.value.popup.value, c.tones);
    Checkin(&blend);
    Checkin(&tones);
    // Read from the store directly, which needs no check-out.
    const PixelF32 color = store.FloatColorAt(2, c.time);
    EXPECT_EQ(color.alpha, c.color.alpha);
    EXPECT_EQ(color.red, c.color.red);
    EXPECT_EQ(color.green, c.color.green);
    EXPECT_EQ(color.blue, c.color.blue);
  }
}

// A time t at scale s is t / s seconds; the host's key times are in its own
// scale's units (24 a second here). A step passed for the scale describes
// another moment.
TEST_F(ControlStoreTest, ACheckoutReadsTheMomentItsTimeAndScaleDescribe) {
  hostsim::ControlStore& store = host_.controls();
  // The key times below are written for this scale.
  ASSERT_EQ(host_.input().timeScale, 24);
  store.AddFixedKey(7, 0, 0);
  store.AddFixedKey(7, 48, 65536);  // 2 s
  store.AddPopupKey(1, 0, 1);
  store.AddPopupKey(1, 24, 3);  // 1 s
  store.AddPopupKey(1, 48, 5);
  store.AddColorKey(2, 0, PixelF32{1.0f, 0.0f, 0.0f, 0.0f});
  store.AddColorKey(2, 48, PixelF32{1.0f, 1.0f, 0.5f, 0.25f});
  const void* table = nullptr;
  ASSERT_EQ(host_.Acquire(DUSKARA_SERVICE_COLOR_CONTROL, 1, &table), kErrorSuccess);
  const auto& colors = *static_cast<const ColorControlServiceTable*>(table);
  // The moment in host units is time * 24 / scale, so 599 at scale 600 is 23.96. The slider is
  // then 65536 * 23.96 / 48, or 32713 after rounding, and the popup still has 1, because the key
  // at 24 is not reached: the moment must not be rounded to a whole unit. The swapped cases land
  // at 576 and 288, far past the last key at 48.
  const struct {
    std::int32_t time, step, scale;
    std::int32_t blend, tones;
    float red;
  } cases[] = {
      {24, 1, 24, 32768, 3, 0.5f},            // 1 s at the host's own scale
      {600, 25, 600, 32768, 3, 0.5f},         // 1 s in 1/600 s
      {1, 1, 1, 32768, 3, 0.5f},              // 1 s in seconds
      {12, 1, 24, 16384, 1, 0.25f},           // 0.5 s
      {300, 25, 600, 16384, 1, 0.25f},        // 0.5 s
      {599, 25, 600, 32713, 1, 0.49916667f},  // 23.96 of the host's units
      {24, 24, 1, 65536, 5, 1.0f},            // step and scale of the first swapped: 24 s
      {300, 600, 25, 65536, 5, 1.0f},         // of the fifth swapped: 12 s
      {-24, 1, 24, 0, 1, 0.0f},               // before the first key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.time << " " << c.step << " " << c.scale);
    ControlRecord blend, tones, color;
    // Called directly, because the Checkout helper fixes step and scale.
    ASSERT_EQ(host_.input().checkoutControl(host_.ref(), 7, c.time, c.step, c.scale, &blend),
              kErrorSuccess);
    ASSERT_EQ(host_.input().checkoutControl(host_.ref(), 1, c.time, c.step, c.scale, &tones),
              kErrorSuccess);
    ASSERT_EQ(host_.input().checkoutControl(host_.ref(), 2, c.time, c.step, c.scale, &color),
              kErrorSuccess);
    EXPECT_EQ(blend.value.fixedSlider.value, c.blend);
    EXPECT_EQ(tones.value.popup.value, c.tones);
    // The colour service reads the moment of the record's check-out.
    PixelF32 exact{};
    ASSERT_EQ(colors.getFloatColor(host_.ref(), &color, &exact), kErrorSuccess);
    EXPECT_EQ(exact.red, c.red);
    // Green runs from 0 to 0.5 while red runs from 0 to 1, so it is half of red at every moment.
    EXPECT_EQ(exact.green, c.red / 2);
    // Returned within the round: the next round's records may have the same addresses, and a
    // check-out into an open record is misuse.
    for (ControlRecord* record : {&blend, &tones, &color}) Checkin(record);
  }
  EXPECT_TRUE(store.CheckoutsBalanced());
  EXPECT_EQ(host_.journal().Count(calls::kMisuse), 0u);
  host_.Release(DUSKARA_SERVICE_COLOR_CONTROL, 1);
}

TEST_F(ControlStoreTest, ACheckoutWithoutAPositiveStepAndScaleIsRefused) {
  host_.controls().AddFixedKey(7, 0, 0);
  host_.controls().AddFixedKey(7, 48, 65536);
  const void* table = nullptr;
  ASSERT_EQ(host_.Acquire(DUSKARA_SERVICE_COLOR_CONTROL, 1, &table), kErrorSuccess);
  const auto& colors = *static_cast<const ColorControlServiceTable*>(table);
  // Zero and negative values, in the step alone, in the scale alone and in both. Time 24 lies
  // between the two keys, so only these values can be the cause of a refusal.
  const struct {
    std::int32_t step, scale;
  } cases[] = {{0, 24}, {-1, 24}, {1, 0}, {1, -24}, {0, 0}, {INT32_MIN, INT32_MIN}};
  // Grows by three in each case: one refused check-out for the slider, one for the colour, and one
  // refused colour read.
  std::size_t misuses = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.step << " " << c.scale);
    for (const std::int32_t index : {7, 2}) {
      ControlRecord record, untouched;
      std::memset(&record, 0xAB, sizeof record);
      std::memset(&untouched, 0xAB, sizeof untouched);
      EXPECT_EQ(host_.input().checkoutControl(host_.ref(), index, 24, c.step, c.scale, &record),
                hostsim::kHostErrorBadArgument);
      EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);  // not filled
      EXPECT_EQ(host_.journal().Count(calls::kMisuse), ++misuses);
      if (index == 2) {
        PixelF32 color{};
        // The refused check-out left no moment to read, so the colour service refuses the record
        // as well.
        EXPECT_EQ(colors.getFloatColor(host_.ref(), &record, &color),
                  hostsim::kHostErrorBadArgument);
        EXPECT_EQ(host_.journal().Count(calls::kMisuse), ++misuses);
      }
      // The effect checks in whatever the check-out gave; the host expects it.
      EXPECT_EQ(Checkin(&record), kErrorSuccess);
    }
    // A bad time set by the test itself throws; only calls made through the effect's interface are
    // journaled.
    EXPECT_THROW(host_.SetTime(24, c.step, c.scale), std::invalid_argument);
  }
  // Balanced in spite of eighteen misuses: a refused check-out still counts as one to return, and
  // each was returned.
  EXPECT_TRUE(host_.controls().CheckoutsBalanced());
  // The refused SetTime calls changed nothing.
  EXPECT_EQ(host_.input().timeScale, 24);
  host_.Release(DUSKARA_SERVICE_COLOR_CONTROL, 1);
}

TEST_F(ControlStoreTest, FloatColoursAreRoundedAndClampedIntoTheRecord) {
  // In the order alpha, red, green, blue. 2 and -1 are clamped to 255 and 0, and 0.498 * 255 is
  // 126.99, which rounds to 127.
  host_.controls().SetColor(2, PixelF32{2.0f, -1.0f, 0.5f, 0.498f});
  const Pixel8 eight = host_.controls().Record(2).value.color.value;
  EXPECT_EQ(eight.alpha, 255);
  EXPECT_EQ(eight.red, 0);
  EXPECT_EQ(eight.green, 128);  // 127.5 rounds up
  EXPECT_EQ(eight.blue, 127);
  // The store keeps the float colour as it was set, unclamped; only the 8-bit record loses range
  // and precision.
  const PixelF32 exact = host_.controls().FloatColorAt(2, 0);
  EXPECT_EQ(exact.alpha, 2.0f);
  EXPECT_EQ(exact.red, -1.0f);
  // The default stays what the effect defined.
  EXPECT_EQ(host_.controls().Record(2).value.color.defaultValue.red, 255);
}

TEST_F(ControlStoreTest, TheColourServiceNeedsACheckedOutColour) {
  const void* table = nullptr;
  ASSERT_EQ(host_.Acquire(DUSKARA_SERVICE_COLOR_CONTROL, 1, &table), kErrorSuccess);
  const auto& service = *static_cast<const ColorControlServiceTable*>(table);
  // Zeroed and never checked out, so the service has no open record to match it with.
  ControlRecord record{};
  PixelF32 color{};
  EXPECT_EQ(service.getFloatColor(host_.ref(), &record, &color), hostsim::kHostErrorBadArgument);
  ASSERT_EQ(Checkout(7, &record), kErrorSuccess);  // the slider is no colour
  EXPECT_EQ(service.getFloatColor(host_.ref(), &record, &color), hostsim::kHostErrorBadArgument);
  Checkin(&record);
  // One for each refused read; checking the slider out and in adds none.
  EXPECT_EQ(host_.journal().Count(calls::kMisuse), 2u);
  host_.Release(DUSKARA_SERVICE_COLOR_CONTROL, 1);
}

TEST_F(ControlStoreTest, TheControlUiServiceRejectsIndicesWithoutAControl) {
  const void* table = nullptr;
  ASSERT_EQ(host_.Acquire(DUSKARA_SERVICE_CONTROL_UI, 2, &table), kErrorSuccess);
  const auto& service = *static_cast<const ControlUiServiceTable*>(table);
  const ControlRecord copy = host_.controls().Record(2);
  // Index 0 is the layer and 8 is one past the last control.
  EXPECT_EQ(service.updateControlUi(host_.ref(), 0, &copy), hostsim::kHostErrorBadArgument);
  EXPECT_EQ(service.updateControlUi(host_.ref(), 8, &copy), hostsim::kHostErrorBadArgument);
  EXPECT_EQ(service.updateControlUi(host_.ref(), 2, nullptr), hostsim::kHostErrorBadArgument);
  // Refused updates leave no trace in the list of updates.
  EXPECT_TRUE(host_.controls().UiUpdates().empty());
  host_.Release(DUSKARA_SERVICE_CONTROL_UI, 2);
}

TEST_F(ControlStoreTest, SettingAControlOfAnotherKindIsATestMistake) {
  // Index 2 is a colour and index 1 a popup; 8 lies past the last control and 0 is the layer.
  // These setters serve tests, so a wrong index throws at once instead of returning a code.
  EXPECT_THROW(host_.controls().SetPopup(2, 1), std::invalid_argument);
  EXPECT_THROW(host_.controls().SetColor8(1, Pixel8{}), std::invalid_argument);
  EXPECT_THROW(host_.controls().SetFixed(8, 0), std::invalid_argument);
  EXPECT_THROW(host_.controls().SetFixed(0, 0), std::invalid_argument);
}

}  // namespace
}  // namespace duskara
