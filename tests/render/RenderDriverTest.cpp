// The render driver through the loaded library and the stand-in host: the
// pixel format and its fallbacks, the readings and their order, the job
// handed to the iteration service, the copy at full blend, the choice of
// kernel, and how failures of the host end the command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "hostsim/Renderer.h"
#include "tests/render/RenderSupport.h"
#include "tests/render/ToneReference.h"
#include "tests/support/OutputRecords.h"

namespace duskara::testing {
namespace {

using hostsim::Image;
using hostsim::IterationRecord;
using hostsim::RenderImage;

// With a host that keeps its output record and with one that hands each
// command a fresh one.
class RenderDriver : public EveryOutputRecord {};
DUSKARA_WITH_EVERY_OUTPUT_RECORD(RenderDriver);

constexpr std::int32_t kWidth = 9;
constexpr std::int32_t kHeight = 6;

template <typename Job>
std::vector<std::uint8_t> BytesOf(const Job& job) {
  std::vector<std::uint8_t> bytes(sizeof(ToneJobF32), 0);
  std::memcpy(bytes.data(), &job, sizeof job);
  return bytes;
}

// Renders a noise image of the depth into a noise output, both with the
// extent given, and keeps what the test compares.
struct Frame {
  Frame(const DepthCase& depth, Rect extent = {0, 0, kWidth, kHeight}, std::int32_t padding = 0)
      : input(NoiseImage(depth.format, kWidth, kHeight, 1, padding)),
        output(NoiseImage(depth.format, kWidth, kHeight, 2, padding)),
        before(output) {
    input.SetExtent(extent);
    output.SetExtent(extent);
    before = output;
  }
  ErrorCode Render(RenderHost& render) { return RenderImage(render.host, input, output, 0); }

