/*
 * Reads little-endian numbers of 2, 4 or 8 bytes from a byte span, each through the bounds check
 * in Slice, which throws PropertyListError by way of Refuse.
 */
#include "hostsim/ByteReader.h"

namespace duskara::hostsim {
namespace {

std::uint64_t Read(std::span<const std::uint8_t> bytes, std::uint64_t at, std::uint64_t size,
                   std::string_view what) {
  const std::span<const std::uint8_t> read = Slice(bytes, at, size, what);
  std::uint64_t value = 0;
  // Bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234.
  for (std::size_t i = 0; i < read.size(); ++i) value |= std::uint64_t{read[i]} << (8 * i);
  return value;
}

}  // namespace

void Refuse(const std::string& message) { throw PropertyListError(message); }

std::uint16_t Read16(std::span<const std::uint8_t> bytes, std::uint64_t at, std::string_view what) {
  return static_cast<std::uint16_t>(Read(bytes, at, 2, what));
}

std::uint32_t Read32(std::span<const std::uint8_t> bytes, std::uint64_t at, std::string_view what) {
  return static_cast<std::uint32_t>(Read(bytes, at, 4, what));
}

std::uint64_t Read64(std::span<const std::uint8_t> bytes, std::uint64_t at, std::string_view what) {
  return Read(bytes, at, 8, what);
}

std::span<const std::uint8_t> Slice(std::span<const std::uint8_t> bytes, std::uint64_t at,
                                    std::uint64_t size, std::string_view what) {
  // Testing at first keeps the subtraction from wrapping, and at + size, which could overflow, is
  // never formed. Of 10 bytes, 4 at 8 are refused, as 2 < 4.
  if (at > bytes.size() || bytes.size() - at < size) {
    Refuse(std::string(what) + " lies outside the file");
  }
  return bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
}

}  // namespace duskara::hostsim
