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
// The largest magnitude of a domain's ends: the largest half float, beyond
// the values of any image a LUT is applied to.
inline constexpr float kMaxDomain = 65504.0f;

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

// For front ends that hold the look and compute the lattice themselves
// (the Python module, with the float kernel the effect renders with): the
// pieces of RunLut, so that their files are the tool's byte for byte.

// Refuses options the format does not take, as RunLut does: a .cube's
// --level, a Hald image's --size or --domain. Throws UsageError.
void CheckLutOptions(LutFormat format, bool size, bool level, bool domain);

// Lattice coordinate i of a side of `size` points on the domain; the first
// and the last are exactly its ends (and on 0..1, i / (size - 1) exactly).
float LatticeCoordinate(int i, int size, LutDomain domain);

// Throws Failure when the lattice holds a value that is not a finite
// number, naming the conversion when there was one.
void CheckLatticeFinite(const std::vector<float>& lattice, bool converted);

// A look's values as the control options would give them, for a LUT's
// comment: the tone mode, the five colours, the blend (16.16).
struct LookValues {
  std::int32_t tones = 0;
  PixelF32 colors[5] = {};  // highlights, brights, midtones, darktones, shadows
  Pixel8 stops[5] = {};     // the same as the host's 8-bit colours
  std::int32_t blend = 0;
};

// What a LUT file says of its look besides its entries.
struct LutText {
  std::string title;      // "Duskara sepia"
  std::string described;  // "tones tritone, highlights #FFF4E2, ..."
  std::string spaces;     // the colour spaces, or empty
};

// "Duskara " and the preset's name, or the tone mode without a preset.
std::string LutTitle(const std::optional<std::string>& preset, std::int32_t tones);
// "tones pentone, highlights #FFF0C0, ..., blend 25%": a colour as
// #RRGGBB when its float is exactly its 8-bit stop's, else its floats.
std::string DescribeLook(const LookValues& look);

// Writes the lattice (`size` points a side; a Hald image's of `level`) to
// `output` in `format`, as RunLut does: through a pending file, so that
// nothing is left behind on a failure. Throws Failure.
void WriteLut(const std::string& output, LutFormat format, const std::vector<float>& lattice,
              int size, int level, LutDomain domain, const LutText& text);

}  // namespace duskara::cli
