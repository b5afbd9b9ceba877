// The 8-bit rows are built more than once from one source, for more than one
// instruction set, and the row functions of ToneKernels.h take the widest
// that the processor runs. Each build is reachable here by name, so that the
// tests of one machine hold every build it can run to the per-pixel kernels.
#pragma once

#include <cstddef>

#include "core/ToneJob.h"

namespace duskara {

enum class RowPath {
  Baseline,  // 4 lanes, on every processor
  Avx2,      // 8 lanes, on x86-64 processors with AVX2
};

// The order of a pixel's four bytes in memory.
enum class RowBytes {
  Argb,  // alpha, red, green, blue: Pixel8
  Rgba,  // red, green, blue, alpha
};

// Whether this build has `path` and the processor runs it.
bool RowPathRuns(RowPath path);

// The path the row functions of ToneKernels.h take on this processor.
RowPath BestRowPath();

// The plain row (blend false) or the blending row on `path`, which must
// run, over `count` pixels of `bytes`; as the row functions of
// ToneKernels.h, `in` may be `out`.
void ToneRowOn(RowPath path, RowBytes bytes, bool blend, const ToneJob8& job, const void* in,
               void* out, std::size_t count);

}  // namespace duskara
