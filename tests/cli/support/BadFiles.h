// Damaged files that crashed, exhausted or hung the tool's readers before
// they ran in sandboxed decoders, made from good files the tests write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace duskara::testing {

// Offsets of a DPX file's 32-bit fields: the user data's size, and the
// first image element's width and height.
inline constexpr std::size_t kDpxUserSize = 32;
inline constexpr std::size_t kDpxWidth = 772;
inline constexpr std::size_t kDpxHeight = 776;

// Sets the 32-bit field at `at` in the byte order of a DPX file's magic.
void SetDpxField(std::string& dpx, std::size_t at, std::uint32_t value);

// A little-endian TIFF's first directory entry of `tag` set to one LONG;
// a test failure when the TIFF has no such entry.
void SetTiffTag(std::string& tiff, std::uint16_t tag, std::uint32_t value);

// A PNG of 68 bytes whose header claims 60000 x 60000 RGBA pixels.
std::string PngBomb();

}  // namespace duskara::testing
