// What the tests of the direct TIFF path share: the values a decoder
// gives, and OpenImageIO's of the same file.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/files/DataTypes.h"
#include "cli/files/Decoder.h"
#include "cli/bridge/ImageLibraryOiio.h"
#include "cli/files/InputFile.h"
#include "tests/cli/support/CliSupport.h"
#include "tests/cli/support/DirectCodecs.h"

namespace duskara::testing {

// Every value of a file's first image as OpenImageIO reads it, in its type.
inline std::vector<std::byte> OiioValues(const std::string& path) {
  OIIO::ImageSpec config;
  config.attribute(cli::kUnassociatedAlpha, 1);
  auto in = OIIO::ImageInput::open(path, &config);
  EXPECT_TRUE(in) << OIIO::geterror();
  if (!in) return {};
  const OIIO::ImageSpec& h = cli::HeaderOf(*in);
  std::vector<std::byte> values(h.image_bytes());
  EXPECT_TRUE(in->read_image(0, 0, 0, h.nchannels, h.format, values.data())) << in->geterror();
  return values;
}

// Every value of a file's first image as OpenImageIO reads it, as `type`.
inline std::vector<std::byte> OiioValuesAs(const std::string& path, OIIO::TypeDesc type) {
  OIIO::ImageSpec config;
  config.attribute(cli::kUnassociatedAlpha, 1);
  auto in = OIIO::ImageInput::open(path, &config);
  EXPECT_TRUE(in) << OIIO::geterror();
  if (!in) return {};
  const OIIO::ImageSpec& h = cli::HeaderOf(*in);
  std::vector<std::byte> values(h.image_pixels() * static_cast<std::size_t>(h.nchannels) *
                                type.size());
  EXPECT_TRUE(in->read_image(0, 0, 0, h.nchannels, type, values.data())) << in->geterror();
  return values;
}

// The values the tool's decoder gives, at the file's depth.
inline std::vector<std::byte> DecodedValues(const std::string& path, bool throughBytes) {
  cli::InputBytes bytes(path);
  const cli::OpenedInput opened{path, throughBytes ? &bytes : nullptr};
  const cli::InputHeader header = cli::DecodeHeader(opened);
  Capture sink(static_cast<std::size_t>(header.header.width) *
               static_cast<std::size_t>(header.header.nchannels) *
               cli::FileTypeOf(header.depth).size());
  cli::DecodeImage(opened, std::nullopt, sink);
  return sink.values;
}

}  // namespace duskara::testing
