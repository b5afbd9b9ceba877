// The effect's identity and capabilities: the one table that Startup,
// Describe, registration and the property list are all built from, so the
// places the host reads them from cannot drift apart.
#pragma once

#include <cstdint>

#include "core/Identity.h"
#include "host/Registration.h"

namespace duskara::info {

inline constexpr char kMatchName[] = "Duskara";
inline constexpr char kCategoryKey[] =
    "$$$/Quintar/FiltersAndEffects/Category/ColorCorrection=Color Correction";
inline constexpr char kEntryPointName[] = "MainEntry";
inline constexpr char kSupportUrl[] = "https://duskara.example/support";
inline constexpr std::uint32_t kKind = DUSKARA_PROPERTY_KIND_EFFECT;

// The host effect interface the effect follows.
inline constexpr std::int32_t kInterfaceMajor = 13;
inline constexpr std::int32_t kInterfaceMinor = 28;
// Property-list conventions version.
inline constexpr std::int16_t kPropertyListMajor = 2;
inline constexpr std::int16_t kPropertyListMinor = 0;
// The registration call's reserved-information value; the property of the
// same name is a separate field and holds 0.
inline constexpr std::int32_t kRegistrationReservedInfo = 8;
inline constexpr std::uint32_t kPropertyReservedInfo = 0;
inline constexpr std::int16_t kEffectInfoFlags = 0;

// The version word packs the version of core/Identity.h.
constexpr std::uint32_t PackVersion(std::uint32_t major, std::uint32_t minor,
                                    std::uint32_t revision, std::uint32_t stage,
                                    std::uint32_t build) {
  return (major << 19) | (minor << 15) | (revision << 11) | (stage << 9) | build;
}
inline constexpr std::uint32_t kVersionWord = PackVersion(
    kVersionMajor, kVersionMinor, kVersionRevision, kVersionStageRelease, kVersionBuild);
static_assert(kVersionWord == 755200);

// Capability flags.
inline constexpr std::uint32_t kFlagExtentOnly = 0x00000040;   // computes only the extent
inline constexpr std::uint32_t kFlagDeepColor = 0x02000000;    // renders 16-bit buffers
inline constexpr std::uint32_t kFlagSendRefresh = 0x04000000;  // wants RefreshControls
inline constexpr std::uint32_t kFlags = kFlagExtentOnly | kFlagDeepColor | kFlagSendRefresh;
inline constexpr std::uint32_t kFlag2PlannedRender = 0x00000400;  // PlanRender/RenderPlanned
inline constexpr std::uint32_t kFlag2FloatColor = 0x00001000;     // renders float buffers
inline constexpr std::uint32_t kFlag2Threaded = 0x08000000;       // several threads at once
inline constexpr std::uint32_t kFlags2 = kFlag2PlannedRender | kFlag2FloatColor | kFlag2Threaded;
static_assert(kFlags == 0x06000040 && kFlags2 == 0x08001400);

// The About text's parts.
inline constexpr char kFamilyText[] = "Varnholt 1.9.1";
inline constexpr char kPlatformText[] = "Win x64";
inline constexpr char kDescriptionText[] =
    "Copyright 2026 Duskara. All rights reserved.\r\rTone mapping to layer luminance.";
inline constexpr char kAboutFormat[] = "%s\r%s, v%d.%d  (%s)\r%s%s";

}  // namespace duskara::info
