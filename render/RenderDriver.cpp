// The render driver: the output's pixel format, then per depth the readings,
// the ramp and the kernel, handed to the host's iteration service.
//
// The three depths share one template, each with its own traits row, so
// that the order of the readings and the choice of kernel cannot drift
// apart between them; the arithmetic of each depth stays in its kernels.
#include <cstdint>
#include <type_traits>

#include "command/Needed.h"
#include "command/ServiceCache.h"
#include "controls/ControlValues.h"
#include "core/ControlSet.h"
#include "core/ToneJob.h"
#include "core/ToneKernels.h"
#include "core/ToneRamp.h"
#include "render/Render.h"

namespace duskara {
namespace {

struct Depth8 {
  using Pixel = Pixel8;
  using Job = ToneJob8;
  using Callback = PixelCallback8;
  static Pixel ReadColor(RenderContext& context, ControlIndex index, ReadTime at) {
    return ReadColor8(context.hostInput, index, at);
  }
  static constexpr ToneRampShape Shape(std::int32_t stopCount) { return ToneRampShape8(stopCount); }
  static constexpr Callback kPlain = ToneKernel8;
  static constexpr Callback kBlend = ToneBlendKernel8;
  static constexpr auto kIterate = IteratePixels8;
};

struct Depth16 {
  using Pixel = Pixel16;
  using Job = ToneJob16;
  using Callback = PixelCallback16;
  static Pixel ReadColor(RenderContext& context, ControlIndex index, ReadTime at) {
    return ReadColor16(context, index, at);
  }
  static constexpr ToneRampShape Shape(std::int32_t stopCount) {
    return ToneRampShape16(stopCount);
  }
  static constexpr Callback kPlain = ToneKernel16;
  static constexpr Callback kBlend = ToneBlendKernel16;
  static constexpr auto kIterate = IteratePixels16;
};

struct DepthF32 {
  using Pixel = PixelF32;
  using Job = ToneJobF32;
  using Callback = PixelCallbackF32;
  static Pixel ReadColor(RenderContext& context, ControlIndex index, ReadTime at) {
    return ReadColorF32(context, index, at);
  }
  static constexpr ToneRampShape Shape(std::int32_t stopCount) {
    return ToneRampShapeF32(stopCount);
  }
  static constexpr Callback kPlain = ToneKernelF32;
  static constexpr Callback kBlend = ToneBlendKernelF32;
  static constexpr auto kIterate = IteratePixelsF32;
};

// Rows of the extent as 32-bit signed numbers, not tested: the host is
// told exactly what the rectangle says. Wider arithmetic keeps a
// nonsensical rectangle from being undefined behaviour; the result wraps.
std::int32_t ExtentRows(const Rect& extent) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(extent.bottom) - extent.top);
}

template <typename Depth>
ErrorCode RenderDepth(RenderContext& context) {
  HostInput& hostInput = context.hostInput;
  const ReadTime at = CurrentTime(hostInput);

  // One float decides both the copy and the kernel, and is the blend amount.
  const float blend = static_cast<float>(ReadFixedValue(hostInput, ControlIndex::Blend, at));
  // Not a number renders through the blending kernel.
  const BlendPath path = BlendPathOf(blend);
  if (path == BlendPath::Copy) {
    auto& bufferCopy = Needed(Needed(hostInput.utilities).bufferCopy);
    return bufferCopy(hostInput.effectRef, context.input, context.output, nullptr, nullptr);
  }

  const std::int32_t mode = ReadPopup(hostInput, ControlIndex::Tones, at);
  const RampStops& ramp = StopsForMode(mode);

  // Zeroed so that the entries after the repeated stop, which no kernel
  // reads, hold nothing of this thread's stack when the host sees the job.
  typename Depth::Job job{};
  FillToneJob(job, ramp, Depth::Shape(ramp.count), blend,
              [&](ControlIndex index) { return Depth::ReadColor(context, index, at); });

  const typename Depth::Callback kernel = path == BlendPath::Plain ? Depth::kPlain : Depth::kBlend;
  PixelBuffer* output = context.output;
  // The area is the output's own extent rectangle, not a copy of it.
  return Depth::kIterate(hostInput, 0, ExtentRows(output->extent), context.input, &output->extent,
                         &job, kernel, output);
}

