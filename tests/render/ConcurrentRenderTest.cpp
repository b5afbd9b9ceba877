// Many frames rendered at once with one host, from several threads, each
// iteration on the host's worker threads: every frame must come out exactly
// as it does when the frames are rendered one after another on one thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "hostsim/Renderer.h"
#include "tests/render/RenderSupport.h"

namespace duskara::testing {
namespace {

using hostsim::HostSettings;
using hostsim::Image;
using hostsim::RenderImage;
using hostsim::RenderPath;

// Twelve frames run through the pairs of depth (frame % 3) and path (frame % 2) twice: the pairs
// repeat after six frames, so frame 1 and frame 7 share a depth and a path but differ in time and
// noise.
constexpr int kFrames = 12;

// Keyframes, so that every frame's time gives other values.
void Animate(RenderHost& render) {
  auto& controls = render.host.controls();
  // Frame i renders at time i * 10, so times run from 0 to 110 and the keys at 110 lie on the last
  // frame's time. Frame 5, at 50, lies between keys of every control set here.
  controls.AddPopupKey(RenderHost::Index(ControlIndex::Tones), 0, 3);
  controls.AddPopupKey(RenderHost::Index(ControlIndex::Tones), 40, 1);
  controls.AddPopupKey(RenderHost::Index(ControlIndex::Tones), 80, 5);
  controls.AddFixedKey(RenderHost::Index(ControlIndex::Blend), 0, 0);
  controls.AddFixedKey(RenderHost::Index(ControlIndex::Blend), 110, 65535);
  controls.AddColorKey(RenderHost::Index(ControlIndex::Midtones), 0, {1, 0.2f, 0.7f, 0.1f});
  controls.AddColorKey(RenderHost::Index(ControlIndex::Midtones), 110, {1, 0.9f, 0.3f, 0.6f});
  controls.AddColorKey(RenderHost::Index(ControlIndex::Shadows), 0, {1, 0.0f, 0.1f, 0.3f});
  controls.AddColorKey(RenderHost::Index(ControlIndex::Shadows), 110, {1, 0.4f, 0.0f, 0.0f});
}

PixelFormat FormatOf(int frame) { return kDepths[frame % 3].format; }
RenderPath PathOf(int frame) { return frame % 2 == 0 ? RenderPath::kDirect : RenderPath::kPlanned; }

TEST(ConcurrentRender, ManyFramesAtOnceGiveTheSingleThreadedResult) {
  std::vector<Image> inputs;
  std::vector<Image> expected;
  for (int i = 0; i < kFrames; ++i) {
    inputs.push_back(NoiseImage(FormatOf(i), 61, 47, 100u + static_cast<unsigned>(i), 8));
    // The destinations start as noise with seeds other than the inputs', and their extent is
    // smaller than the 61 by 47 buffer, so there are pixels outside it to compare as well.
    expected.push_back(NoiseImage(FormatOf(i), 61, 47, 200u + static_cast<unsigned>(i), 8));
    expected.back().SetExtent({1, 2, 58, 45});
  }
  // Copied before the reference pass overwrites expected, so both passes start from the same
  // destination bytes.
  std::vector<Image> outputs = expected;

  {
    RenderHost single(HostSettings{13, 28, 1});
    Animate(single);
    for (int i = 0; i < kFrames; ++i)
      ASSERT_EQ(RenderImage(single.host, inputs[i], expected[i], i * 10, PathOf(i)), kErrorSuccess);
  }

  RenderHost shared(HostSettings{13, 28, 4});
  Animate(shared);
  // One slot per frame: each thread writes only its own element, so no lock is needed. The codes
  // are checked on the main thread after the joins.
  std::vector<ErrorCode> results(kFrames, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kFrames; ++i) {
    // The index is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      results[i] = RenderImage(shared.host, inputs[i], outputs[i], i * 10, PathOf(i));
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i], kErrorSuccess);
    EXPECT_TRUE(SameBytes(outputs[i], expected[i]));
  }
  EXPECT_TRUE(shared.host.journal().ServicesBalanced());
}

}  // namespace
}  // namespace duskara::testing