  Image input;
  Image output;
  Image before;
};

TEST_P(RenderDriver, WorkedPentone16JobOnAnOldHost) {
  RenderHost render(Settings({12, 10, 0}));
  render.SetTones(static_cast<std::int32_t>(ToneMode::Pentone));
  render.SetBlend(kBlendNone);
  render.host.journal().Clear();
  Frame frame(kDepth16, Rect{1, 1, kWidth - 1, kHeight});
  ASSERT_EQ(frame.Render(render), kErrorSuccess);

  EXPECT_EQ(render.Checkouts(),
            Indices({ControlIndex::Blend, ControlIndex::Tones, ControlIndex::Shadows,
                     ControlIndex::Darktones, ControlIndex::Midtones, ControlIndex::Brights,
                     ControlIndex::Highlights}));
  // Colours converted from 8-bit: an old host has no colour service.
  EXPECT_EQ(render.Acquisitions(DUSKARA_SERVICE_COLOR_CONTROL), 0u);

  ToneJob16 expected{};
  expected.blendAmount = 0.0f;
  expected.stops = {{{32768, 0, 0, 0},
                     {32768, 8224, 6425, 1285},
                     {32768, 16448, 12850, 8995},
                     {32768, 24672, 21845, 15420},
                     {32768, 32768, 32768, 32768},
                     {32768, 32768, 32768, 32768}}};
  expected.stopCount = 5;
  expected.lastSegment = 3;
  expected.positionScale = 0.0001220703125f;

  const auto iterations = render.host.pixels().Iterations();
  ASSERT_EQ(iterations.size(), 1u);
  const IterationRecord& it = iterations[0];
  EXPECT_EQ(it.depth, 16);
  EXPECT_EQ(it.progressBase, 0);
  EXPECT_EQ(it.progressFinal, kHeight - 1);  // the extent's height
  EXPECT_EQ(it.progressReached, kHeight - 1);
  // The area is the output's own extent rectangle, not a copy.
  EXPECT_EQ(it.area, &frame.output.buffer().extent);
  EXPECT_EQ(it.destination, &frame.output.buffer());
  EXPECT_EQ(it.sourceBuffer.data, frame.input.buffer().data);
  EXPECT_EQ(it.callbacks, std::int64_t{kWidth - 2} * (kHeight - 1));
  // Every byte of the job, the entries after the repeated stop included.
  ASSERT_GE(it.jobBytes.size(), sizeof expected);
  EXPECT_EQ(std::memcmp(it.jobBytes.data(), &expected, sizeof expected), 0);

  EXPECT_TRUE(SameBytes(
      frame.output, Expected<Pixel16>(frame.input, frame.before, BytesOf(expected), ToneKernel16)));
  EXPECT_EQ(render.Acquisitions(DUSKARA_SERVICE_ITERATE_16), 1u);
  EXPECT_EQ(render.Releases(DUSKARA_SERVICE_ITERATE_16), 1u);
  EXPECT_TRUE(render.host.journal().ServicesBalanced());
}

TEST_P(RenderDriver, EachModeReadsItsStopsDarkestFirstAndUnknownModesAreTritone) {
  using CI = ControlIndex;
  const struct {
    std::int32_t mode;
    std::vector<std::int32_t> readings;
    std::int32_t stopCount;
  } cases[] = {
      {1, Indices({CI::Blend, CI::Tones, CI::Shadows, CI::Highlights}), 2},
      {2, Indices({CI::Blend, CI::Tones, CI::Shadows, CI::Midtones, CI::Highlights}), 3},
      {3,
       Indices({CI::Blend, CI::Tones, CI::Shadows, CI::Darktones, CI::Midtones, CI::Brights,
                CI::Highlights}),
       5},
      {5, Indices({CI::Blend, CI::Tones, CI::Midtones}), 1},
      // The separator, and values no menu has, render as Tritone.
      {4, Indices({CI::Blend, CI::Tones, CI::Shadows, CI::Midtones, CI::Highlights}), 3},
      {0, Indices({CI::Blend, CI::Tones, CI::Shadows, CI::Midtones, CI::Highlights}), 3},
      {6, Indices({CI::Blend, CI::Tones, CI::Shadows, CI::Midtones, CI::Highlights}), 3},
      {-1, Indices({CI::Blend, CI::Tones, CI::Shadows, CI::Midtones, CI::Highlights}), 3},
  };
  for (const DepthCase& depth : kDepths) {
    // Tritone's job and output, for the modes that render as Tritone.
    std::vector<std::uint8_t> tritoneJob;
    std::vector<std::uint8_t> tritoneOutput;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(depth.name) + ", mode " + std::to_string(c.mode));
      RenderHost render(Settings());
      render.SetTones(c.mode);
      render.SetBlend(16384);
      render.host.journal().Clear();
      Frame frame(depth);
      ASSERT_EQ(frame.Render(render), kErrorSuccess);
      EXPECT_EQ(render.Checkouts(), c.readings);
      const auto iterations = render.host.pixels().Iterations();
      ASSERT_EQ(iterations.size(), 1u);
      std::vector<std::uint8_t> job(iterations[0].jobBytes.begin(),
                                    iterations[0].jobBytes.begin() + depth.jobSize);
      std::int32_t stopCount = 0;
      std::memcpy(&stopCount, job.data() + depth.jobSize - 12, sizeof stopCount);
      EXPECT_EQ(stopCount, c.stopCount);
      if (c.mode == 2) {
        tritoneJob = job;
        tritoneOutput = frame.output.bytes();
      } else if (c.stopCount == 3) {
        EXPECT_EQ(job, tritoneJob);
        EXPECT_EQ(frame.output.bytes(), tritoneOutput);
      }
    }
  }
}

