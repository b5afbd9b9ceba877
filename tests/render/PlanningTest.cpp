// Planned rendering through the loaded library: what PlanRender asks of the
// host and how it widens its rectangles, what RenderPlanned checks out, and
// that a planned render gives exactly what a direct one does.
#include <gtest/gtest.h>

#include <cstring>

#include "hostsim/PlannedFrame.h"
#include "hostsim/Renderer.h"
#include "render/Render.h"
#include "tests/render/RenderSupport.h"
#include "tests/support/OutputRecords.h"

namespace duskara::testing {
namespace {

using hostsim::Image;
using hostsim::PlannedFrame;
using hostsim::RenderImage;
using hostsim::RenderPath;

// With a host that keeps its output record and with one that hands each
// command a fresh one.
class Planning : public EveryOutputRecord {};
// Each test in the fixture runs once for every kind of output record, and Settings() gives the
// host settings that belong to the current one.
DUSKARA_WITH_EVERY_OUTPUT_RECORD(Planning);
class PlannedRender : public EveryOutputRecord {};
DUSKARA_WITH_EVERY_OUTPUT_RECORD(PlannedRender);

::testing::AssertionResult SameRect(const Rect& actual, const Rect& expected) {
  if (std::memcmp(&actual, &expected, sizeof actual) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "(" << actual.left << ", " << actual.top << ", " << actual.right << ", "
         << actual.bottom << "), expected (" << expected.left << ", " << expected.top << ", "
         << expected.right << ", " << expected.bottom << ")";
}

constexpr Rect kEmpty{0, 0, 0, 0};

// The merge is the smallest rectangle around both: {0, 0, 10, 10} with {5, 5, 20, 20} takes the
// lesser left and top and the greater right and bottom, {0, 0, 20, 20}. An empty check-out changes
// nothing, and an empty own rectangle is replaced by the check-out's, whatever that is.
TEST_P(Planning, RectangleMerge) {
  const struct {
    Rect own, checkout, merged;
  } cases[] = {
      {kEmpty, {0, 0, 640, 480}, {0, 0, 640, 480}},
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {0, 0, 20, 20}},
      {{-10, -10, 0, 0}, {0, 0, 10, 10}, {-10, -10, 10, 10}},
      {{0, 0, 10, 10}, {3, 3, 3, 9}, {0, 0, 10, 10}},  // left equals right
      {{0, 0, 10, 10}, {3, 3, 9, 3}, {0, 0, 10, 10}},  // top equals bottom
      {kEmpty, {5, 5, 5, 9}, {5, 5, 5, 9}},            // empty takes empty, as it is
      {{7, 7, 2, 9}, {1, 2, 3, 4}, {1, 2, 3, 4}},      // inverted counts as empty
      {{0, 0, 10, 10}, {2, 2, 4, 4}, {0, 0, 10, 10}},  // inside
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "own (" << c.own.left << ", " << c.own.top << ", "
                                      << c.own.right << ", " << c.own.bottom << ")");
    // Through the effect: the host's check-out answers both rectangles.
    RenderHost render(Settings());
    Image input(kPixelFormatArgb8, 4, 4);
    Image output(kPixelFormatArgb8, 4, 4);
    PlannedFrame frame(render.host, input, output, 0);
    // The same rectangle twice, so result and maximum must both come out as c.merged.
    frame.layerAnswer = CheckoutResult{c.checkout, c.checkout, 0, 0};
    // Set before Plan, because planning widens what the output already holds instead of starting
    // afresh.
    frame.planOutput().resultRect = c.own;
    frame.planOutput().maxResultRect = c.own;
    EXPECT_EQ(frame.Plan(), kErrorSuccess);
    EXPECT_TRUE(SameRect(frame.planOutput().resultRect, c.merged));
    EXPECT_TRUE(SameRect(frame.planOutput().maxResultRect, c.merged));
    // And the operation alone.
    Rect own = c.own;
    // Merges in place, hence the copy of the case's rectangle.
    MergeRect(own, c.checkout);
    EXPECT_TRUE(SameRect(own, c.merged));
  }
}

TEST_P(Planning, TheTwoRectanglesMergeIndependently) {
  RenderHost render(Settings());
  Image input(kPixelFormatArgb8, 4, 4);
  Image output(kPixelFormatArgb8, 4, 4);
  PlannedFrame frame(render.host, input, output, 0);
  frame.layerAnswer = CheckoutResult{{5, 5, 20, 20}, {5, 5, 20, 20}, 0, 0};
  // The result rectangle has content and the maximum is empty, so one check-out gives two
  // outcomes: a union for the first, {0, 0, 20, 20}, and the check-out's own rectangle for the
  // second. 17 and 18 are markers that must survive.
  frame.planOutput() = PlanOutput{{0, 0, 10, 10}, kEmpty, 17, 18};
  EXPECT_EQ(frame.Plan(), kErrorSuccess);
  EXPECT_TRUE(SameRect(frame.planOutput().resultRect, {0, 0, 20, 20}));
  EXPECT_TRUE(SameRect(frame.planOutput().maxResultRect, {5, 5, 20, 20}));
  // Fields after the rectangles are not touched.
  EXPECT_EQ(frame.planOutput().solid, 17);
  EXPECT_EQ(frame.planOutput().reserved, 18);
}

TEST_P(Planning, AsksForTheInputLayerWithTheHostsRequestButTheFlag) {
  // With 0 the request must pass through unchanged; with 1 the flag must be cleared in what the
  // host receives.
  for (std::uint8_t flag : {0, 1}) {
    SCOPED_TRACE(int(flag));
    RenderHost render(Settings());
    Image input(kPixelFormatArgb16, 64, 48);
    Image output(kPixelFormatArgb16, 64, 48);
    PlannedFrame frame(render.host, input, output, 120);
    frame.hostInput().timeStep = 5;
    frame.hostInput().timeScale = 600;
    RenderRequest& request = frame.planningInput().request;
    // Every field gets a value of its own, the bytes after the flag included, so that a field lost
    // or swapped on the way shows in the byte comparison.
    request = RenderRequest{{8, 4, 100, 30}, 2, 0xB, flag, {9, 8, 7}, 3};
    // Taken before Plan, to compare both with what the host received and with what is left in its
    // own request.
    const RenderRequest asked = request;
    EXPECT_EQ(frame.Plan(), kErrorSuccess);

    ASSERT_EQ(frame.layerCheckouts.size(), 1u);
    const auto& checkout = frame.layerCheckouts[0];
    EXPECT_EQ(checkout.layerIndex, 0);
    EXPECT_EQ(checkout.checkoutId, 0);
    EXPECT_EQ(checkout.time, 120);
    EXPECT_EQ(checkout.timeStep, 5);
    EXPECT_EQ(checkout.timeScale, 600);
    // A copy: the host's own request is handed on by value and left alone.
    EXPECT_NE(checkout.requestAddress, &frame.planningInput().request);
    RenderRequest expected = asked;
    // The one field in which the forwarded request may differ from the host's.
    expected.preserveTransparentColor = 0;
    EXPECT_EQ(std::memcmp(&checkout.request, &expected, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(&frame.planningInput().request, &asked, sizeof asked), 0);
    const auto journaled = render.host.journal().Of(calls::kLayerCheckout);
    ASSERT_EQ(journaled.size(), 1u);
    EXPECT_EQ(journaled[0].name, "layer 0 rect 8 4 100 30 keep-transparent 0");
    // The host gives the layer's bounds within the request, and the bounds.
    EXPECT_TRUE(SameRect(frame.planOutput().resultRect, {8, 4, 64, 30}));
    // The image is 64 by 48, so the request {8, 4, 100, 30} is cut at the right edge to 64 for the
    // result, while the maximum is not limited by the request.
    EXPECT_TRUE(SameRect(frame.planOutput().maxResultRect, {0, 0, 64, 48}));
    // Planning borrows no service and touches no control.
    EXPECT_EQ(render.host.journal().Count(calls::kAcquire), 0u);
    EXPECT_EQ(render.host.journal().Count(calls::kCheckout), 0u);
  }
}

TEST_P(Planning, FailingLayerCheckoutStillMergesAndGivesItsCode) {
  RenderHost render(Settings());
  Image input(kPixelFormatArgb8, 4, 4);
  Image output(kPixelFormatArgb8, 4, 4);
  {
    SCOPED_TRACE("fills the result all the same");
    PlannedFrame frame(render.host, input, output, 0);
    // The answer is filled in although the call returns 31: the effect must merge it and still
    // return the code.
    frame.layerAnswer = CheckoutResult{{0, 0, 640, 480}, {0, 0, 800, 600}, 0, 0};
    frame.layerCode = 31;
    frame.planOutput().resultRect = {10, 10, 20, 20};
    // {10, 10, 20, 20} lies inside {0, 0, 640, 480}, so the merged result equals the check-out's
    // rectangle.
    EXPECT_EQ(frame.Plan(), 31);
    EXPECT_TRUE(SameRect(frame.planOutput().resultRect, {0, 0, 640, 480}));
    EXPECT_TRUE(SameRect(frame.planOutput().maxResultRect, {0, 0, 800, 600}));
  }
  {
    SCOPED_TRACE("fills nothing");
    // Here the call fails without giving any rectangles. Merging must then behave as with an empty
    // check-out: the preset result stays as it is and the maximum stays empty.
    render.host.faults().FailCall(std::string(calls::kLayerCheckout), 32);
    PlannedFrame frame(render.host, input, output, 0);
    frame.planOutput().resultRect = {10, 10, 20, 20};
    EXPECT_EQ(frame.Plan(), 32);
    EXPECT_TRUE(SameRect(frame.planOutput().resultRect, {10, 10, 20, 20}));
    EXPECT_TRUE(SameRect(frame.planOutput().maxResultRect, kEmpty));
  }
}

TEST_P(PlannedRender, RendersFromTheCheckedOutBuffersWhateverTheOutputArgument) {
  RenderHost render(Settings());
  Image input = NoiseImage(kPixelFormatArgb16, 6, 5, 3);
  Image output = NoiseImage(kPixelFormatArgb16, 6, 5, 4);
  // Passed as the command's output argument in place of the real output, with the same format and
  // size, so writing to it would succeed and show only in its bytes.
  Image decoy = NoiseImage(kPixelFormatArgb16, 6, 5, 5);
  const Image decoyBefore = decoy;
  PlannedFrame frame(render.host, input, output, 0);
  ASSERT_EQ(frame.Plan(), kErrorSuccess);
  // Drops what planning journaled, so that entries 0 and 1 below belong to the render.
  render.host.journal().Clear();
  ASSERT_EQ(frame.Render(&decoy.buffer()), kErrorSuccess);
  // The id is the one planning used for its layer check-out; the render has to ask for the input
  // under the same id.
  EXPECT_EQ(frame.inputCheckoutIds, std::vector<std::int32_t>{0});
  EXPECT_EQ(frame.outputCheckouts, 1);
  EXPECT_TRUE(SameBytes(decoy, decoyBefore));
  const auto iterations = render.host.pixels().Iterations();
  ASSERT_EQ(iterations.size(), 1u);
  EXPECT_EQ(iterations[0].source, &input.buffer());
  EXPECT_EQ(iterations[0].destination, &output.buffer());
  // Compares addresses: the area handed to the iteration is the extent inside the output buffer
  // itself, not a copy.
  EXPECT_EQ(iterations[0].area, &output.buffer().extent);
  // The check-outs come before anything else of the render.
  const auto entries = render.host.journal().Entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].call, calls::kInputCheckout);
  EXPECT_EQ(entries[1].call, calls::kOutputCheckout);
  // The effect does not check the input back in itself.
  EXPECT_EQ(render.host.journal().Count(calls::kInputCheckin), 0u);
}