// Releases a service acquired straight from the broker, also when the
// host's operation throws. Like the service cache it needs both of the
// broker's operations before it acquires anything.
class DirectService {
 public:
  DirectService(ServiceBroker& broker, const char* name, std::int32_t version)
      : release_(Needed(broker.release)), name_(name), version_(version) {
    code_ = Needed(broker.acquire)(name_, version_, &table_);
  }
  ~DirectService() {
    // A table handed out along with an error code is released all the same.
    if (table_ != nullptr) release_(name_, version_);
  }
  DirectService(const DirectService&) = delete;
  DirectService& operator=(const DirectService&) = delete;

  // The table, or null when the broker refused it.
  const void* usable() const { return code_ == kErrorSuccess ? table_ : nullptr; }

 private:
  std::remove_pointer_t<decltype(ServiceBroker::release)>& release_;
  const char* name_;
  std::int32_t version_;
  const void* table_ = nullptr;
  ErrorCode code_ = kErrorSuccess;
};

template <typename Table, typename Callback>
ErrorCode Iterate(const HostInput& hostInput, const Table& (ServiceCache::*accessor)(),
                  std::int32_t progressBase, std::int32_t progressFinal, const PixelBuffer* source,
                  const Rect* area, void* job, Callback kernel, PixelBuffer* destination) {
  // A cache of the call's own: the service is released when the iteration
  // returns, or when an exception passes.
  ServiceCache cache(hostInput.broker);
  auto& iterate = Needed((cache.*accessor)().iterate);
  return iterate(&hostInput, progressBase, progressFinal, source, area, job, kernel, destination);
}

}  // namespace

PixelFormat DetectPixelFormat(RenderContext& context) {
  if (context.pixelFormat != kPixelFormatUnknown) return context.pixelFormat;
  if (context.output == nullptr) return context.pixelFormat;

  // The context exists, so the broker does.
  DirectService service(*context.hostInput.broker, DUSKARA_SERVICE_BUFFER, kServiceBufferVersion);
  const auto* table = static_cast<const BufferServiceTable*>(service.usable());
  if (table == nullptr) {
    // A host that cannot say has only the deep flag to tell: 16-bit or 8-bit.
    context.pixelFormat =
        (context.output->flags & kPixelBufferDeep) != 0 ? kPixelFormatArgb16 : kPixelFormatArgb8;
  } else {
    // The result is not examined: what stands in pixelFormat decides.
    Needed(table->getPixelFormat)(context.output, &context.pixelFormat);
  }
  return context.pixelFormat;
}

ErrorCode RenderTones(RenderContext& context) {
  const PixelFormat format = DetectPixelFormat(context);
  // Without an input nothing can be rendered; the host would be handed a
  // null source.
  if (context.input == nullptr) return kErrorUnavailable;
  switch (format) {
    case kPixelFormatArgbF32:
      return RenderDepthF32(context);
    case kPixelFormatArgb16:
      return RenderDepth16(context);
    case kPixelFormatArgb8:
      return RenderDepth8(context);
    default:
      return kErrorUnavailable;
  }
}

ErrorCode RenderDepth8(RenderContext& context) { return RenderDepth<Depth8>(context); }
ErrorCode RenderDepth16(RenderContext& context) { return RenderDepth<Depth16>(context); }
ErrorCode RenderDepthF32(RenderContext& context) { return RenderDepth<DepthF32>(context); }

ErrorCode IteratePixels8(const HostInput& hostInput, std::int32_t progressBase,
                         std::int32_t progressFinal, const PixelBuffer* source, const Rect* area,
                         void* job, PixelCallback8 kernel, PixelBuffer* destination) {
  return Iterate(hostInput, &ServiceCache::IterationService8, progressBase, progressFinal, source,
                 area, job, kernel, destination);
}

ErrorCode IteratePixels16(const HostInput& hostInput, std::int32_t progressBase,
                          std::int32_t progressFinal, const PixelBuffer* source, const Rect* area,
                          void* job, PixelCallback16 kernel, PixelBuffer* destination) {
  return Iterate(hostInput, &ServiceCache::IterationService16, progressBase, progressFinal, source,
                 area, job, kernel, destination);
}

ErrorCode IteratePixelsF32(const HostInput& hostInput, std::int32_t progressBase,
                           std::int32_t progressFinal, const PixelBuffer* source, const Rect* area,
                           void* job, PixelCallbackF32 kernel, PixelBuffer* destination) {
  return Iterate(hostInput, &ServiceCache::IterationServiceF32, progressBase, progressFinal, source,
                 area, job, kernel, destination);
}

}  // namespace duskara
