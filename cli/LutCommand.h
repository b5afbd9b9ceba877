// duskara lut: the look as a file for programs that read looks but load no
// effects: a 3D LUT in the .cube format, or a Hald CLUT image.
//
// The LUT's entries are the effect's own values at the points of a lattice
// on 0..1: the lattice is rendered through the effect library by the
// stand-in host at float depth, so no second copy of the arithmetic exists
// and every entry is exactly what the float render gives at its point.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/Session.h"

namespace duskara::cli {

enum class LutFormat {
  kCube,  // .cube: TITLE, LUT_3D_SIZE, DOMAIN_MIN, DOMAIN_MAX, red varying fastest
  kHald,  // .png, .tif: level L holds L^2 points a side in an L^3 x L^3 16-bit image
};

struct LutOptions {
  std::string output;
  static constexpr int kDefaultSize = 65;  // .cube points a side
  static constexpr int kMinSize = 2;
  static constexpr int kMaxSize = 129;  // the most OpenColorIO reads
  static constexpr int kDefaultLevel = 8;
  static constexpr int kMinLevel = 2;
  static constexpr int kMaxLevel = 16;  // 256 points a side, the most ffmpeg reads
  std::optional<int> size;
  std::optional<int> level;
  std::optional<std::int32_t> frame;  // the look at this frame, for keyframed controls
  SessionOptions session;
};

// The format an output's extension names; throws UsageError.
LutFormat LutFormatOf(const std::string& output);

// The effect's float values at `size` points a side on 0..1, point i of a
// side at i / (size - 1): RGB triples with red varying fastest, then green,
// then blue. Throws Failure when the effect fails, Interrupted.
std::vector<float> RenderLattice(hostsim::Host& host, hostsim::RenderPath path, int size,
                                 std::int32_t time);

// Throws UsageError, Failure or Interrupted; leaves no file behind then.
void RunLut(const LutOptions& options);

}  // namespace duskara::cli