TEST_P(RenderDriver, FullBlendCopiesTheWholeInputAndReadsNothingElse) {
  for (const DepthCase& depth : kDepths) {
    for (ErrorCode copyCode : {ErrorCode{kErrorSuccess}, ErrorCode{4242}}) {
      SCOPED_TRACE(std::string(depth.name) + ", copy gives " + std::to_string(copyCode));
      RenderHost render(Settings());
      render.SetBlend(kBlendFull);
      render.host.journal().Clear();
      if (copyCode != kErrorSuccess)
        render.host.faults().FailCall(std::string(calls::kBufferCopy), copyCode);
      // The extent is smaller than the buffer; the copy is still whole.
      Frame frame(depth, Rect{2, 1, 5, 4}, 8);
      EXPECT_EQ(frame.Render(render), copyCode);
      EXPECT_EQ(render.Checkouts(), Indices({ControlIndex::Blend}));
      const auto copies = render.host.journal().Of(calls::kBufferCopy);
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(copies[0].name, "whole");  // both rectangles null
      EXPECT_EQ(render.Acquisitions(depth.iterationService), 0u);
      EXPECT_EQ(render.Acquisitions(DUSKARA_SERVICE_COLOR_CONTROL), 0u);
      EXPECT_TRUE(render.host.pixels().Iterations().empty());
      if (copyCode == kErrorSuccess) {
        // Every pixel, outside the extent too; the row padding is no pixel.
        Image expected = frame.before;
        for (std::int32_t y = 0; y < kHeight; ++y)
          std::memcpy(expected.Row<std::uint8_t>(y), frame.input.Row<std::uint8_t>(y),
                      hostsim::PixelBytes(depth.format) * kWidth);
        EXPECT_TRUE(SameBytes(frame.output, expected));
      }
      EXPECT_TRUE(render.host.journal().ServicesBalanced());
    }
  }
}

TEST_P(RenderDriver, BlendZeroRunsThePlainKernelAndEveryOtherBlendTheBlendingOne) {
  for (const DepthCase& depth : kDepths) {
    for (std::int32_t blend : {0, 1, 32768, 65535}) {
      SCOPED_TRACE(std::string(depth.name) + ", blend " + std::to_string(blend));
      RenderHost render(Settings());
      render.SetBlend(blend);
      Frame frame(depth);
      if (depth.format == kPixelFormatArgbF32) {
        // Only an infinite channel tells the kernels apart at blend 0: the
        // blending kernel's infinity minus infinity is not a number.
        frame.input.At<PixelF32>(3, 2) =
            PixelF32{1.0f, std::numeric_limits<float>::infinity(), 0.25f, 0.5f};
      }
      ASSERT_EQ(frame.Render(render), kErrorSuccess);
      const auto iterations = render.host.pixels().Iterations();
      ASSERT_EQ(iterations.size(), 1u);
      float blendAmount;
      std::memcpy(&blendAmount, iterations[0].jobBytes.data(), sizeof blendAmount);
      EXPECT_EQ(blendAmount, static_cast<float>(blend / 65536.0));
      EXPECT_TRUE(SameBytes(frame.output, ExpectedAt(depth, blend != 0, frame.input, frame.before,
                                                     iterations[0].jobBytes)));
    }
  }
}

TEST_P(RenderDriver, SmallestBlendMovesPureRedOneStepBack) {
  // Tritone with the default colours: pure red gives (76, 59, 41) through
  // the plain kernel and (76, 58, 40) through the blending one.
  for (const auto& [blend, expected] :
       {std::pair{0, Pixel8{200, 76, 59, 41}}, std::pair{1, Pixel8{200, 76, 58, 40}}}) {
    SCOPED_TRACE(blend);
    RenderHost render(Settings());
    render.SetBlend(blend);
    Image input(kPixelFormatArgb8, 1, 1);
    Image output(kPixelFormatArgb8, 1, 1);
    input.At<Pixel8>(0, 0) = Pixel8{200, 255, 0, 0};
    ASSERT_EQ(RenderImage(render.host, input, output, 0), kErrorSuccess);
    const Pixel8 out = output.At<Pixel8>(0, 0);
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof out), 0)
        << int(out.alpha) << " " << int(out.red) << " " << int(out.green) << " " << int(out.blue);
  }
}

