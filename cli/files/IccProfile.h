// An ICC profile as the image library's readers hand it over: the raw
// profile as "ICCProfile", then, for a profile whose header holds, its
// header's fields and its text tags as "ICCProfile:..." attributes, named,
// worded and ordered as OpenImageIO 2.4 makes them, so that the direct
// readers (TIFF, PNG, JPEG) give the header it gives.
//
// The profile is the file's, so it is read as hostile: every length and
// offset is checked, and nothing past its bytes is read. Where OpenImageIO
// itself would read past them (its checks wrap, or it trusts a length), no
// header can be promised to be the same, and the profile is refused.
#pragma once

#include <cstdint>
#include <span>

#include "cli/files/Header.h"

namespace duskara::cli {

inline constexpr const char* kIccProfile = "ICCProfile";
// What the names of the attributes decoded from it begin with.
inline constexpr const char* kIccFieldPrefix = "ICCProfile:";

// Adds `profile`'s attributes to `header`, after those it holds. False,
// with the header unchanged, for a profile damaged so that OpenImageIO's
// reading of it runs past its end.
bool AddIccProfile(Header& header, std::span<const std::uint8_t> profile);

// Why a file of such a profile is refused, rather than left to OpenImageIO,
// whose reader would run past it (and crash, more often than not).
inline constexpr const char* kIccPastItsEnd = "its ICC profile points past its own end";

}  // namespace duskara::cli
