// What a user's session sends the effect, renders between changes of the
// tone mode, through the loaded library: a host that hands every command a
// fresh output record sees exactly what one that keeps its record sees.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/ControlSet.h"
#include "hostsim/Host.h"
#include "hostsim/Image.h"
#include "hostsim/Renderer.h"
#include "tests/support/Effect.h"

namespace duskara {
namespace {

using hostsim::Host;
using hostsim::HostSettings;
using hostsim::Image;
using hostsim::OutputRecord;

constexpr std::int32_t Index(ControlIndex index) { return static_cast<std::int32_t>(index); }

// Everything the host saw of the effect, as text to compare.
struct Session {
  std::vector<std::string> seen;
  std::vector<std::vector<std::uint8_t>> images;  // each render's output, every byte
  std::size_t uiUpdates = 0;

  void Command(const char* what, ErrorCode result) {
    seen.push_back(std::string(what) + " gave " + std::to_string(result));
  }
  void Journal(Host& host) {
    for (const auto& e : host.journal().Entries())
      seen.push_back(e.call + " " + e.name + " v" + std::to_string(e.version) + " index " +
                     std::to_string(e.index) + " time " + std::to_string(e.time) + " result " +
                     std::to_string(e.result) + (e.granted ? " granted" : ""));
    host.journal().Clear();
    for (const auto& update : host.controls().UiUpdates()) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(&update.copy);
      seen.push_back("shown " + std::to_string(update.index) + ": " +
                     std::string(bytes, bytes + sizeof update.copy));
      ++uiUpdates;
    }
    host.controls().ClearUiUpdates();
  }
  void Render(Host& host, PixelFormat format, hostsim::RenderPath path, std::int32_t time) {
    Image input(format, 7, 5, 4);
    Image output(format, 7, 5, 4);
    input.FillNoise(11);
    output.FillNoise(12);
    output.SetExtent({1, 1, 6, 5});
    Command("render", hostsim::RenderImage(host, input, output, time, path));
    images.push_back(output.bytes());
    Journal(host);
  }
};

// Startup and DefineControls, a refresh, then renders of each depth and
// path with the tone mode changed between them, and the About text last.
Session RunSession(OutputRecord outputRecord) {
  HostSettings settings;
  settings.threads = 1;
  settings.outputRecord = outputRecord;
  Host host(testing::Effect(), settings);
  Session session;
  // What the effect writes in the record of each command.
  session.Command("Startup", host.Call(kCommandStartup));
  const HostOutput& out = host.lastOutput();
  session.seen.push_back("version word " + std::to_string(out.versionWord) + " flags " +
                         std::to_string(out.flags) + " " + std::to_string(out.flags2));
  session.Command("DefineControls", host.Call(kCommandDefineControls));
  session.seen.push_back("control count " + std::to_string(host.lastOutput().controlCount));
  session.Journal(host);

  auto& controls = host.controls();
  controls.SetFixed(Index(ControlIndex::Blend), 20000);
  session.Command("RefreshControls", host.Call(kCommandRefreshControls));
  session.Journal(host);
  session.Render(host, kPixelFormatArgb8, hostsim::RenderPath::kDirect, 0);

  controls.SetPopup(Index(ControlIndex::Tones), static_cast<std::int32_t>(ToneMode::Pentone));
  session.Command("ControlChanged", host.Call(kCommandControlChanged));
  session.Journal(host);
  session.Render(host, kPixelFormatArgb16, hostsim::RenderPath::kPlanned, 1);

  controls.SetPopup(Index(ControlIndex::Tones), static_cast<std::int32_t>(ToneMode::Solid));
  session.Command("ControlChanged", host.Call(kCommandControlChanged));
  session.Journal(host);
  session.Render(host, kPixelFormatArgbF32, hostsim::RenderPath::kDirect, 2);

  controls.SetPopup(Index(ControlIndex::Tones), static_cast<std::int32_t>(ToneMode::Separator));
  session.Command("RefreshControls", host.Call(kCommandRefreshControls));
  session.Journal(host);
  session.Render(host, kPixelFormatArgb8, hostsim::RenderPath::kPlanned, 3);

  session.Command("Describe", host.Call(kCommandDescribe));
  session.seen.push_back(std::string("About ") + host.lastOutput().message);
  session.Journal(host);
  return session;
}

TEST(CommandSequence, AFreshOutputRecordForEveryCommandChangesNothing) {
  const Session kept = RunSession(OutputRecord::kKept);
  const Session fresh = RunSession(OutputRecord::kFresh);
  // Three updates of five; the separator sends none.
  EXPECT_EQ(kept.uiUpdates, 15u);
  ASSERT_EQ(kept.seen.size(), fresh.seen.size());
  for (std::size_t i = 0; i < kept.seen.size(); ++i) EXPECT_EQ(kept.seen[i], fresh.seen[i]) << i;
  ASSERT_EQ(kept.images.size(), 4u);
  EXPECT_TRUE(kept.images == fresh.images);
}

TEST(CommandSequence, AFreshRecordHoldsOnlyTheHostsPresets) {
  // The stand-in host itself: what the effect wrote in one command's record
  // is gone from the next one's.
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