// Every corner of the Blend slider's 32-bit range through the loaded
// library, against the formula written out in the test: Pentone with the
// default colours (16-bit converted from 8-bit on a host of 12.10). At 8-bit
// the result is exactly the formula with the driver's amount; at 16-bit the
// amount is held within +-32767.498046875, beyond which some channel pair
// has no 32-bit value.
TEST_P(RenderDriver, ExtremeBlendValuesRenderExactlyTheFormula) {
  ToneJob8 job8{};
  job8.stops = {{{255, 0, 0, 0},
                 {255, 64, 50, 10},
                 {255, 128, 100, 70},
                 {255, 192, 170, 120},
                 {255, 255, 255, 255},
                 {255, 255, 255, 255}}};
  job8.lastSegment = 3;
  job8.positionScale = 4.0f / 255.0f;
  ToneJob16 job16{};
  job16.stops = {{{32768, 0, 0, 0},
                  {32768, 8224, 6425, 1285},
                  {32768, 16448, 12850, 8995},
                  {32768, 24672, 21845, 15420},
                  {32768, 32768, 32768, 32768},
                  {32768, 32768, 32768, 32768}}};
  job16.lastSegment = 3;
  job16.positionScale = 4.0f * 0x1p-15f;
  constexpr float kLimit16 = 32767.498046875f;

  RenderHost render(Settings({12, 10, 0}));
  render.SetTones(static_cast<std::int32_t>(ToneMode::Pentone));
  for (const std::int32_t fixed : kExtremeBlends) {
    SCOPED_TRACE(fixed);
    render.SetBlend(fixed);
    job8.blendAmount = BlendAmountOf(fixed);
    job16.blendAmount = std::clamp(BlendAmountOf(fixed), -kLimit16, kLimit16);

    Frame eight(kDepth8);
    ASSERT_EQ(eight.Render(render), kErrorSuccess);
    Image expected8 = eight.before;
    for (std::int32_t y = 0; y < kHeight; ++y)
      for (std::int32_t x = 0; x < kWidth; ++x)
        expected8.At<Pixel8>(x, y) = Reference(job8, eight.input.At<Pixel8>(x, y), true);
    EXPECT_TRUE(SameBytes(eight.output, expected8));

    Frame sixteen(kDepth16);
    ASSERT_EQ(sixteen.Render(render), kErrorSuccess);
    Image expected16 = sixteen.before;
    for (std::int32_t y = 0; y < kHeight; ++y)
      for (std::int32_t x = 0; x < kWidth; ++x)
        expected16.At<Pixel16>(x, y) =
            ReferenceInteger(job16, sixteen.input.At<Pixel16>(x, y), true, 16);
    EXPECT_TRUE(SameBytes(sixteen.output, expected16));
  }
}

