// The 8-bit rows: the kernels' arithmetic on a block of pixels at a time,
// channel by channel in vector lanes, for front ends that own their loop.
// Each lane does exactly the single-precision operations of the per-pixel
// kernel (the formulas of ToneArithmetic.h); what differs is only how the
// operands are gathered:
//
// - A block of words is split into its channels by shifts, for either byte
//   order, so that frames in R, G, B, A need no reordering pass.
// - Luma products and integer-to-float conversions are computed in the
//   lanes; each is the very product or conversion the kernel's tables hold.
// - A pixel's segment picks its stop and difference by compare and select
//   among the few segments of the ramp, not by an indexed load: there are
//   at most four, and the row is specialised on their number.
// - A short end of a row goes through one block of a zeroed copy.
//
// The rows are built for every x86-64 processor in 4 lanes and, where the
// compiler can, for those with AVX2 in 8; each row asks the processor which
// it runs (ToneRowPaths.h). Both give the same bits.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/ToneArithmetic.h"
#include "core/ToneKernels.h"
#include "core/ToneRowPaths.h"

// x86-64 processors with AVX2 get rows of their own, in 8 lanes; all others
// run the same source in 4 lanes, which every x86-64 processor has (and
// other processors as the compiler builds them).
#if defined(__x86_64__) && defined(__GNUC__)
#define DUSKARA_ROWS_AVX2 1
#else
#define DUSKARA_ROWS_AVX2 0
#endif

