// The small OpenColorIO configuration the tests of colour management write
// beside their files (OpenColorIO's own ociocheck accepts it): the tool's
// renders, sheets and LUTs are checked in its spaces.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/cli/support/CliSupport.h"

namespace duskara::testing {

// A scene-linear space and an sRGB-encoded one related by OpenColorIO's own
// sRGB curve, each with an alias as a studio's configuration has them, and
// a linear space of other primaries, a matrix away.
inline constexpr const char* kColorConfig = R"(ocio_profile_version: 2

roles:
  default: linear
  scene_linear: linear

file_rules:
  - !<Rule> {name: Default, colorspace: default}

displays:
  sRGB:
    - !<View> {name: Raw, colorspace: linear}

colorspaces:
  - !<ColorSpace>
    name: linear
    aliases: [lin]
    encoding: scene-linear

  - !<ColorSpace>
    name: srgb_encoded
    aliases: [sRGB]
    encoding: sdr-video
    from_scene_reference: !<ExponentWithLinearTransform> {gamma: 2.4, offset: 0.055, direction: inverse}

  - !<ColorSpace>
    name: wide_linear
    encoding: scene-linear
    from_scene_reference: !<MatrixTransform> {matrix: [0.6, 0.3, 0.1, 0, 0.1, 0.8, 0.1, 0, 0.05, 0.15, 0.8, 0, 0, 0, 0, 1]}
)";

// Tests in a folder that holds the configuration as config.ocio, with the
// environment's $OCIO put aside so that no run sees it.
class ColorConfigTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    if (const char* ocio = std::getenv("OCIO")) savedOcio_ = ocio;
    unsetenv("OCIO");
    WriteText("config.ocio", kColorConfig);
  }
  void TearDown() override {
    if (savedOcio_) setenv("OCIO", savedOcio_->c_str(), 1);
    CliTest::TearDown();
  }

 private:
  std::optional<std::string> savedOcio_;
};

}  // namespace duskara::testing
