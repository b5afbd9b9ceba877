// DefineControls through the loaded library: the seven add-control calls,
// every byte of every record the host receives, and a host that fails one.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "host/Records.h"
#include "hostsim/Host.h"
#include "tests/support/Controls.h"
#include "tests/support/Effect.h"
#include "tests/support/OutputRecords.h"

namespace duskara {
namespace {

using hostsim::Host;
namespace calls = hostsim::calls;

// The memset clears padding as well as the fields, which ExpectSameBytes relies on because it
// compares padding too.
ControlRecord Zeroed() {
  ControlRecord record;
  std::memset(&record, 0, sizeof record);
  return record;
}

// Copies the characters without their terminator, so the record must already be zeroed and the
// name must leave at least one byte of the field free.
void SetName(ControlRecord& record, const char* name) {
  std::memcpy(record.name, name, std::strlen(name));  // the rest stays 0
}

// Value and default get the same colour, as a newly defined control has not been changed yet. The
// colour lists alpha first, so {255, 192, 170, 120} is opaque with red 192.
ControlRecord Color(std::int32_t id, const char* name, Pixel8 color) {
  ControlRecord record = Zeroed();
  record.id = id;
  record.kind = kControlKindColor;
  SetName(record, name);
  record.value.color.value = color;
  record.value.color.defaultValue = color;
  return record;
}

// The control records, written out here on their own, at indices 1..7.
// The Tones record's choice-text pointer points into the library; it is
// checked as text and then taken over.
std::vector<ControlRecord> ExpectedRecords() {
  // The push order is the control order: element i describes the control at index i + 1. The ids
  // follow a different numbering, so Brights has id 6 but sits at index 3.
  std::vector<ControlRecord> records;
  ControlRecord tones = Zeroed();
  tones.id = 5;
  tones.kind = kControlKindPopup;
  SetName(tones, "Tones");
  // Written as a literal, so a change to the value of kControlFlagSupervised would fail the byte
  // comparison.
  tones.flags = 0x40;
  tones.value.popup.value = 2;
  tones.value.popup.choiceCount = 5;
  tones.value.popup.defaultChoice = 2;
  records.push_back(tones);
  records.push_back(Color(1, "Highlights", {255, 255, 255, 255}));
  records.push_back(Color(6, "Brights", {255, 192, 170, 120}));
  records.push_back(Color(2, "Midtones", {255, 128, 100, 70}));
  records.push_back(Color(7, "Darktones", {255, 64, 50, 10}));
  records.push_back(Color(3, "Shadows", {255, 0, 0, 0}));
  ControlRecord blend = Zeroed();
  blend.id = 4;
  blend.kind = kControlKindFixedSlider;
  SetName(blend, "Blend w. Original");
  // The slider is 16.16 fixed point, so 65536 is 1.0. Fields not set here, the starting value
  // among them, are expected to be 0.
  blend.value.fixedSlider.validMax = 65536;
  blend.value.fixedSlider.sliderMax = 65536;
  blend.value.fixedSlider.precision = 1;
  blend.value.fixedSlider.displayFlags = 0x1;
  records.push_back(blend);
  return records;
}

// In the order of the add calls, so kNames[i] belongs to the control at index i + 1.
const char* const kNames[] = {"Tones",     "Highlights", "Brights",          "Midtones",
                              "Darktones", "Shadows",    "Blend w. Original"};

// Every byte, padding included; names the first bytes that differ.
void ExpectSameBytes(const ControlRecord& actual, const ControlRecord& expected) {
  const auto* a = reinterpret_cast<const unsigned char*>(&actual);
  const auto* e = reinterpret_cast<const unsigned char*>(&expected);
  int reported = 0;
  // Stops after eight differences to keep the output of a badly wrong record readable. The
  // failures are non-fatal, so the caller goes on to the next record.
  for (std::size_t i = 0; i < sizeof(ControlRecord) && reported < 8; ++i) {
    if (a[i] != e[i]) {
      ADD_FAILURE() << "byte " << i << ": " << int{a[i]} << ", expected " << int{e[i]};
      ++reported;
    }
  }
}

// With a host that keeps its output record and with one that hands each
// command a fresh one.
class DefineControls : public testing::EveryOutputRecord {};
DUSKARA_WITH_EVERY_OUTPUT_RECORD(DefineControls);

TEST_P(DefineControls, AddsSevenControlsInTableOrderThenSetsTheCount) {
  Host host(testing::Effect(), Settings());
  // Starts from 0 so that the 8 expected below can only come from the command itself.
  host.output().controlCount = 0;
  ASSERT_EQ(host.Call(kCommandDefineControls), kErrorSuccess);

  const auto adds = host.journal().Of(calls::kAddControl);
  ASSERT_EQ(adds.size(), 7u);
  for (std::size_t i = 0; i < adds.size(); ++i) {
    SCOPED_TRACE(kNames[i]);
    EXPECT_EQ(adds[i].index, -1);  // append
    EXPECT_EQ(adds[i].name, kNames[i]);
    EXPECT_EQ(adds[i].result, kErrorSuccess);
  }
  // Nothing but the seven calls: no check-out, no service.
  EXPECT_EQ(host.journal().Entries().size(), 7u);
  // The seven added controls plus the input layer, which the host holds before the command runs.
  EXPECT_EQ(host.lastOutput().controlCount, 8);
  EXPECT_EQ(host.controls().Count(), 8);
  EXPECT_EQ(host.controls().Array()[testing::kInput]->kind, kControlKindLayer);
}

TEST_P(DefineControls, EveryRecordIsExactlyAsSpecified) {
  Host host(testing::Effect(), Settings());
  ASSERT_EQ(host.Setup(), kErrorSuccess);
  const std::vector<ControlRecord> expected = ExpectedRecords();
  ASSERT_EQ(host.controls().Count(), 8);
  for (std::int32_t index = 1; index <= 7; ++index) {
    SCOPED_TRACE(kNames[index - 1]);
    const ControlRecord& actual = host.controls().Record(index);
    // A copy, because the popup's choice pointer is filled in below before the bytes are compared.
    ControlRecord wanted = expected[static_cast<std::size_t>(index - 1)];
    if (actual.kind == kControlKindPopup) {
      ASSERT_NE(actual.value.popup.choices, nullptr);
      EXPECT_STREQ(actual.value.popup.choices, "Duotone|Tritone|Pentone|(-|Solid");
      wanted.value.popup.choices = actual.value.popup.choices;
    }
    EXPECT_EQ(actual.name[kControlNameSize - 1], '\0');
    ExpectSameBytes(actual, wanted);
  }
}

TEST_P(DefineControls, TonesCountsTheSeparatorAsChoiceFour) {
  Host host(testing::Effect(), Settings());
  ASSERT_EQ(host.Setup(), kErrorSuccess);
  const PopupValue& tones = host.controls().Record(testing::kTones).value.popup;
  std::vector<std::string> choices;
  std::string text = tones.choices;
  for (std::size_t start = 0;;) {
    // For the last choice bar is npos, and substr cuts the oversized length at the end of the
    // text. The starts run 0, 8, 16, 24, 27, giving five pieces; choice n is choices[n - 1].
    const std::size_t bar = text.find('|', start);
    choices.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  ASSERT_EQ(choices.size(), static_cast<std::size_t>(tones.choiceCount));
  EXPECT_EQ(choices[1], "Tritone");  // choice 2, the default
  EXPECT_EQ(choices[3], "(-");
  EXPECT_EQ(choices[4], "Solid");  // choice 5
  EXPECT_EQ(tones.value, 2);
  EXPECT_EQ(tones.defaultChoice, 2);
}

TEST_P(DefineControls, OnlyTonesIsSupervised) {
  Host host(testing::Effect(), Settings());
  ASSERT_EQ(host.Setup(), kErrorSuccess);
  for (std::int32_t index = testing::kTones; index <= testing::kBlend; ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(host.controls().Record(index).flags,
              index == testing::kTones ? kControlFlagSupervised : 0);
  }
}

TEST_P(DefineControls, AFailingCallEndsTheCommandWithTheHostsCode) {
  struct Case {
    int failingCall;
    ErrorCode code;
  };
  // The third, first and last calls fail, one with a negative code. When call 3 fails the journal
  // holds three adds, but the host has accepted only two, which with the input layer makes a count
  // of 3.
  for (const Case c : {Case{3, 6006}, Case{1, -3}, Case{7, 42}}) {
    SCOPED_TRACE(c.failingCall);
    // A new host for each case, so neither faults nor accepted controls carry over.
    Host host(testing::Effect(), Settings());
    // 77 is neither the 0 of a cleared record nor the 8 of a successful run, so a write of either
    // would show.
    host.output().controlCount = 77;
    host.faults().FailCall(std::string(calls::kAddControl), c.code, c.failingCall);
    EXPECT_EQ(host.Call(kCommandDefineControls), c.code);

    const auto adds = host.journal().Of(calls::kAddControl);
    ASSERT_EQ(adds.size(), static_cast<std::size_t>(c.failingCall));  // no call after it
    for (int i = 0; i < c.failingCall; ++i) EXPECT_EQ(adds[i].name, kNames[i]);
    EXPECT_EQ(adds.back().result, c.code);
    EXPECT_EQ(host.lastOutput().controlCount, 77);  // left as it was
    // The host kept the controls it accepted; the effect does not remove them.
    EXPECT_EQ(host.controls().Count(), c.failingCall);
  }
}

}  // namespace
}  // namespace duskara
