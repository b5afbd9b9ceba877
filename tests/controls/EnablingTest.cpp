// Tone-mode control enabling through the loaded library, with
// ControlChanged and RefreshControls: the updates of every mode in order,
// the copies sent, a failing update, a refused service, and a control array
// that is never written; all with a host that keeps its output record and
// with one that hands each command a fresh one.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/Records.h"
#include "hostsim/Host.h"
#include "tests/support/Effect.h"
#include "tests/support/OutputRecords.h"

namespace duskara {
namespace {

using hostsim::Host;
namespace calls = hostsim::calls;

constexpr std::int32_t kTones = 1;
const std::string kControlUiService = DUSKARA_SERVICE_CONTROL_UI;

struct Update {
  std::int32_t index;
  bool greyedOut;
  bool operator==(const Update&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Update& u) {
  return out << "{" << u.index << (u.greyedOut ? " greyed out}" : " enabled}");
}

constexpr bool E = false;  // enabled
constexpr bool G = true;   // greyed out

// The enabling table, Highlights (2) to Shadows (6).
std::vector<Update> Expected(bool h, bool b, bool m, bool d, bool s) {
  return {{2, h}, {3, b}, {4, m}, {5, d}, {6, s}};
}

struct ModeCase {
  std::int32_t mode;
  std::vector<Update> updates;
};
const ModeCase kModes[] = {
    {1, Expected(E, G, G, G, E)},  // Duotone
    {2, Expected(E, G, E, G, E)},  // Tritone
    {3, Expected(E, E, E, E, E)},  // Pentone
    {5, Expected(G, G, E, G, G)},  // Solid
};

// The bytes of every record in the array, and the array itself.
struct ArraySnapshot {
  std::vector<ControlRecord*> pointers;
  std::vector<unsigned char> bytes;
  bool operator==(const ArraySnapshot&) const = default;
};
ArraySnapshot Snapshot(Host& host) {
  ArraySnapshot snapshot;
  ControlRecord** array = host.controls().Array();
  for (std::int32_t i = 0; i < host.controls().Count(); ++i) {
    snapshot.pointers.push_back(array[i]);
    const auto* bytes = reinterpret_cast<const unsigned char*>(array[i]);
    snapshot.bytes.insert(snapshot.bytes.end(), bytes, bytes + sizeof(ControlRecord));
  }
  return snapshot;
}

class EnablingTest : public testing::EveryOutputRecord {
 protected:
  EnablingTest() : host_(testing::Effect(), Settings()) {}
  void SetUp() override {
    ASSERT_EQ(host_.Setup(), kErrorSuccess);
    host_.journal().Clear();
  }

  // The control-UI updates of the journal, in order.
  std::vector<Update> Sent() {
    std::vector<Update> sent;
    for (const auto& e : host_.journal().Of(calls::kControlUi))
      sent.push_back({e.index, e.name == "disabled"});
    return sent;
  }

