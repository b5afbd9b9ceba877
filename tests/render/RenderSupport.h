// What the render tests share: a host with the effect set up, the three
// depths side by side, the journal's check-out order, and expected images
// made by running the effect's own kernels directly over an extent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/ControlSet.h"
#include "core/ToneJob.h"
#include "core/ToneKernels.h"
#include "host/Services.h"
#include "hostsim/Host.h"
#include "hostsim/Image.h"
#include "tests/support/Effect.h"

namespace duskara::testing {

namespace calls = hostsim::calls;

// Fixed-point values of the Blend control.
inline constexpr std::int32_t kBlendNone = 0;
inline constexpr std::int32_t kBlendFull = 65536;

// One depth of the render, with what the host and the effect use for it.
struct DepthCase {
  const char* name;
  PixelFormat format;
  const char* iterationService;
  std::string_view iterateCall;
  std::size_t jobSize;
};

inline const DepthCase kDepth8{"8-bit", kPixelFormatArgb8, DUSKARA_SERVICE_ITERATE_8,
                               calls::kIterate8, sizeof(ToneJob8)};
inline const DepthCase kDepth16{"16-bit", kPixelFormatArgb16, DUSKARA_SERVICE_ITERATE_16,
                                calls::kIterate16, sizeof(ToneJob16)};
inline const DepthCase kDepthF32{"float", kPixelFormatArgbF32, DUSKARA_SERVICE_ITERATE_F32,
                                 calls::kIterateF32, sizeof(ToneJobF32)};
inline const DepthCase kDepths[] = {kDepth8, kDepth16, kDepthF32};

// A host with the effect applied (Startup and DefineControls), every
// iteration keeping a copy of its job.
class RenderHost {
 public:
  explicit RenderHost(hostsim::HostSettings settings = {}) : host(Effect(), settings) {
    EXPECT_EQ(host.Setup(), kErrorSuccess);
    host.pixels().CaptureJobBytes(sizeof(ToneJob8), sizeof(ToneJob16), sizeof(ToneJobF32));
    host.journal().Clear();
  }
  void SetTones(std::int32_t mode) { host.controls().SetPopup(Index(ControlIndex::Tones), mode); }
  void SetBlend(std::int32_t fixed) { host.controls().SetFixed(Index(ControlIndex::Blend), fixed); }
  void SetColor8(ControlIndex index, Pixel8 color) {
    host.controls().SetColor8(Index(index), color);
  }

  // The control indices checked out since the journal was last cleared.
  std::vector<std::int32_t> Checkouts() {
    std::vector<std::int32_t> indices;
    for (const auto& entry : host.journal().Of(calls::kCheckout)) indices.push_back(entry.index);
    return indices;
  }
  std::size_t Acquisitions(const char* service) {
    return host.journal().Count(calls::kAcquire, service);
  }
  std::size_t Releases(const char* service) {
    return host.journal().Count(calls::kRelease, service);
  }

  static std::int32_t Index(ControlIndex index) { return static_cast<std::int32_t>(index); }

  hostsim::Host host;
};

inline std::vector<std::int32_t> Indices(std::initializer_list<ControlIndex> indices) {
  std::vector<std::int32_t> out;
  for (ControlIndex index : indices) out.push_back(static_cast<std::int32_t>(index));
  return out;
}

// An image of the depth with noise in every byte that counts.
inline hostsim::Image NoiseImage(PixelFormat format, std::int32_t width, std::int32_t height,
                                 std::uint32_t seed, std::int32_t rowPadding = 0) {
  hostsim::Image image(format, width, height, rowPadding);
  image.FillNoise(seed);
  return image;
}

template <typename Pixel>
using KernelFn = ErrorCode (*)(void*, std::int32_t, std::int32_t, const Pixel*, Pixel*);

// `before` with the kernel applied, with `job`, to every pixel of its
// extent, reading the input at the same place.
template <typename Pixel>
hostsim::Image Expected(const hostsim::Image& input, const hostsim::Image& before,
                        const std::vector<std::uint8_t>& jobBytes, KernelFn<Pixel> kernel) {
  hostsim::Image expected = before;
  // A copy of the job, aligned for the kernel.
  alignas(16) std::uint8_t job[sizeof(ToneJobF32)] = {};
  std::memcpy(job, jobBytes.data(), std::min(jobBytes.size(), sizeof job));
  const Rect e = before.buffer().extent;
  for (std::int32_t y = e.top; y < e.bottom; ++y)
    for (std::int32_t x = e.left; x < e.right; ++x)
      kernel(job, x, y, &input.At<Pixel>(x, y), &expected.At<Pixel>(x, y));
  return expected;
}

// The plain or blending kernel of a depth, applied as the host would.
inline hostsim::Image ExpectedAt(const DepthCase& depth, bool blending, const hostsim::Image& input,
                                 const hostsim::Image& before,
                                 const std::vector<std::uint8_t>& job) {
  switch (depth.format) {
    case kPixelFormatArgb8:
      return Expected<Pixel8>(input, before, job, blending ? ToneBlendKernel8 : ToneKernel8);
    case kPixelFormatArgb16:
      return Expected<Pixel16>(input, before, job, blending ? ToneBlendKernel16 : ToneKernel16);
    default:
      return Expected<PixelF32>(input, before, job, blending ? ToneBlendKernelF32 : ToneKernelF32);
  }
}

// Byte for byte, padding included; names the first differing byte.
inline ::testing::AssertionResult SameBytes(const hostsim::Image& actual,
                                            const hostsim::Image& expected) {
  const auto& a = actual.bytes();
  const auto& b = expected.bytes();
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      const std::size_t row = i / static_cast<std::size_t>(actual.buffer().rowBytes);
      return ::testing::AssertionFailure() << "byte " << i << " (row " << row << ", byte "
                                           << i % static_cast<std::size_t>(actual.buffer().rowBytes)
                                           << ") is " << int(a[i]) << ", expected " << int(b[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace duskara::testing
