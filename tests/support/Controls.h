// The effect's control positions as the host's callbacks and the stand-in
// host take them: plain numbers, named.
#pragma once

#include <cstdint>

#include "core/ControlSet.h"

namespace duskara::testing {

constexpr std::int32_t IndexOf(ControlIndex index) { return static_cast<std::int32_t>(index); }

inline constexpr std::int32_t kInput = IndexOf(ControlIndex::Input);
inline constexpr std::int32_t kTones = IndexOf(ControlIndex::Tones);
inline constexpr std::int32_t kHighlights = IndexOf(ControlIndex::Highlights);
inline constexpr std::int32_t kBrights = IndexOf(ControlIndex::Brights);
inline constexpr std::int32_t kMidtones = IndexOf(ControlIndex::Midtones);
inline constexpr std::int32_t kDarktones = IndexOf(ControlIndex::Darktones);
inline constexpr std::int32_t kShadows = IndexOf(ControlIndex::Shadows);
inline constexpr std::int32_t kBlend = IndexOf(ControlIndex::Blend);
// The first index past the last control.
inline constexpr std::int32_t kPastLast = kControlCount;

}  // namespace duskara::testing
