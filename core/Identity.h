// The effect's name and version: the same in what the host is told and in
// what every other front end reports. Standard library only.
#pragma once

#include <cstdint>

namespace duskara::info {

inline constexpr char kEffectName[] = "Duskara";

// Version 1.7, revision 0, release stage, build 0.
inline constexpr std::uint32_t kVersionMajor = 1;
inline constexpr std::uint32_t kVersionMinor = 7;
inline constexpr std::uint32_t kVersionRevision = 0;
inline constexpr std::uint32_t kVersionStageRelease = 3;
inline constexpr std::uint32_t kVersionBuild = 0;

}  // namespace duskara::info
