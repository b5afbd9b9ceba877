/*
 * Patches single fields in the bytes of DPX and TIFF files held in memory, and builds a tiny PNG,
 * so that tests can hand readers headers that disagree with the data. The patches overwrite bytes
 * in place and keep the string's length.
 */
#include "tests/cli/support/BadFiles.h"

#include <gtest/gtest.h>

namespace duskara::testing {

// The string must already reach at + 4, as indexing does not extend it. In a file that starts with
// "SDPX" the high byte goes first: 60000 is stored as 00 00 EA 60, otherwise as 60 EA 00 00.
void SetDpxField(std::string& dpx, std::size_t at, std::uint32_t value) {
  const bool big = dpx.compare(0, 4, "SDPX") == 0;
  for (std::size_t i = 0; i < 4; ++i)
    dpx[at + i] = static_cast<char>(value >> (big ? 8 * (3 - i) : 8 * i));
}

void SetTiffTag(std::string& tiff, std::uint16_t tag, std::uint32_t value) {
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(tiff[at]) |
                                      static_cast<unsigned char>(tiff[at + 1]) << 8);
  };
  const auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      tiff[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  // A failed assertion returns from this function only; the caller goes on with the bytes
  // unchanged.
  ASSERT_EQ(tiff.compare(0, 2, "II"), 0);
  std::uint32_t directory = 0;
  for (int i = 0; i < 4; ++i)
    directory |= std::uint32_t{static_cast<unsigned char>(tiff[4 + static_cast<std::size_t>(i)])}
                 << (8 * i);
  const std::uint16_t entries = u16(directory);
  for (std::uint16_t i = 0; i < entries; ++i) {
    // A directory is a 2-byte count followed by 12-byte entries. With the directory at 8, entry 2
    // starts at 8 + 2 + 24 = 34.
    const std::size_t entry = directory + 2 + 12u * i;
    if (u16(entry) != tag) continue;
    put(entry + 2, 4, 2);  // LONG
    // With a count of one LONG the value fits in the entry itself, so the last four bytes are read
    // as the value and not as an offset.
    put(entry + 4, 1, 4);
    put(entry + 8, value, 4);
    return;
  }
  FAIL() << "no tag " << tag;
}

std::string PngBomb() {
  const unsigned char png[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48,
      0x44, 0x52, 0x00, 0x00, 0xEA, 0x60, 0x00, 0x00, 0xEA, 0x60, 0x08, 0x06, 0x00, 0x00,
      0x00, 0x80, 0xD2, 0x75, 0x42, 0x00, 0x00, 0x00, 0x0B, 0x49, 0x44, 0x41, 0x54, 0x78,
      0x9C, 0x63, 0x60, 0x80, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0xB7, 0x58, 0x73, 0x95,
      0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  // The length is passed because the array holds zero bytes, at which a plain C string would end.
  return std::string(reinterpret_cast<const char*>(png), sizeof png);
}

}  // namespace duskara::testing
