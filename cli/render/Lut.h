// duskara lut: the look as a file for programs that read looks but load no
// effects: a 3D LUT in the .cube format, or a Hald CLUT image.
//
// The LUT's entries are the effect's own values at the points of a lattice
// on 0..1 (a .cube's on its domain): the lattice is rendered through the
// effect library by the stand-in host at float depth, so no second copy of
// the arithmetic exists and every entry is exactly what the float render
// gives at its point. With colour options the lattice is in the input space
// and goes through the render's own colour steps (ColorManagement.h): into
// the working space, the effect, into the output space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/colour/ColorManagement.h"
#include "cli/render/Session.h"

namespace duskara::cli {

enum class LutFormat {
  kCube,  // .cube: TITLE, LUT_3D_SIZE, DOMAIN_MIN, DOMAIN_MAX, red varying fastest
  kHald,  // .png, .tif: level L holds L^2 points a side in an L^3 x L^3 16-bit image
};

// The values every side of a lattice spans, a .cube's DOMAIN_MIN and
// DOMAIN_MAX; programs clamp values outside it to its edge.
struct LutDomain {
  float min = 0.0f;
  float max = 1.0f;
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
  std::optional<LutDomain> domain;    // a .cube's; else 0..1
  ColorOptions color;
  SessionOptions session;
};

// The format an output's extension names; throws UsageError.
LutFormat LutFormatOf(const std::string& output);

// "MIN,MAX" as --domain takes it: two finite decimal numbers, MIN below
// MAX; throws UsageError.
LutDomain ParseDomain(const std::string& text);

// The effect's float values at `size` points a side on `domain`, point i of
// a side at i / (size - 1) of the way from its min to its max (both exact):
// RGB triples with red varying fastest, then green, then blue. With a
// conversion, the points are in its input space and the values in its
// output space, converted on up to `threads` threads. Rendered with the
// session's controls as they stand in its host, by the session's path.
// Throws Failure when the effect or the conversion fails, Interrupted.
std::vector<float> RenderLattice(Session& session, int size, LutDomain domain, std::int32_t time,
                                 const ColorConversion* conversion, int threads);

// Throws UsageError, Failure or Interrupted; leaves no file behind then.
void RunLut(const LutOptions& options);

}  // namespace duskara::cli
