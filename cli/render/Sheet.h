// duskara sheet: the input and the input in every tone mode side by side,
// labelled, as one 8-bit image; or the input under every preset.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/colour/ColorManagement.h"
#include "cli/files/Depth.h"
#include "cli/render/Session.h"
#include "presets/Presets.h"

namespace duskara::cli {

// The sheet's layout: tiles in a row, left to right the input and the tone
// modes in the order of their choices, each with its label beneath. The
// presets' sheet has rows of them, as many tiles a row as it has rows or
// one more.
struct SheetLayout {
  static constexpr int kMargin = 12;       // around and between the tiles
  static constexpr int kLabelHeight = 28;  // the strip under each tile
  static constexpr int TileLeft(int column, int tileWidth) {
    return kMargin + column * (tileWidth + kMargin);
  }
  static constexpr int TileTop(int row, int tileHeight) {
    return kMargin + row * (tileHeight + kLabelHeight + kMargin);
  }
  static constexpr int PresetColumns(int tiles) {
    int columns = 1;
    while (columns * columns < tiles) ++columns;
    return columns;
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
  // When not empty, a tile for each of these in place of the tone modes,
  // with the session's controls over the preset's.
  std::vector<presets::Preset> presets;
};

// Throws UsageError, Failure or Interrupted.
void RunSheet(const SheetOptions& options);

}  // namespace duskara::cli