// Every 8-bit channel value through the conversion a 16-bit render falls
// back on: an old host's colours, and a new host whose colour-control
// service fails. (c * 32768 + 128) / 255 with unsigned arithmetic; the
// rounding term is only told apart from 127 at 254 (32640, not 32639).
TEST_P(RenderDriver, EveryEightBitChannelValueConvertsTo16BitOnTheFallbackPath) {
  const struct {
    const char* name;
    std::int16_t major, minor;
    bool failService;
  } hosts[] = {{"interface 12.10", 12, 10, false},
               {"interface 13.28, colour service failing", 13, 28, true}};
  const auto to16 = [](std::uint32_t c) {
    return static_cast<std::uint16_t>((c * 32768u + 128u) / 255u);
  };
  for (const auto& h : hosts) {
    SCOPED_TRACE(h.name);
    RenderHost render(Settings({h.major, h.minor, 0}));
    if (h.failService) render.host.faults().FailCall(std::string(calls::kColorControl), 99);
    // Solid at blend 0 gives each pixel exactly Midtones' converted colour.
    render.SetTones(static_cast<std::int32_t>(ToneMode::Solid));
    int mismatches = 0;
    for (std::uint32_t c = 0; c < 256; ++c) {
      // Each channel takes every value across the renders.
      const Pixel8 midtones{255, std::uint8_t(c), std::uint8_t(c + 85), std::uint8_t(c + 170)};
      render.SetColor8(ControlIndex::Midtones, midtones);
      render.host.pixels().ClearRecords();
      Image input(kPixelFormatArgb16, 1, 1);
      Image output(kPixelFormatArgb16, 1, 1);
      input.At<Pixel16>(0, 0) = Pixel16{1234, 0, 0, 0};
      ASSERT_EQ(RenderImage(render.host, input, output, 0), kErrorSuccess);
      const Pixel16 out = output.At<Pixel16>(0, 0);
      const Pixel16 expected{1234, to16(midtones.red), to16(midtones.green), to16(midtones.blue)};
      // The stop's own alpha, 255, becomes full scale.
      const auto iterations = render.host.pixels().Iterations();
      ASSERT_EQ(iterations.size(), 1u);
      ToneJob16 job;
      std::memcpy(&job, iterations[0].jobBytes.data(), sizeof job);
      if (std::memcmp(&out, &expected, sizeof out) != 0 || job.stops[0].alpha != 32768) {
        if (++mismatches <= 5)
          ADD_FAILURE() << "8-bit (" << int(midtones.red) << ", " << int(midtones.green) << ", "
                        << int(midtones.blue) << ") gave (" << out.red << ", " << out.green << ", "
                        << out.blue << "), stop alpha " << job.stops[0].alpha << "; expected ("
                        << expected.red << ", " << expected.green << ", " << expected.blue
                        << "), 32768";
      }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(render.host.journal().Count(calls::kColorControl), h.failService ? 256u : 0u);
  }
}

TEST_P(RenderDriver, SolidGivesMidtonesToEveryPixelOfTheExtent) {
  RenderHost render(Settings());
  render.SetTones(static_cast<std::int32_t>(ToneMode::Solid));
  render.SetColor8(ControlIndex::Midtones, Pixel8{255, 10, 20, 30});
  render.host.journal().Clear();
  Frame frame(kDepth8, Rect{1, 2, 7, 5});
  ASSERT_EQ(frame.Render(render), kErrorSuccess);
  EXPECT_EQ(render.Checkouts(),
            Indices({ControlIndex::Blend, ControlIndex::Tones, ControlIndex::Midtones}));
  Image expected = frame.before;
  for (std::int32_t y = 2; y < 5; ++y)
    for (std::int32_t x = 1; x < 7; ++x)
      expected.At<Pixel8>(x, y) = Pixel8{frame.input.At<Pixel8>(x, y).alpha, 10, 20, 30};
  EXPECT_TRUE(SameBytes(frame.output, expected));
}

TEST_P(RenderDriver, OnlyTheExtentIsWrittenAtEveryDepth) {
  for (const DepthCase& depth : kDepths) {
    SCOPED_TRACE(depth.name);
    RenderHost render(Settings());
    render.SetTones(static_cast<std::int32_t>(ToneMode::Pentone));
    render.SetBlend(20000);
    // Padding at the end of every row, and an extent off every edge.
    Frame frame(depth, Rect{2, 1, kWidth - 3, kHeight - 2}, 12);
    ASSERT_EQ(frame.Render(render), kErrorSuccess);
    const auto iterations = render.host.pixels().Iterations();
    ASSERT_EQ(iterations.size(), 1u);
    EXPECT_EQ(iterations[0].progressFinal, kHeight - 3);
    EXPECT_TRUE(SameBytes(
        frame.output, ExpectedAt(depth, true, frame.input, frame.before, iterations[0].jobBytes)));
  }
}

TEST_P(RenderDriver, ExtentWithoutRowsStillCallsTheIterationService) {
  // Zero rows, and a bottom above the top: the host is told, not the effect.
  for (const Rect extent : {Rect{0, 3, kWidth, 3}, Rect{0, 4, kWidth, 2}}) {
    SCOPED_TRACE(extent.bottom - extent.top);
    RenderHost render(Settings());
    Frame frame(kDepth16, extent);
    ASSERT_EQ(frame.Render(render), kErrorSuccess);
    const auto iterations = render.host.pixels().Iterations();
    ASSERT_EQ(iterations.size(), 1u);
    EXPECT_EQ(iterations[0].progressFinal, extent.bottom - extent.top);
    EXPECT_EQ(iterations[0].callbacks, 0);
    EXPECT_TRUE(SameBytes(frame.output, frame.before));
  }
}

TEST_P(RenderDriver, UnusableFormatGives516WithNothingReadOrWritten) {
  const struct {
    const char* name;
    std::optional<PixelFormat> answer;  // none: the query fails and writes nothing
  } cases[] = {
      {"query fails, badf stays", std::nullopt},
      {"answers badf", PixelFormat{kPixelFormatUnknown}},
      {"answers a foreign code", PixelFormat{DUSKARA_FOURCC_MEMORY('r', 'g', 'b', 'a')}},
      {"answers zero", PixelFormat{0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RenderHost render(Settings());
    if (c.answer) {
      render.host.pixels().AnswerFormat(c.answer);
    } else {
      render.host.faults().FailCall(std::string(calls::kBufferFormat), 77);
    }
    Frame frame(kDepth8);
    const Image inputBefore = frame.input;
    EXPECT_EQ(frame.Render(render), kErrorUnavailable);
    EXPECT_TRUE(render.Checkouts().empty());
    EXPECT_EQ(render.host.journal().Count(calls::kBufferCopy), 0u);
    EXPECT_TRUE(render.host.pixels().Iterations().empty());
    EXPECT_TRUE(SameBytes(frame.output, frame.before));
    EXPECT_TRUE(SameBytes(frame.input, inputBefore));
    EXPECT_EQ(render.Acquisitions(DUSKARA_SERVICE_BUFFER), 1u);
    EXPECT_EQ(render.Releases(DUSKARA_SERVICE_BUFFER), 1u);
    EXPECT_TRUE(render.host.journal().ServicesBalanced());
  }
}

TEST_P(RenderDriver, NoOutputGives516WithoutAskingForAFormat) {
  RenderHost render(Settings());
  EXPECT_EQ(render.host.Call(kCommandRenderFrame, nullptr), kErrorUnavailable);
  EXPECT_EQ(render.host.journal().Count(calls::kAcquire), 0u);
  EXPECT_TRUE(render.Checkouts().empty());
}

TEST_P(RenderDriver, RefusedBufferServiceFallsBackToTheDeepFlag) {
  const struct {
    const char* name;
    ErrorCode code;
    bool handOutAnyway;
  } refusals[] = {
      {"refused with a code", hostsim::kHostErrorRefused, false},
      {"success without a table", kErrorSuccess, false},
      {"a code, and a table all the same", hostsim::kHostErrorRefused, true},
  };
  const struct {
    const DepthCase& depth;
    bool deepFlag;
    const DepthCase& rendered;
    ErrorCode result;
  } buffers[] = {
      {kDepth16, true, kDepth16, kErrorSuccess},
      {kDepth8, false, kDepth8, kErrorSuccess},
      // A float buffer without the flag is taken for 8-bit; the host's
      // 8-bit iteration refuses it. Such a host never gets a float render.
      {kDepthF32, false, kDepth8, hostsim::kHostErrorBadArgument},
      {kDepth8, true, kDepth16, hostsim::kHostErrorBadArgument},
  };
  for (const auto& refusal : refusals) {
    for (const auto& b : buffers) {
      SCOPED_TRACE(std::string(refusal.name) + ", " + b.depth.name +
                   (b.deepFlag ? " with" : " without") + " the deep flag");
      RenderHost render(Settings());
      render.host.faults().RefuseService(DUSKARA_SERVICE_BUFFER, refusal.code,
                                         refusal.handOutAnyway);
      Frame frame(b.depth);
      frame.output.SetDeepFlag(b.deepFlag);
      EXPECT_EQ(frame.Render(render), b.result);
      EXPECT_EQ(render.host.journal().Count(calls::kBufferFormat), 0u);
      EXPECT_EQ(render.Acquisitions(b.rendered.iterationService), 1u);
      EXPECT_EQ(render.Acquisitions(DUSKARA_SERVICE_ITERATE_F32), 0u);
      // Released exactly when a table was handed out.
      EXPECT_EQ(render.Releases(DUSKARA_SERVICE_BUFFER), refusal.handOutAnyway ? 1u : 0u);
      EXPECT_TRUE(render.host.journal().ServicesBalanced());
      if (b.result == kErrorSuccess) {
        const auto iterations = render.host.pixels().Iterations();
        ASSERT_EQ(iterations.size(), 1u);
        EXPECT_TRUE(SameBytes(frame.output, ExpectedAt(b.rendered, false, frame.input, frame.before,
                                                       iterations[0].jobBytes)));
      } else {
        EXPECT_TRUE(SameBytes(frame.output, frame.before));
      }
    }
  }
}

TEST_P(RenderDriver, RefusedIterationServiceGives516AndTheColourServiceIsReleased) {
  RenderHost render(Settings({13, 28, 0}));
  render.host.faults().RefuseService(DUSKARA_SERVICE_ITERATE_16);
  Frame frame(kDepth16);
  EXPECT_EQ(frame.Render(render), kErrorUnavailable);
  EXPECT_EQ(render.Acquisitions(DUSKARA_SERVICE_COLOR_CONTROL), 1u);
  EXPECT_EQ(render.Releases(DUSKARA_SERVICE_COLOR_CONTROL), 1u);
  EXPECT_EQ(render.Acquisitions(DUSKARA_SERVICE_ITERATE_16), 1u);
  EXPECT_EQ(render.Releases(DUSKARA_SERVICE_ITERATE_16), 0u);
  EXPECT_TRUE(render.host.journal().ServicesBalanced());
  EXPECT_TRUE(SameBytes(frame.output, frame.before));
}

TEST_P(RenderDriver, IterationServiceCodePassesThroughAndTheServiceIsReleasedOnce) {
  for (const DepthCase& depth : kDepths) {
    SCOPED_TRACE(depth.name);
    RenderHost render(Settings());
    render.host.faults().FailCall(std::string(depth.iterateCall), 777);
    Frame frame(depth);
    EXPECT_EQ(frame.Render(render), 777);
    EXPECT_EQ(render.Acquisitions(depth.iterationService), 1u);
    EXPECT_EQ(render.Releases(depth.iterationService), 1u);
    EXPECT_TRUE(render.host.journal().ServicesBalanced());
  }
}

TEST_P(RenderDriver, NewHostReadsColoursThroughTheColourServiceOnce) {
  // Pentone at 16-bit and float: five colour readings, one acquisition, in
  // the command's own cache, released when the command ends.
  for (const DepthCase& depth : {kDepth16, kDepthF32}) {
    SCOPED_TRACE(depth.name);
    RenderHost render(Settings({12, 11, 0}));
    render.SetTones(static_cast<std::int32_t>(ToneMode::Pentone));
    render.host.journal().Clear();
    Frame frame(depth);
    ASSERT_EQ(frame.Render(render), kErrorSuccess);
    EXPECT_EQ(render.Acquisitions(DUSKARA_SERVICE_COLOR_CONTROL), 1u);
    EXPECT_EQ(render.Releases(DUSKARA_SERVICE_COLOR_CONTROL), 1u);
    EXPECT_EQ(render.host.journal().Count(calls::kColorControl), 5u);
  }
}

}  // namespace
}  // namespace duskara::testing
