// What the tests of the direct codecs share: the values a decoder gives,
// images of noise, and a render written both by the tool's writer and by
// OpenImageIO's.
#pragma once

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/files/Decoder.h"
#include "cli/files/OutputPlan.h"
#include "cli/files/PixelMaps.h"
#include "hostsim/Image.h"
#include "tests/cli/support/CliSupport.h"

namespace duskara::testing {

// The values a decoder gave, band after band, in order.
class Capture : public cli::BandSink {
 public:
  // Rows of `rowBytes` bytes each.
  explicit Capture(std::size_t rowBytes) : rowBytes_(rowBytes), fixed_(true) {}
  // Rows as wide as the header says, of values of the depth decoded.
  Capture() = default;
  void Start(const cli::InputHeader& input, cli::Depth depth, std::int32_t,
             std::size_t bandBytes) override {
    if (!fixed_)
      rowBytes_ =
          static_cast<std::size_t>(input.header.width) *
          static_cast<std::size_t>(input.header.nchannels) *
          cli::WithMap(depth, [](auto map) { return sizeof(typename decltype(map)::File); });
    room_.resize(bandBytes);
  }
  std::byte* Room() override { return room_.data(); }
  void Filled(std::int32_t first, std::int32_t end) override {
    EXPECT_EQ(static_cast<std::size_t>(first) * rowBytes_, values.size());
    values.insert(values.end(), room_.begin(),
                  room_.begin() + static_cast<std::ptrdiff_t>(rowBytes_ * (end - first)));
  }
  std::vector<std::byte> values;

 private:
  std::size_t rowBytes_ = 0;
  bool fixed_ = false;
  std::vector<std::byte> room_;
};

// A host image of noise, as a file of `type` and `channels` would hold it.
hostsim::Image NoiseImage(OIIO::TypeDesc type, int channels, int width, int height,
                          std::uint32_t seed);

// `image` written as `plan` says by the tool's writer in bands of five
// rows into `direct`, and by OpenImageIO's writer, as the tool used it
// before, into `oiio`.
void WriteBothWays(const hostsim::Image& image, const cli::OutputPlan& plan,
                   const std::string& direct, const std::string& oiio);

// A file whose ICC profile points past its own end is refused with one
// line, in the sandbox and in the tool's own process alike: OpenImageIO's
// readers would run past it. `duskara` runs the tool in the test's folder.
void ExpectRefusedForItsProfile(
    const std::function<Outcome(const std::vector<std::string>&)>& duskara,
    const std::string& file);

}  // namespace duskara::testing
