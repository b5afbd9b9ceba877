// The stand-in host's output record: the one record it keeps for an effect,
// or a fresh one for every command that holds only what a test preset.
#include <gtest/gtest.h>

#include <cstring>

#include "hostsim/Host.h"
#include "tests/support/Effect.h"

namespace duskara {
namespace {

using hostsim::Host;
using hostsim::HostSettings;
using hostsim::OutputRecord;

TEST(HostOutputRecord, AFreshRecordHoldsOnlyTheHostsPresets) {
  // What the effect wrote in one command's record is gone from the next
  // one's.
  HostSettings settings;
  settings.outputRecord = OutputRecord::kFresh;
  Host host(testing::Effect(), settings);
  ASSERT_EQ(host.Setup(), kErrorSuccess);
  EXPECT_EQ(host.lastOutput().controlCount, 8);
  EXPECT_EQ(host.lastOutput().versionWord, 0u);  // Startup wrote it in a record of its own
  std::strcpy(host.output().message, "preset");
  host.output().flags = 0x10;
  ASSERT_EQ(host.Call(2), kErrorSuccess);  // a command the effect does not handle
  HostOutput expected{};
  std::strcpy(expected.message, "preset");
  expected.flags = 0x10;
  EXPECT_EQ(std::memcmp(&host.lastOutput(), &expected, sizeof expected), 0);
  // The kept record holds what the effect wrote.
  Host keeping(testing::Effect());
  ASSERT_EQ(keeping.Setup(), kErrorSuccess);
  ASSERT_EQ(keeping.Call(2), kErrorSuccess);
  EXPECT_EQ(keeping.lastOutput().controlCount, 8);
  EXPECT_EQ(keeping.lastOutput().versionWord, 755200u);
}

}  // namespace
}  // namespace duskara
