// The stand-in host's one reader of a library file's bytes: little-endian
// numbers, and every read that would leave the bytes refused, also where
// the offset and the size are so large that their sum wraps around.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hostsim/ByteReader.h"

namespace duskara {
namespace {

using hostsim::PropertyListError;

constexpr std::uint64_t kFar = std::numeric_limits<std::uint64_t>::max();

struct Read {
  const char* what;
  int width;  // 2, 4 or 8 bytes for a number; 0 for a slice of `size` bytes
  std::uint64_t at;
  std::uint64_t size;
  std::optional<std::uint64_t> value;  // the number, or the slice's first byte; none: refused
};

// The number or the slice's size and first byte the reader gives.
std::uint64_t Value(std::span<const std::uint8_t> bytes, const Read& read) {
  switch (read.width) {
    case 2:
      return hostsim::Read16(bytes, read.at, read.what);
    case 4:
      return hostsim::Read32(bytes, read.at, read.what);
    case 8:
      return hostsim::Read64(bytes, read.at, read.what);
    default: {
      const auto slice = hostsim::Slice(bytes, read.at, read.size, read.what);
      EXPECT_EQ(slice.size(), read.size);
      return slice.empty() ? 0 : slice.front();
    }
  }
}

TEST(ByteReader, ReadsLittleEndianAndRefusesWhatLeavesTheBytes) {
  const std::vector<std::uint8_t> file = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  const Read reads[] = {
      {"first 16 bits", 2, 0, 0, 0x0201},
      {"last 16 bits", 2, 6, 0, 0x8807},
      {"16 bits over the end", 2, 7, 0, std::nullopt},
      {"32 bits inside", 4, 1, 0, 0x05040302},
      {"last 32 bits", 4, 4, 0, 0x88070605},
      {"32 bits over the end", 4, 5, 0, std::nullopt},
      {"all 64 bits", 8, 0, 0, 0x8807060504030201},
      {"64 bits over the end", 8, 1, 0, std::nullopt},
      {"16 bits past the end", 2, 8, 0, std::nullopt},
      {"32 bits far past the end", 4, kFar, 0, std::nullopt},
      {"64 bits where the sum wraps", 8, kFar - 3, 0, std::nullopt},
      {"the whole file", 0, 0, 8, 0x01},
      {"the last byte", 0, 7, 1, 0x88},
      {"nothing at the end", 0, 8, 0, 0},
      {"nothing past the end", 0, 9, 0, std::nullopt},
      {"one byte too many", 0, 1, 8, std::nullopt},
      {"a size where the sum wraps", 0, 2, kFar - 1, std::nullopt},
      {"a size far past the end", 0, 0, kFar, std::nullopt},
  };
  for (const Read& read : reads) {
    SCOPED_TRACE(read.what);
    if (read.value) {
      EXPECT_EQ(Value(file, read), *read.value);
      continue;
    }
    try {
      Value(file, read);
      ADD_FAILURE() << "read";
    } catch (const PropertyListError& error) {
      EXPECT_EQ(std::string(error.what()), std::string(read.what) + " lies outside the file");
    }
  }
  // Nothing at all is read of no bytes.
  EXPECT_THROW(hostsim::Read16({}, 0, "header"), PropertyListError);
}

}  // namespace
}  // namespace duskara
