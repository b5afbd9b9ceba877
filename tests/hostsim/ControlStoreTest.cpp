// The stand-in host's control state on its own: check-outs it can account
// for, misuse it journals, and the rounding of float colours to the 8-bit
// value of a record. Keyframes are read at a moment in
// tests/controls/ReadingTest.cpp, through the host and the effect at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "hostsim/Host.h"
#include "tests/support/Controls.h"
#include "tests/support/Effect.h"

namespace duskara {
namespace {

using hostsim::Host;
using testing::kBlend;
using testing::kBrights;
using testing::kHighlights;
using testing::kInput;
using testing::kMidtones;
using testing::kPastLast;
using testing::kTones;
namespace calls = hostsim::calls;

// Every test starts with a host that has completed Setup and has an empty journal, so the misuse
// counts below are exact totals of what the test itself did. Checkout and Checkin go through the
// callbacks in the host's input record, the way an effect reaches them.
class ControlStoreTest : public ::testing::Test {
 protected:
  ControlStoreTest() : host_(testing::Effect()), scope_(&host_) {}
  void SetUp() override {
    ASSERT_EQ(host_.Setup(), kErrorSuccess);
    // Setup runs effect commands of its own; without clearing, their journal entries would be
    // counted with the test's.
    host_.journal().Clear();
  }
  // The time is in units of a scale of 24 with a step of 1, a pair the host accepts. The refusal
  // test below calls checkoutControl directly because it has to vary both.
  ErrorCode Checkout(std::int32_t index, ControlRecord* record, std::int32_t time = 0) {
    return host_.input().checkoutControl(host_.ref(), index, time, 1, 24, record);
  }
  ErrorCode Checkin(ControlRecord* record) {
    return host_.input().checkinControl(host_.ref(), record);
  }

