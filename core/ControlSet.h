// The effect's controls as the host stores them: positions in the control
// array, the identifiers stored in projects, and the tone modes.
#pragma once

#include <cstdint>

namespace duskara {

// A control's position in the control array; index 0 is the input layer.
enum class ControlIndex : std::int32_t {
  Input = 0,
  Tones = 1,
  Highlights = 2,
  Brights = 3,
  Midtones = 4,
  Darktones = 5,
  Shadows = 6,
  Blend = 7,
};

// The fixed identifiers the host stores with each control. They do not
// follow the index: saved projects find their values by these.
enum class ControlId : std::int32_t {
  Highlights = 1,
  Midtones = 2,
  Shadows = 3,
  Blend = 4,
  Tones = 5,
  Brights = 6,
  Darktones = 7,
};

// The values of Tones.
enum class ToneMode : std::int32_t {
  Duotone = 1,
  Tritone = 2,
  Pentone = 3,
  Separator = 4,
  Solid = 5,
};

// The input layer and the seven controls.
inline constexpr std::int32_t kControlCount = 8;

}  // namespace duskara
