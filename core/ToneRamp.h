// Which colour controls a tone mode's ramp is built from, how a blend amount
// renders, and the filling of a ToneJob from the stops. The render driver
// reads the stops through the host; other front ends hold them themselves.
// Both fill their jobs here, so the ramps cannot differ. Standard library
// only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ControlSet.h"
#include "core/ToneJob.h"

namespace duskara {

// The colour controls a tone mode reads, darkest first.
struct RampStops {
  std::int32_t count;
  ControlIndex stops[5];
};

inline constexpr RampStops kDuotoneStops{2, {ControlIndex::Shadows, ControlIndex::Highlights}};
inline constexpr RampStops kTritoneStops{
    3, {ControlIndex::Shadows, ControlIndex::Midtones, ControlIndex::Highlights}};
inline constexpr RampStops kPentoneStops{
    5,
    {ControlIndex::Shadows, ControlIndex::Darktones, ControlIndex::Midtones, ControlIndex::Brights,
     ControlIndex::Highlights}};
inline constexpr RampStops kSolidStops{1, {ControlIndex::Midtones}};

// The ramp of a value of Tones. Every value that is not a ramp of its own,
// the separator line included, renders as Tritone.
constexpr const RampStops& StopsForMode(std::int32_t mode) {
  switch (mode) {
    case static_cast<std::int32_t>(ToneMode::Duotone):
      return kDuotoneStops;
    case static_cast<std::int32_t>(ToneMode::Pentone):
      return kPentoneStops;
    case static_cast<std::int32_t>(ToneMode::Solid):
      return kSolidStops;
    default:
      return kTritoneStops;
  }
}

// How one blend amount renders.
enum class BlendPath {
  Copy,   // the input unchanged
  Plain,  // the plain kernel
  Blend,  // the blending kernel
};

// A copy at 1 or more, the plain kernel at exactly 0, the blending kernel
// for every other value; not a number fails the first two tests.
constexpr BlendPath BlendPathOf(float blend) {
  if (blend >= 1.0f) return BlendPath::Copy;
  return blend == 0.0f ? BlendPath::Plain : BlendPath::Blend;
}

// Fills `job` for `ramp`: stop i from `read(ramp.stops[i])`, called once per
// stop, darkest first; the last stop again in entry ramp.count; the shape of
// the depth and the blend amount. Entries after the repeated stop are left
// as they are.
template <typename Table, typename Read>
void FillToneJob(BasicToneJob<Table>& job, const RampStops& ramp, const ToneRampShape& shape,
                 float blend, Read&& read) {
  for (std::int32_t i = 0; i < ramp.count; ++i)
    job.stops[static_cast<std::size_t>(i)] = read(ramp.stops[i]);
  job.stops[static_cast<std::size_t>(ramp.count)] =
      job.stops[static_cast<std::size_t>(ramp.count - 1)];
  SetToneRampShape(job, shape);
  job.blendAmount = blend;
}

}  // namespace duskara
