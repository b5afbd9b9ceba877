// What the tests of the direct codecs share: images of noise, and a
// render written both by the tool's writer and by OpenImageIO's.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/files/OutputPlan.h"
#include "hostsim/Image.h"

namespace duskara::testing {

// A host image of noise, as a file of `type` and `channels` would hold it.
hostsim::Image NoiseImage(OIIO::TypeDesc type, int channels, int width, int height,
                          std::uint32_t seed);

// `image` written as `plan` says by the tool's writer in bands of five
// rows into `direct`, and by OpenImageIO's writer, as the tool used it
// before, into `oiio`.
void WriteBothWays(const hostsim::Image& image, const cli::OutputPlan& plan,
                   const std::string& direct, const std::string& oiio);

}  // namespace duskara::testing
