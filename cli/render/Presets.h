// duskara presets: the presets the tool and the frei0r filter know, with
// where each comes from; and --save NAME, which keeps a look in the user's
// presets file.
#pragma once

#include <string>
#include <vector>

#include "cli/render/Session.h"

namespace duskara::cli {

struct PresetsOptions {
  std::vector<std::string> files;  // --preset-file, in order
  std::string save;                // the name to save under; empty: list
  SessionOptions session;          // what --save saves: its controls and base preset
};

// Lists on stdout, or saves: the user's file is written whole under a
// hidden name and renamed into place, keeping every other member it held.
// Throws UsageError or Failure; a file that is not a presets file is left
// as it was.
void RunPresets(const PresetsOptions& options);

}  // namespace duskara::cli