  Host host_;
};
DUSKARA_WITH_EVERY_OUTPUT_RECORD(EnablingTest);

TEST_P(EnablingTest, EveryModeSendsItsFiveUpdatesInOrder) {
  for (HostCommand command : {kCommandControlChanged, kCommandRefreshControls}) {
    for (const ModeCase& c : kModes) {
      SCOPED_TRACE("command " + std::to_string(command) + ", mode " + std::to_string(c.mode));
      host_.journal().Clear();
      host_.controls().ClearUiUpdates();
      host_.controls().SetPopup(kTones, c.mode);
      EXPECT_EQ(host_.Call(command), kErrorSuccess);
      EXPECT_EQ(Sent(), c.updates);
      for (const auto& e : host_.journal().Of(calls::kControlUi)) EXPECT_EQ(e.result, 0);
      // One acquisition for the five, released as it was acquired.
      EXPECT_EQ(host_.journal().Count(calls::kAcquire), 1u);
      EXPECT_EQ(host_.journal().Count(calls::kAcquire, kControlUiService), 1u);
      const auto releases = host_.journal().Of(calls::kRelease);
      ASSERT_EQ(releases.size(), 1u);
      EXPECT_EQ(releases[0].name, kControlUiService);
      EXPECT_EQ(releases[0].version, 2);
      // The mode comes from the array: no check-out.
      EXPECT_EQ(host_.journal().Count(calls::kCheckout), 0u);
      // What the host now shows.
      for (const Update& u : c.updates)
        EXPECT_EQ(host_.controls().ShownGreyedOut(u.index), u.greyedOut);
    }
  }
}

TEST_P(EnablingTest, TheControlCountInTheOutputRecordDecidesNothing) {
  // What the host's output record holds is no promise about the control
  // array: a fresh record's 0, the 8 DefineControls set, or anything else.
  constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kLeast = std::numeric_limits<std::int32_t>::min();
  for (std::int32_t count : {0, 1, 2, 6, 7, 8, 9, -1, kMost, kLeast}) {
    for (HostCommand command : {kCommandControlChanged, kCommandRefreshControls}) {
      SCOPED_TRACE("count " + std::to_string(count) + ", command " + std::to_string(command));
      host_.journal().Clear();
      host_.output().controlCount = count;
      host_.controls().SetPopup(kTones, 3);
      EXPECT_EQ(host_.Call(command), kErrorSuccess);
      EXPECT_EQ(Sent(), Expected(E, E, E, E, E));
      host_.journal().Clear();
      host_.controls().SetPopup(kTones, 4);
      EXPECT_EQ(host_.Call(command), kErrorSuccess);
      EXPECT_TRUE(host_.journal().Empty());
    }
  }
}

TEST_P(EnablingTest, TheDefaultTritoneAfterSetup) {
  EXPECT_EQ(host_.Call(kCommandRefreshControls), kErrorSuccess);
  EXPECT_EQ(Sent(), Expected(E, G, E, G, E));
}

TEST_P(EnablingTest, OtherModesSendNothingAndAcquireNothing) {
  for (std::int32_t mode : {0, 4, 6, -1, 99}) {
    for (HostCommand command : {kCommandControlChanged, kCommandRefreshControls}) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      host_.journal().Clear();
      host_.controls().SetPopup(kTones, mode);
      EXPECT_EQ(host_.Call(command), kErrorSuccess);
      EXPECT_TRUE(host_.journal().Empty());
    }
  }
}

TEST_P(EnablingTest, PentoneThenSolid) {
  host_.controls().SetPopup(kTones, 3);
  ASSERT_EQ(host_.Call(kCommandControlChanged), kErrorSuccess);
  host_.journal().Clear();
  host_.controls().SetPopup(kTones, 5);
  EXPECT_EQ(host_.Call(kCommandControlChanged), kErrorSuccess);
  EXPECT_EQ(Sent(), Expected(G, G, E, G, G));
}

TEST_P(EnablingTest, AFailingUpdateOfBrightsStopsTheSequence) {
  host_.controls().SetPopup(kTones, 2);
  host_.faults().FailCall(std::string(calls::kControlUi), 4242, 2);
  EXPECT_EQ(host_.Call(kCommandControlChanged), 4242);
  const auto sent = host_.journal().Of(calls::kControlUi);
  ASSERT_EQ(sent.size(), 2u);  // Highlights sent, Brights failed, nothing after
  EXPECT_EQ(sent[0].index, 2);
  EXPECT_EQ(sent[0].result, kErrorSuccess);
  EXPECT_EQ(sent[1].index, 3);
  EXPECT_EQ(sent[1].name, "disabled");
  EXPECT_EQ(sent[1].result, 4242);
  const auto shown = host_.controls().UiUpdates();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].index, 2);
  EXPECT_TRUE(host_.journal().ServicesBalanced());
}

TEST_P(EnablingTest, ARefusedServiceGives516BeforeAnyUpdate) {
  for (ErrorCode refusal : {hostsim::kHostErrorRefused, ErrorCode{kErrorSuccess}}) {
    SCOPED_TRACE(refusal);
    host_.journal().Clear();
    host_.faults().Clear();
    host_.faults().RefuseService(kControlUiService, refusal);
    EXPECT_EQ(host_.Call(kCommandRefreshControls), kErrorUnavailable);
    EXPECT_EQ(host_.journal().Count(calls::kControlUi), 0u);
    EXPECT_EQ(host_.journal().Count(calls::kAcquire), 1u);
    EXPECT_EQ(host_.journal().Count(calls::kRelease), 0u);
    EXPECT_TRUE(host_.controls().UiUpdates().empty());
  }
}