namespace duskara {
namespace {

using tone_detail::Convert;

// The most segments of a ramp, Pentone's four: the table holds five stops
// at most and the repeat of the last.
constexpr int kMaxSegments = kToneTableSize - 2;
static_assert(kMaxSegments == 4);

// The job as the rows use it: per channel (red, green, blue) and segment
// the segment's first stop and the difference to its second, as floats,
// exactly as the kernel's tables convert them; the ramp's numbers; the
// blend amount as the blending kernel holds it.
struct RowRamp {
  float from[3][kMaxSegments];
  float difference[3][kMaxSegments];
  float scale;
  float last;
  float amount;
};

RowRamp MakeRamp(const ToneJob8& job, int segments) {
  RowRamp ramp{};
  for (int s = 0; s < segments; ++s) {
    const Pixel8& a = job.stops[static_cast<std::size_t>(s)];
    const Pixel8& b = job.stops[static_cast<std::size_t>(s) + 1];
    const std::int32_t from[3] = {a.red, a.green, a.blue};
    const std::int32_t to[3] = {b.red, b.green, b.blue};
    for (int c = 0; c < 3; ++c) {
      ramp.from[c][s] = Convert<float>(from[c]);
      ramp.difference[c][s] = Convert<float>(to[c] - from[c]);
    }
  }
  ramp.scale = job.positionScale;
  ramp.last = Convert<float>(job.lastSegment);
  ramp.amount = tone_detail::LimitAmount(job.blendAmount, tone_detail::kAmountLimit8);
  return ramp;
}

// The bit positions of the channels in a pixel read as one native word,
// from their byte positions in memory.
struct Shifts {
  unsigned alpha, red, green, blue;
};

constexpr unsigned ShiftOf(unsigned byte) {
  return std::endian::native == std::endian::little ? 8 * byte : 8 * (3 - byte);
}

constexpr Shifts ShiftsOf(RowBytes bytes) {
  return bytes == RowBytes::Argb ? Shifts{ShiftOf(0), ShiftOf(1), ShiftOf(2), ShiftOf(3)}
                                 : Shifts{ShiftOf(3), ShiftOf(0), ShiftOf(1), ShiftOf(2)};
}

// kLanes pixels side by side: floats, integers and words of one lane each.
template <std::size_t kLanes>
struct Lanes {
  static constexpr std::size_t kSize = kLanes * 4;
  typedef float Floats __attribute__((vector_size(kSize)));
  typedef std::int32_t Ints __attribute__((vector_size(kSize)));
  typedef std::uint32_t Words __attribute__((vector_size(kSize)));
};

// kLanes pixels from `in` to `out`, which may be the same: all are read
// before any is written. Every lane does the kernel's operations on its
// pixel; the segment picks its stop and difference by compare and select.
template <std::size_t kLanes, int kSegments, bool kBlend, RowBytes kBytes>
[[gnu::always_inline]] inline void ToneBlock(const RowRamp& ramp, const unsigned char* in,
                                             unsigned char* out) {
  using Floats = typename Lanes<kLanes>::Floats;
  using Ints = typename Lanes<kLanes>::Ints;
  using Words = typename Lanes<kLanes>::Words;
  constexpr Shifts shifts = ShiftsOf(kBytes);
  const Floats zero{};

  Words words;
  std::memcpy(&words, in, sizeof words);
  const Ints channels[3] = {reinterpret_cast<Ints>((words >> shifts.red) & 0xFFu),
                            reinterpret_cast<Ints>((words >> shifts.green) & 0xFFu),
                            reinterpret_cast<Ints>((words >> shifts.blue) & 0xFFu)};
  const Floats luminance = tone_detail::Luminance(
      Convert<Floats>(channels[0]), Convert<Floats>(channels[1]), Convert<Floats>(channels[2]));
  const auto place = tone_detail::Locate<Floats, Ints>(luminance * ramp.scale, zero + ramp.last);

  Words result = words & (0xFFu << shifts.alpha);
  const unsigned channelShifts[3] = {shifts.red, shifts.green, shifts.blue};
  for (int c = 0; c < 3; ++c) {
    Floats from = zero + ramp.from[c][0];
    Floats difference = zero + ramp.difference[c][0];
    for (int s = 1; s < kSegments; ++s) {
      const Ints at = place.segment == s;
      from = at ? zero + ramp.from[c][s] : from;
      difference = at ? zero + ramp.difference[c][s] : difference;
    }
    Ints tone = Convert<Ints>(tone_detail::LerpValue(difference, from, place.t)) & 0xFF;
    if constexpr (kBlend) {
      tone = Convert<Ints>(tone_detail::LerpValue(Convert<Floats>(channels[c] - tone),
                                                  Convert<Floats>(tone), zero + ramp.amount)) &
             0xFF;
    }
    result |= reinterpret_cast<Words>(tone) << channelShifts[c];
  }
  std::memcpy(out, &result, sizeof result);
}

// A row in blocks; a short end goes through one block of a zeroed copy.
template <std::size_t kLanes, int kSegments, bool kBlend, RowBytes kBytes>
[[gnu::always_inline]] inline void ToneBlocks(const RowRamp& ramp, const unsigned char* in,
                                              unsigned char* out, std::size_t count) {
  std::size_t done = 0;
  for (; count - done >= kLanes; done += kLanes)
    ToneBlock<kLanes, kSegments, kBlend, kBytes>(ramp, in + done * 4, out + done * 4);
  if (done < count) {
    unsigned char block[kLanes * 4] = {};
    std::memcpy(block, in + done * 4, (count - done) * 4);
    ToneBlock<kLanes, kSegments, kBlend, kBytes>(ramp, block, block);
    std::memcpy(out + done * 4, block, (count - done) * 4);
  }
}

// The row for the job's number of segments. A job of one of the four shapes
// has 1, 2 or 4; the pixels' segments never pass the job's last one.
template <std::size_t kLanes, bool kBlend, RowBytes kBytes>
[[gnu::always_inline]] inline void ToneRow(const ToneJob8& job, const void* in, void* out,
                                           std::size_t count) {
  const auto* source = static_cast<const unsigned char*>(in);
  auto* target = static_cast<unsigned char*>(out);
  if (job.lastSegment <= 0) {
    ToneBlocks<kLanes, 1, kBlend, kBytes>(MakeRamp(job, 1), source, target, count);
  } else if (job.lastSegment == 1) {
    ToneBlocks<kLanes, 2, kBlend, kBytes>(MakeRamp(job, 2), source, target, count);
  } else {
    ToneBlocks<kLanes, kMaxSegments, kBlend, kBytes>(MakeRamp(job, kMaxSegments), source, target,
                                                     count);
  }
}

template <bool kBlend, RowBytes kBytes>
void ToneRowBaseline(const ToneJob8& job, const void* in, void* out, std::size_t count) {
  ToneRow<4, kBlend, kBytes>(job, in, out, count);
}

#if DUSKARA_ROWS_AVX2
template <bool kBlend, RowBytes kBytes>
[[gnu::target("avx2")]] void ToneRowAvx2(const ToneJob8& job, const void* in, void* out,
                                         std::size_t count) {
  ToneRow<8, kBlend, kBytes>(job, in, out, count);
}
#endif

template <bool kBlend, RowBytes kBytes>
void RowOnPath(RowPath path, const ToneJob8& job, const void* in, void* out, std::size_t count) {
#if DUSKARA_ROWS_AVX2
  if (path == RowPath::Avx2) return ToneRowAvx2<kBlend, kBytes>(job, in, out, count);
#endif
  (void)path;
  ToneRowBaseline<kBlend, kBytes>(job, in, out, count);
}

}  // namespace

bool RowPathRuns(RowPath path) {
  switch (path) {
    case RowPath::Baseline:
      return true;
    case RowPath::Avx2:
#if DUSKARA_ROWS_AVX2
      // Also asks whether the system saves the AVX registers.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

RowPath BestRowPath() { return RowPathRuns(RowPath::Avx2) ? RowPath::Avx2 : RowPath::Baseline; }

void ToneRowOn(RowPath path, RowBytes bytes, bool blend, const ToneJob8& job, const void* in,
               void* out, std::size_t count) {
  if (bytes == RowBytes::Argb) {
    if (blend) return RowOnPath<true, RowBytes::Argb>(path, job, in, out, count);
    return RowOnPath<false, RowBytes::Argb>(path, job, in, out, count);
  }
  if (blend) return RowOnPath<true, RowBytes::Rgba>(path, job, in, out, count);
  RowOnPath<false, RowBytes::Rgba>(path, job, in, out, count);
}

void ToneRow8(const ToneJob8& job, const Pixel8* in, Pixel8* out, std::size_t count) {
  ToneRowOn(BestRowPath(), RowBytes::Argb, false, job, in, out, count);
}

void ToneBlendRow8(const ToneJob8& job, const Pixel8* in, Pixel8* out, std::size_t count) {
  ToneRowOn(BestRowPath(), RowBytes::Argb, true, job, in, out, count);
}

void ToneRowRgba8(const ToneJob8& job, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t count) {
  ToneRowOn(BestRowPath(), RowBytes::Rgba, false, job, in, out, count);
}

void ToneBlendRowRgba8(const ToneJob8& job, const std::uint8_t* in, std::uint8_t* out,
                       std::size_t count) {
  ToneRowOn(BestRowPath(), RowBytes::Rgba, true, job, in, out, count);
}

}  // namespace duskara
