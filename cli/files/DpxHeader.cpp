/*
 * Reads an input's first 36 bytes, takes the byte order from the magic, and compares the user-data
 * size with the room the image offset leaves; input too short or without the magic passes
 * silently.
 */
#include "cli/files/DpxHeader.h"

#include <cstdint>
#include <cstring>
#include <fstream>

#include "cli/base/Errors.h"

namespace duskara::cli {
namespace {

// The generic header's fields used here.
constexpr std::size_t kImageOffset = 4;
constexpr std::size_t kUserSize = 32;
// The generic and industry headers, which the user data follows.
constexpr std::uint64_t kHeadersSize = 2048;

// Assembles the value byte by byte, whatever the machine's own order: 00 00 20 00 is 8192 when
// `big`, 2097152 otherwise.
std::uint32_t Field(const unsigned char* header, std::size_t at, bool big) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= std::uint32_t{header[at + i]} << (big ? 8 * (3 - i) : 8 * i);
  return value;
}

}  // namespace

void CheckDpxUserData(const OpenedInput& input) {
  unsigned char header[kUserSize + 4] = {};
  std::size_t got = 0;
  if (input.bytes) {
    got = input.bytes->pread(header, sizeof header, 0);
  } else {
    std::ifstream file(input.path, std::ios::binary);
    file.read(reinterpret_cast<char*>(header), sizeof header);
    got = static_cast<std::size_t>(file.gcount());
  }
  if (got < sizeof header) return;
  const bool big = std::memcmp(header, "SDPX", 4) == 0;
  if (!big && std::memcmp(header, "XPDS", 4) != 0) return;
  const std::uint32_t user = Field(header, kUserSize, big);
  const std::uint32_t image = Field(header, kImageOffset, big);
  // 0xFFFFFFFF is the format's "undefined".
  if (user == 0 || user == 0xFFFFFFFF) return;
  // The first test keeps the subtraction from wrapping below zero. With the image at 8192, 6144
  // bytes of user data pass and 6145 throw.
  if (image < kHeadersSize || user > image - kHeadersSize)
    throw Failure("cannot read " + input.path + ": its user data of " + std::to_string(user) +
                  " bytes does not fit before its image at byte " + std::to_string(image));
}

}  // namespace duskara::cli
