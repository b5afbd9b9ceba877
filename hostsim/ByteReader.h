// The one way the stand-in host reads a library file's bytes: little-endian
// numbers and ranges that refuse to leave the bytes they are read from, so
// that a damaged or hostile file is refused with what lies outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace duskara::hostsim {

// A property list that is missing or malformed, or a library file damaged
// where the reader looks; the message says what is wrong.
class PropertyListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws PropertyListError with `message`.
[[noreturn]] void Refuse(const std::string& message);

// The number of 2, 4 or 8 bytes at `at`. Throws PropertyListError "`what`
// lies outside the file" when they are not all within `bytes`.
std::uint16_t Read16(std::span<const std::uint8_t> bytes, std::uint64_t at, std::string_view what);
std::uint32_t Read32(std::span<const std::uint8_t> bytes, std::uint64_t at, std::string_view what);
std::uint64_t Read64(std::span<const std::uint8_t> bytes, std::uint64_t at, std::string_view what);

// The `size` bytes at `at`, with the same refusal.
std::span<const std::uint8_t> Slice(std::span<const std::uint8_t> bytes, std::uint64_t at,
                                    std::uint64_t size, std::string_view what);

}  // namespace duskara::hostsim
