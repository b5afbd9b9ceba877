// duskara sheet: the input and the input in every tone mode side by side,
// labelled, as one 8-bit image.
#pragma once

#include <optional>
#include <string>

#include "cli/ColorManagement.h"
#include "cli/Depth.h"
#include "cli/Session.h"

namespace duskara::cli {

// The sheet's layout: tiles in a row, left to right the input and the tone
// modes in the order of their choices, each with its label beneath.
struct SheetLayout {
  static constexpr int kMargin = 12;       // around and between the tiles
  static constexpr int kLabelHeight = 28;  // the strip under each tile
  static constexpr int TileLeft(int tile, int tileWidth) {
    return kMargin + tile * (tileWidth + kMargin);
  }
};

struct SheetOptions {
  std::string input;
  std::string output;
  std::optional<Depth> depth;
  static constexpr int kMinTileWidth = 16;
  static constexpr int kMaxTileWidth = 4096;
  int tileWidth = 320;     // tiles wider than this are scaled down to it
  ColorOptions color;      // the tiles are written in the output space
  SessionOptions session;  // every control but Tones, which the sheet goes through
};

// Throws UsageError, Failure or Interrupted.
void RunSheet(const SheetOptions& options);

}  // namespace duskara::cli
