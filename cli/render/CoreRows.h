// The tool's own render: the effect's arithmetic taken from the core that
// the effect is built on, without the effect library and the host's
// callbacks between each pixel and its kernel. 8-bit rows go through the
// core's vector rows, 16-bit and float through the core's kernels a row at
// a time, in parts of rows on a part pool.
//
// The stops are the ones the effect reads from a host of the stand-in's
// own interface version: the same control values at the same time, turned
// into each depth's stops by the same conversions (core/StopColors.h), so
// the two renders are the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>

#include "core/ToneJob.h"
#include "core/ToneRamp.h"
#include "hostsim/ControlStore.h"
#include "hostsim/Image.h"
#include "parts/PartPool.h"

namespace duskara::cli {

// One render's jobs at every depth, and how its blend renders.
struct CoreJob {
  BlendPath path = BlendPath::Plain;
  ToneJob8 job8{};
  ToneJob16 job16{};
  ToneJobF32 jobF32{};
};

// The job of the controls' values at `time`, in units of 1 / `timeScale`
// seconds, as the effect reads them: the controls at their places in the
// effect's control array.
CoreJob CoreJobAt(const hostsim::ControlStore& controls, std::int32_t time, std::int32_t timeScale);

// Renders `rows` rows of `width` pixels of `format` from `in` into `out`,
// each `inRowBytes` and `outRowBytes` apart, on the calling thread. `in`
// and `out` are the same rows or do not overlap.
void RenderCoreBand(const CoreJob& job, PixelFormat format, const std::byte* in,
                    std::size_t inRowBytes, std::byte* out, std::size_t outRowBytes,
                    std::size_t width, std::size_t rows);

// Renders `source` into `result`, which has its size and format, in parts
// of rows on `pool`; the row padding of `result` is left as it is. Parts
// not begun when `stop` is requested are left unrendered.
void RenderCoreImage(const CoreJob& job, const hostsim::Image& source, hostsim::Image& result,
                     parts::PartPool& pool, const std::stop_token& stop = {});

}  // namespace duskara::cli