TEST_P(EnablingTest, TheCopySentDiffersFromTheHostsRecordOnlyInBit0x20) {
  ControlRecord** array = host_.controls().Array();
  // A user's colours and host UI flags of its own, some with 0x20 already
  // in the state the mode wants, some not.
  host_.controls().SetColor(2, PixelF32{0.5f, 0.1f, 0.2f, 0.3f});
  host_.controls().SetColor8(4, Pixel8{200, 9, 8, 7});
  const std::int32_t hostFlags[] = {0, 0, 0x20 | 0x4, 0x1, 0x20, 0, 0x100};
  for (std::int32_t i = 2; i <= 6; ++i) {
    array[i]->uiFlags = hostFlags[i];
    array[i]->uiWidth = static_cast<std::int16_t>(10 * i);
    array[i]->uiHeight = static_cast<std::int16_t>(-i);
  }
  for (const ModeCase& c : kModes) {
    SCOPED_TRACE(c.mode);
    host_.controls().ClearUiUpdates();
    host_.controls().SetPopup(kTones, c.mode);
    ASSERT_EQ(host_.Call(kCommandControlChanged), kErrorSuccess);
    const auto shown = host_.controls().UiUpdates();
    ASSERT_EQ(shown.size(), c.updates.size());
    for (std::size_t u = 0; u < shown.size(); ++u) {
      const std::int32_t index = shown[u].index;
      SCOPED_TRACE(index);
      ASSERT_EQ(index, c.updates[u].index);
      const ControlRecord& record = *array[index];
      const auto* copy = reinterpret_cast<const unsigned char*>(&shown[u].copy);
      const auto* original = reinterpret_cast<const unsigned char*>(&record);
      for (std::size_t b = 0; b < sizeof(ControlRecord); ++b) {
        if (b == offsetof(ControlRecord, uiFlags)) continue;  // its lowest byte holds 0x20
        EXPECT_EQ(copy[b], original[b]) << "byte " << b;
      }
      const std::int32_t wanted =
          c.updates[u].greyedOut ? (record.uiFlags | 0x20) : (record.uiFlags & ~0x20);
      EXPECT_EQ(shown[u].copy.uiFlags, wanted);
    }
  }
  // The colour the user set travels unchanged.
  const auto shown = host_.controls().UiUpdates();
  EXPECT_EQ(shown[2].copy.value.color.value.alpha, 200);
  EXPECT_EQ(shown[2].copy.value.color.value.red, 9);
}

TEST_P(EnablingTest, TheControlArrayIsNeverWritten) {
  for (std::int32_t mode : {1, 2, 3, 4, 5, 0}) {
    for (HostCommand command : {kCommandControlChanged, kCommandRefreshControls}) {
      SCOPED_TRACE("mode " + std::to_string(mode));
      host_.controls().SetPopup(kTones, mode);
      const ArraySnapshot before = Snapshot(host_);
      EXPECT_EQ(host_.Call(command), kErrorSuccess);
      EXPECT_TRUE(Snapshot(host_) == before);
    }
  }
  // Also when an update fails half-way.
  host_.controls().SetPopup(kTones, 3);
  host_.faults().Clear();  // counts calls afresh
  host_.faults().FailCall(std::string(calls::kControlUi), 17, 3);
  const ArraySnapshot before = Snapshot(host_);
  EXPECT_EQ(host_.Call(kCommandControlChanged), 17);
  EXPECT_TRUE(Snapshot(host_) == before);
}

TEST_P(EnablingTest, RefreshSendsAllFiveEvenWhenTheStateAlreadyMatches) {
  ControlRecord** array = host_.controls().Array();
  // The host's records already show Tritone's state.
  const std::int32_t tritone[] = {0, 0, 0, 0x20, 0, 0x20, 0};
  for (std::int32_t i = 2; i <= 6; ++i) array[i]->uiFlags = tritone[i];
  host_.controls().SetPopup(kTones, 2);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    host_.journal().Clear();
    EXPECT_EQ(host_.Call(kCommandRefreshControls), kErrorSuccess);
    EXPECT_EQ(Sent(), Expected(E, G, E, G, E));
  }
}

TEST_P(EnablingTest, TheModeIsTheArraysNotTheValueAtAnotherTime) {
  // Keys that change the mode later do not matter: the mode is the one in
  // the array now.
  host_.controls().AddPopupKey(kTones, 0, 5);
  host_.controls().AddPopupKey(kTones, 100, 1);
  EXPECT_EQ(host_.Call(kCommandControlChanged), kErrorSuccess);
  EXPECT_EQ(Sent(), Expected(G, G, E, G, G));
  host_.journal().Clear();
  host_.SetTime(100, 1, 24);
  EXPECT_EQ(host_.Call(kCommandControlChanged), kErrorSuccess);
  EXPECT_EQ(Sent(), Expected(E, G, G, G, E));
}

}  // namespace
}  // namespace duskara