  // The scope holds the host's address, so the host is declared first: it is built before the
  // scope and destroyed after it.
  Host host_;
  Host::Scope scope_;
};

TEST_F(ControlStoreTest, TheArrayHasTheLayerThenTheSevenControls) {
  ASSERT_EQ(host_.controls().Count(), kControlCount);
  // The count is asserted first because the loop below dereferences every entry up to kBlend.
  ControlRecord** array = host_.controls().Array();
  EXPECT_EQ(array[kInput]->kind, kControlKindLayer);
  const ControlId ids[] = {ControlId::Tones,    ControlId::Highlights, ControlId::Brights,
                           ControlId::Midtones, ControlId::Darktones,  ControlId::Shadows,
                           ControlId::Blend};
  for (std::int32_t i = kTones; i <= kBlend; ++i)
    EXPECT_EQ(array[i]->id, static_cast<std::int32_t>(ids[i - kTones]));
}

TEST(ControlArray, BeforeDefineControlsEveryEntryButTheLayerIsNull) {
  // Room for every record the effect reads from the array, so that a
  // command sent too early meets null entries, not the array's end.
  static_assert(hostsim::kControlArrayEntries >= kControlCount);
  // The fixture is not used here, as its Setup would already have defined the controls.
  Host host(testing::Effect());
  ASSERT_EQ(host.controls().ArrayEntries(), hostsim::kControlArrayEntries);
  // This pointer is read again after DefineControls, so the array has to stay in place while
  // controls are added to it.
  ControlRecord** array = host.controls().Array();
  EXPECT_EQ(array[kInput]->kind, kControlKindLayer);
  for (std::int32_t i = kTones; i < hostsim::kControlArrayEntries; ++i)
    EXPECT_EQ(array[i], nullptr);
  // DefineControls fills them in order; a failure of the fourth control
  // (Midtones) leaves it and the rest null.
  host.faults().FailCall(std::string(calls::kAddControl), 9, 4);
  // The code 9 injected into the fourth add call has to come back as the command's own result. The
  // three controls added before it stay in the array.
  EXPECT_EQ(host.Call(kCommandDefineControls), 9);
  for (std::int32_t i = kTones; i < hostsim::kControlArrayEntries; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(array[i] != nullptr, i < kMidtones);
  }
}

TEST_F(ControlStoreTest, EveryCheckoutCheckedInOnceIsBalanced) {
  ControlRecord a, b;
  EXPECT_EQ(Checkout(kBrights, &a), kErrorSuccess);
  EXPECT_EQ(Checkout(kMidtones, &b), kErrorSuccess);
  EXPECT_FALSE(host_.controls().checkouts().Balanced());
  EXPECT_EQ(host_.controls().checkouts().OpenCount(), 2u);
  // Checked in in the opposite order: a record is matched by itself, not by its turn. The journal
  // notes the control's index in the order of the check-ins, hence kMidtones first.
  EXPECT_EQ(Checkin(&b), kErrorSuccess);
  EXPECT_EQ(Checkin(&a), kErrorSuccess);
  EXPECT_TRUE(host_.controls().checkouts().Balanced());
  const auto checkins = host_.journal().Of(calls::kCheckin);
  ASSERT_EQ(checkins.size(), 2u);
  EXPECT_EQ(checkins[0].index, kMidtones);
  EXPECT_EQ(checkins[1].index, kBrights);
  EXPECT_EQ(host_.journal().Count(calls::kMisuse), 0u);
}

TEST_F(ControlStoreTest, ACheckinOfAnUnknownRecordIsMisuse) {
  ControlRecord a, stranger;
  ASSERT_EQ(Checkout(kBrights, &a), kErrorSuccess);
  ASSERT_EQ(Checkin(&a), kErrorSuccess);
  EXPECT_EQ(Checkin(&a), hostsim::kHostErrorBadArgument);  // twice
  EXPECT_EQ(Checkin(&stranger), hostsim::kHostErrorBadArgument);
  EXPECT_EQ(host_.journal().Count(calls::kMisuse), 2u);
  // No check-out is open any more, yet the account is not balanced: a refused check-in spoils it
  // for good, so a later matching pair cannot hide it.
  EXPECT_FALSE(host_.controls().checkouts().Balanced());
}

TEST_F(ControlStoreTest, ASecondCheckoutIntoAnOpenRecordIsMisuse) {
  ControlRecord a;
  ASSERT_EQ(Checkout(kBrights, &a), kErrorSuccess);
  // The second check-out still succeeds and only the journal tells of the misuse. Two check-outs
  // then share one record, so the single check-in below cannot settle both.
  ASSERT_EQ(Checkout(kMidtones, &a), kErrorSuccess);
  EXPECT_EQ(host_.journal().Count(calls::kMisuse), 1u);
  EXPECT_EQ(Checkin(&a), kErrorSuccess);
  EXPECT_FALSE(host_.controls().checkouts().Balanced());
}

TEST_F(ControlStoreTest, ACheckoutGivesACopyOfTheRecordWithTheValueAtTheTime) {
  host_.controls().AddFixedKey(kBlend, 0, 0);
  host_.controls().AddFixedKey(kBlend, 4, 4);
  ControlRecord record;
  // A pattern no field would hold by chance: whatever the check-out leaves unwritten differs from
  // the host's record in the comparison below.
  std::memset(&record, 0xAB, sizeof record);
  ASSERT_EQ(Checkout(kBlend, &record, 3), kErrorSuccess);
  ControlRecord expected = host_.controls().Record(kBlend);
  expected.value.fixedSlider.value = 3;
  // Only the bytes in front of the value are compared with the host's record. The value is checked
  // by itself, since it depends on the time: between the keys (0, 0) and (4, 4), time 3 gives 3.
  EXPECT_EQ(std::memcmp(&record, &expected, offsetof(ControlRecord, value)), 0);
  EXPECT_EQ(record.value.fixedSlider.value, 3);
  EXPECT_STREQ(record.name, "Blend w. Original");
  Checkin(&record);
}

TEST_F(ControlStoreTest, ACheckoutWithoutAPositiveStepAndScaleIsRefused) {
  // A ramp from 0 to 65536 over 48 units, so that a check-out at time 24 would have a value to
  // write if it were not refused.
  host_.controls().AddFixedKey(kBlend, 0, 0);
  host_.controls().AddFixedKey(kBlend, 48, 65536);
  const void* table = nullptr;
  ASSERT_EQ(host_.Acquire(DUSKARA_SERVICE_COLOR_CONTROL, 1, &table), kErrorSuccess);
  const auto& colors = *static_cast<const ColorControlServiceTable*>(table);
  const struct {
    std::int32_t step, scale;
  } cases[] = {{0, 24}, {-1, 24}, {1, 0}, {1, -24}, {0, 0}, {INT32_MIN, INT32_MIN}};
  // A running total, as the journal is not cleared between cases. Each pair adds three: one for
  // the slider's check-out, one for the colour's, and one for asking the colour service about the
  // refused record. The six pairs make 18.
  std::size_t misuses = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.step << " " << c.scale);
    for (const std::int32_t index : {kBlend, kHighlights}) {
      ControlRecord record, untouched;
      std::memset(&record, 0xAB, sizeof record);
      std::memset(&untouched, 0xAB, sizeof untouched);
      EXPECT_EQ(host_.input().checkoutControl(host_.ref(), index, 24, c.step, c.scale, &record),
                hostsim::kHostErrorBadArgument);
      EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);  // not filled
      EXPECT_EQ(host_.journal().Count(calls::kMisuse), ++misuses);
      if (index == kHighlights) {
        PixelF32 color{};
        EXPECT_EQ(colors.getFloatColor(host_.ref(), &record, &color),
                  hostsim::kHostErrorBadArgument);
        EXPECT_EQ(host_.journal().Count(calls::kMisuse), ++misuses);
      }
      // The effect checks in whatever the check-out gave; the host expects it.
      EXPECT_EQ(Checkin(&record), kErrorSuccess);
    }
    // The test's own way to set the time refuses the same pairs, but by throwing. The time scale
    // of 24 checked after the loop shows that no refused pair was kept.
    EXPECT_THROW(host_.SetTime(24, c.step, c.scale), std::invalid_argument);
  }
  // Refused check-outs count as misuse but leave the account balanced once their records are
  // checked in.
  EXPECT_TRUE(host_.controls().checkouts().Balanced());
  EXPECT_EQ(host_.input().timeScale, 24);
  host_.Release(DUSKARA_SERVICE_COLOR_CONTROL, 1);
}