TEST_P(PlannedRender, FailingCheckoutEndsTheCommandWithTheHostsCode) {
  const struct {
    const char* name;
    std::string_view failing;
    // The input is checked out first, so its failure means the output is never asked for: 0. A
    // failing output check-out still counts as a call: 1.
    int outputCheckouts;
  } cases[] = {
      {"input check-out", calls::kInputCheckout, 0},
      {"output check-out", calls::kOutputCheckout, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderHost render(Settings({13, 28, 0}));
    Image input = NoiseImage(kPixelFormatArgb16, 6, 5, 3);
    Image output = NoiseImage(kPixelFormatArgb16, 6, 5, 4);
    const Image before = output;
    PlannedFrame frame(render.host, input, output, 0);
    ASSERT_EQ(frame.Plan(), kErrorSuccess);
    render.host.journal().Clear();
    // Set after planning has succeeded, so only the render meets the failure.
    render.host.faults().FailCall(std::string(c.failing), 6001);
    EXPECT_EQ(frame.Render(), 6001);
    EXPECT_EQ(frame.outputCheckouts, c.outputCheckouts);
    // No control is read and no service borrowed once a check-out has failed, so there is nothing
    // to give back on this path.
    EXPECT_EQ(render.host.journal().Count(calls::kCheckout), 0u);
    EXPECT_EQ(render.host.journal().Count(calls::kAcquire), 0u);
    EXPECT_TRUE(render.host.journal().ServicesBalanced());
    EXPECT_TRUE(SameBytes(output, before));
  }
}

TEST_P(PlannedRender, CheckoutWithoutABufferGives516WithNothingRead) {
  for (bool noInput : {false, true}) {
    SCOPED_TRACE(noInput ? "no input buffer" : "no output buffer");
    RenderHost render(Settings());
    Image input = NoiseImage(kPixelFormatArgb8, 6, 5, 3);
    Image output = NoiseImage(kPixelFormatArgb8, 6, 5, 4);
    const Image before = output;
    PlannedFrame frame(render.host, input, output, 0);
    ASSERT_EQ(frame.Plan(), kErrorSuccess);
    // Exactly one of the two is null in each round, while both check-outs still report success.
    frame.inputCheckoutGivesNull = noInput;
    frame.outputCheckoutGivesNull = !noInput;
    render.host.journal().Clear();
    EXPECT_EQ(frame.Render(), kErrorUnavailable);
    // Without an output no format is asked for; without an input nothing
    // is read.
    EXPECT_EQ(render.host.journal().Count(calls::kAcquire), noInput ? 1u : 0u);
    EXPECT_EQ(render.host.journal().Count(calls::kCheckout), 0u);
    EXPECT_TRUE(render.host.journal().ServicesBalanced());
    EXPECT_TRUE(SameBytes(output, before));
  }
}

TEST_P(PlannedRender, WithoutABrokerNothingIsCheckedOut) {
  RenderHost render(Settings());
  Image input(kPixelFormatArgb8, 2, 2);
  Image output(kPixelFormatArgb8, 2, 2);
  PlannedFrame frame(render.host, input, output, 0);
  frame.hostInput().broker = nullptr;
  // Planning needs no broker; rendering does, before any check-out.
  EXPECT_EQ(frame.Plan(), kErrorSuccess);
  // The broker stays null for both commands, so this also shows that a successful plan does not
  // carry the render past the check.
  EXPECT_EQ(frame.Render(), kErrorUnavailable);
  EXPECT_TRUE(frame.inputCheckoutIds.empty());
  EXPECT_EQ(frame.outputCheckouts, 0);
}

TEST_P(PlannedRender, GivesExactlyWhatADirectRenderGives) {
  for (const DepthCase& depth : kDepths) {
    // Both ends of the range used here and a value between them, at every depth.
    for (std::int32_t blend : {0, 30000, 65536}) {
      SCOPED_TRACE(std::string(depth.name) + ", blend " + std::to_string(blend));
      RenderHost render(Settings());
      render.SetTones(static_cast<std::int32_t>(ToneMode::Pentone));
      render.SetBlend(blend);
      Image input = NoiseImage(depth.format, 33, 17, 7, 4);
      Image direct = NoiseImage(depth.format, 33, 17, 8, 4);
      // Smaller than the buffer, so pixels outside the extent are compared too.
      direct.SetExtent({3, 2, 30, 15});
      // Copied before the direct render writes to it, so both paths start from the same noise and
      // any pixel they leave alone stays equal.
      Image planned = direct;
      ASSERT_EQ(RenderImage(render.host, input, direct, 0, RenderPath::kDirect), kErrorSuccess);
      ASSERT_EQ(RenderImage(render.host, input, planned, 0, RenderPath::kPlanned), kErrorSuccess);
      EXPECT_TRUE(SameBytes(planned, direct));
      // Covers both renders, as they share this host and its journal.
      EXPECT_TRUE(render.host.journal().ServicesBalanced());
    }
  }
}

}  // namespace
}  // namespace duskara::testing
