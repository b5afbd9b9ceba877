// The command entry through the loaded library: dispatch, Describe, Startup,
// the broker check of context-building commands, and the guard.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hostsim/Host.h"
#include "tests/support/Effect.h"
#include "tests/support/OutputRecords.h"

namespace duskara {
namespace {

using hostsim::Host;
using hostsim::ThrowKind;
namespace calls = hostsim::calls;

// Every command, with a host that keeps its output record and with one that
// hands each command a fresh one.
class Dispatch : public testing::EveryOutputRecord {};
class Describe : public testing::EveryOutputRecord {};
class Startup : public testing::EveryOutputRecord {};
class Context : public testing::EveryOutputRecord {};
class Guard : public testing::EveryOutputRecord {};
DUSKARA_WITH_EVERY_OUTPUT_RECORD(Dispatch);
DUSKARA_WITH_EVERY_OUTPUT_RECORD(Describe);
DUSKARA_WITH_EVERY_OUTPUT_RECORD(Startup);
DUSKARA_WITH_EVERY_OUTPUT_RECORD(Context);
DUSKARA_WITH_EVERY_OUTPUT_RECORD(Guard);

constexpr char kAboutText[] =
    "Varnholt 1.9.1\rDuskara, v1.7  (Win x64)\r"
    "Copyright 2026 Duskara. All rights reserved.\r\rTone mapping to layer luminance.";

TEST_P(Dispatch, UnhandledCommandsReturnZeroAndTouchNothing) {
  for (std::uint32_t command : {2u, 3u, 5u, 10u, 12u, 15u, 22u, 25u, 1000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(command);
    Host host(testing::Effect(), Settings());
    HostOutput& out = host.output();
    std::memset(&out, 0xA5, sizeof out);
    HostOutput before = out;
    EXPECT_EQ(host.Call(static_cast<HostCommand>(command)), kErrorSuccess);
    EXPECT_EQ(std::memcmp(&before, &host.lastOutput(), sizeof before), 0);
    EXPECT_TRUE(host.journal().Empty());
    // Nothing is read, so even null records are safe.
    EXPECT_EQ(host.CallWith(static_cast<HostCommand>(command), nullptr, nullptr, nullptr, nullptr,
                            nullptr),
              kErrorSuccess);
  }
}

// The message field after Describe, the host having put `previous` in it.
std::string DescribeAfter(Host& host, const char* previous) {
  std::memset(host.output().message, 0, sizeof host.output().message);
  std::strcpy(host.output().message, previous);
  EXPECT_EQ(host.Call(kCommandDescribe), kErrorSuccess);
  return host.lastOutput().message;
}

TEST_P(Describe, ComposesTheAboutText) {
  Host host(testing::Effect(), Settings());
  EXPECT_EQ(DescribeAfter(host, ""), kAboutText);
  EXPECT_EQ(DescribeAfter(host, " Extra."), std::string(kAboutText) + " Extra.");
}

TEST_P(Describe, CutsAfter255Characters) {
  Host host(testing::Effect(), Settings());
  const std::string previous(200, 'p');
  const std::string text = DescribeAfter(host, previous.c_str());
  const std::string expected = (std::string(kAboutText) + previous).substr(0, 255);
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.size(), 255u);
}

TEST_P(Describe, ReadsAnUnterminatedMessageNoFurtherThanItsField) {
  // The field is followed by other bytes; none of them may reach the text.
  struct {
    HostOutput out;
    char after[64];
  } records;
  std::memset(&records, 'G', sizeof records);
  std::memset(records.out.message, 'm', sizeof records.out.message);
  Host host(testing::Effect(), Settings());
  ASSERT_EQ(host.CallWith(kCommandDescribe, &host.input(), &records.out, nullptr, nullptr, nullptr),
            kErrorSuccess);
  const std::string text(records.out.message);
  EXPECT_EQ(text, (std::string(kAboutText) + std::string(256, 'm')).substr(0, 255));
  EXPECT_EQ(text.find('G'), std::string::npos);
}

// Leaves a pattern in the stack below the caller, where the effect's frames
// will lie, so that bytes the effect never wrote show in what it hands over.
[[gnu::noinline]] void PaintStack() {
  volatile char area[16384];
  for (volatile char& c : area) c = 'S';
}

TEST_P(Describe, HandsOverOnlyItsOwnTextOrTheHostsWhateverThePrintDoes) {
  // The stand-in host's faults make a print answer a code without writing.
  struct Case {
    const char* what;
    int failOnCall;      // 0: every print
    ErrorCode answer;    // what the failing print gives, printf-style
    ErrorCode result;    // a print that reports failure is the command's failure
    bool hostTextStays;  // else the message holds the composed (empty) text
  };
  const Case cases[] = {
      {"the composing print fails", 1, -1, kErrorUnavailable, true},
      {"the copying print fails", 2, -1, kErrorUnavailable, true},
      {"every print fails", 0, -1, kErrorUnavailable, true},
      {"every print writes nothing and says it wrote nothing", 0, 0, kErrorSuccess, true},
      {"the composing print writes nothing", 1, 0, kErrorSuccess, false},
  };
  for (const Case& c : cases) {
    for (const bool terminated : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (terminated ? "" : ", host text unterminated"));
      Host host(testing::Effect(), Settings());
      char* preset = host.output().message;
      std::memset(preset, 'h', kHostMessageSize);
      if (terminated) std::memset(preset + 9, 0, kHostMessageSize - 9);
      host.faults().FailCall(std::string(calls::kFormattedPrint), c.answer, c.failOnCall);
      PaintStack();
      EXPECT_EQ(host.Call(kCommandDescribe), c.result);
      const char* message = host.lastOutput().message;
      // Terminated within the field, whatever the host left there.
      const void* end = std::memchr(message, '\0', kHostMessageSize);
      ASSERT_NE(end, nullptr);
      const std::string text(message);
      if (c.hostTextStays)
        EXPECT_EQ(text, std::string(terminated ? 9 : kHostMessageSize - 1, 'h'));
      else
        EXPECT_EQ(text, "");
    }
  }
}

TEST_P(Describe, UsesTheHostsFormattedPrint) {
  Host host(testing::Effect(), Settings());
  DescribeAfter(host, "");
  const auto prints = host.journal().Of(calls::kFormattedPrint);
  ASSERT_EQ(prints.size(), 2u);
  EXPECT_EQ(prints[0].name, "%s\r%s, v%d.%d  (%s)\r%s%s");
  EXPECT_EQ(prints[1].name, "%s");
}

TEST_P(Startup, SetsVersionAndOrsInTheFlags) {
  struct Case {
    std::uint32_t flags, flags2, expectedFlags, expectedFlags2;
  };
  const Case cases[] = {
      {0, 0, 0x06000040u, 0x08001400u},
      {0x00000001u, 0x80000000u, 0x06000041u, 0x88001400u},
      {0x06000040u, 0x08001400u, 0x06000040u, 0x08001400u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    Host host(testing::Effect(), Settings());
    host.output().versionWord = 12345;
    host.output().flags = c.flags;
    host.output().flags2 = c.flags2;
    for (int round = 0; round < 2; ++round) {  // twice is the same as once
      ASSERT_EQ(host.Call(kCommandStartup), kErrorSuccess);
      EXPECT_EQ(host.lastOutput().versionWord, 755200u);
      EXPECT_EQ(host.lastOutput().flags, c.expectedFlags);
      EXPECT_EQ(host.lastOutput().flags2, c.expectedFlags2);
    }
    EXPECT_TRUE(host.journal().Empty());
  }
}

TEST_P(Context, NullBrokerFailsBeforeAnyCallback) {
  for (HostCommand command : {kCommandRenderFrame, kCommandControlChanged, kCommandRefreshControls,
                              kCommandRenderPlanned}) {
    SCOPED_TRACE(command);
    Host host(testing::Effect(), Settings());
    host.RemoveBroker();
    PlannedRenderRecord planned{};
    EXPECT_EQ(host.Call(command, nullptr, &planned), kErrorUnavailable);
    EXPECT_TRUE(host.journal().Empty());
  }
}

TEST_P(Dispatch, HandledCommandsMissingARecordGiveUnavailable) {
  // A host always passes these; one that does not must not crash the effect.
  struct Case {
    HostCommand command;
    bool input, output, controls, extra;
  };
  const Case cases[] = {
      {kCommandDescribe, false, true, true, true},
      {kCommandDescribe, true, false, true, true},
      {kCommandStartup, true, false, true, true},
      {kCommandDefineControls, false, true, true, true},
      {kCommandDefineControls, true, false, true, true},
      {kCommandRenderFrame, true, true, false, true},
      {kCommandControlChanged, true, true, false, true},
      {kCommandRefreshControls, true, true, false, true},
      {kCommandPlanRender, false, true, true, true},
      {kCommandPlanRender, true, true, true, false},
      {kCommandRenderPlanned, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "command " << c.command << " input " << c.input << " output " << c.output
                 << " controls " << c.controls << " extra " << c.extra);
    Host host(testing::Effect(), Settings());
    ASSERT_EQ(host.Setup(), kErrorSuccess);
    PlanningRecord planning{};
    host.journal().Clear();
    EXPECT_EQ(host.CallWith(c.command, c.input ? &host.input() : nullptr,
                            c.output ? host.CommandOutput() : nullptr,
                            c.controls ? host.controls().Array() : nullptr, nullptr,
                            c.extra ? &planning : nullptr),
              kErrorUnavailable);
    EXPECT_TRUE(host.journal().ServicesBalanced());
  }
}

TEST_P(Guard, TurnsWhatAHostCallbackThrowsIntoACode) {
  struct Case {
    ThrowKind kind;
    ErrorCode thrown;
    ErrorCode expected;
  };
  const Case cases[] = {
      {ThrowKind::kErrorCode, 1234, 1234},
      {ThrowKind::kErrorCode, -7, -7},
      {ThrowKind::kBadAlloc, 0, kErrorOutOfMemory},
      {ThrowKind::kOther, 0, kErrorUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Host host(testing::Effect(), Settings());
    host.faults().ThrowFromCall(std::string(calls::kFormattedPrint), c.kind, c.thrown);
    EXPECT_EQ(host.Call(kCommandDescribe), c.expected);
  }
}

}  // namespace
}  // namespace duskara