TEST_F(ControlStoreTest, FloatColoursAreRoundedAndClampedIntoTheRecord) {
  // The members are alpha, red, green, blue. 2.0 is clamped to 255 and -1.0 to 0; 0.498 times 255
  // is 126.99, which rounds to 127.
  host_.controls().SetColor(kHighlights, PixelF32{2.0f, -1.0f, 0.5f, 0.498f});
  const Pixel8 eight = host_.controls().Record(kHighlights).value.color.value;
  EXPECT_EQ(eight.alpha, 255);
  EXPECT_EQ(eight.red, 0);
  EXPECT_EQ(eight.green, 128);  // 127.5 rounds up
  EXPECT_EQ(eight.blue, 127);
  // The float colour keeps what was set, beyond the range of 0 to 1 too; only the record's 8-bit
  // value is clamped.
  const PixelF32 exact = host_.controls().FloatColorAt(kHighlights, 0);
  EXPECT_EQ(exact.alpha, 2.0f);
  EXPECT_EQ(exact.red, -1.0f);
  // The default stays what the effect defined.
  EXPECT_EQ(host_.controls().Record(kHighlights).value.color.defaultValue.red, 255);
}

TEST_F(ControlStoreTest, TheColourServiceNeedsACheckedOutColour) {
  const void* table = nullptr;
  ASSERT_EQ(host_.Acquire(DUSKARA_SERVICE_COLOR_CONTROL, 1, &table), kErrorSuccess);
  const auto& service = *static_cast<const ColorControlServiceTable*>(table);
  // Zeroed and never checked out, so the first query fails for want of a check-out. The second
  // fails on the control's kind, and each leaves one misuse entry.
  ControlRecord record{};
  PixelF32 color{};
  EXPECT_EQ(service.getFloatColor(host_.ref(), &record, &color), hostsim::kHostErrorBadArgument);
  ASSERT_EQ(Checkout(kBlend, &record), kErrorSuccess);  // the slider is no colour
  EXPECT_EQ(service.getFloatColor(host_.ref(), &record, &color), hostsim::kHostErrorBadArgument);
  Checkin(&record);
  EXPECT_EQ(host_.journal().Count(calls::kMisuse), 2u);
  host_.Release(DUSKARA_SERVICE_COLOR_CONTROL, 1);
}

TEST_F(ControlStoreTest, TheControlUiServiceRejectsIndicesWithoutAControl) {
  const void* table = nullptr;
  ASSERT_EQ(host_.Acquire(DUSKARA_SERVICE_CONTROL_UI, 2, &table), kErrorSuccess);
  const auto& service = *static_cast<const ControlUiServiceTable*>(table);
  // A valid record, so that the first two calls can be refused for the index alone: the layer's,
  // and the one past the last control. The third has a good index and no record.
  const ControlRecord copy = host_.controls().Record(kHighlights);
  EXPECT_EQ(service.updateControlUi(host_.ref(), kInput, &copy), hostsim::kHostErrorBadArgument);
  EXPECT_EQ(service.updateControlUi(host_.ref(), kPastLast, &copy), hostsim::kHostErrorBadArgument);
  EXPECT_EQ(service.updateControlUi(host_.ref(), kHighlights, nullptr),
            hostsim::kHostErrorBadArgument);
  EXPECT_TRUE(host_.controls().ui().Updates().empty());
  host_.Release(DUSKARA_SERVICE_CONTROL_UI, 2);
}

TEST_F(ControlStoreTest, SettingAControlOfAnotherKindIsATestMistake) {
  // The setters throw instead of journalling misuse, because the caller at fault is the test and
  // not the effect. The layer and the index past the last control are refused the same way.
  EXPECT_THROW(host_.controls().SetPopup(kHighlights, 1), std::invalid_argument);
  EXPECT_THROW(host_.controls().SetColor8(kTones, Pixel8{}), std::invalid_argument);
  EXPECT_THROW(host_.controls().SetFixed(kPastLast, 0), std::invalid_argument);
  EXPECT_THROW(host_.controls().SetFixed(kInput, 0), std::invalid_argument);
}

}  // namespace
}  // namespace duskara
