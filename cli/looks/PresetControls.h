// Presets in the tool's commands: the library they choose from, and a
// preset's values as settings of the effect's controls.
//
// The library is the built-in presets, then the user's file (see
// presets::UserFile), then the files given with --preset-file in order, a
// later preset taking the place of an earlier one of its name. What is
// wrong with the user's file is a warning: the built-in presets and the
// file's good ones still work. What is wrong with a file given is an error.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/looks/ControlOptions.h"
#include "presets/Presets.h"

namespace duskara::cli {

struct PresetRequest {
  std::string name;                // --preset; empty for none
  std::vector<std::string> files;  // --preset-file, in order
};

// The library for the files given; the user file's problems are printed as
// warnings (or handed to `warn`), but for the refusal of a preset named
// `quietFor`, which the caller reports itself. Throws Failure for a problem
// of a file given.
presets::Library LoadPresets(const std::vector<std::string>& files,
                             const std::string& quietFor = "",
                             const std::function<void(const std::string&)>& warn = nullptr);

// The preset of that name. Throws UsageError listing the nearest names when
// the library has none, Failure when its file had it wrong.
presets::Preset FindPreset(const presets::Library& library, const std::string& name);

// The request's preset, or nothing when it names none. Throws as
// LoadPresets and FindPreset do.
std::optional<presets::Preset> ChoosePreset(const PresetRequest& request);

// Settings that give the host's controls the preset's values, for every
// control none of `given` sets: explicit options win over a preset. Throws
// Failure when the effect has no control a field names, or one that cannot
// take the preset's value.
std::vector<ControlSetting> PresetSettings(hostsim::Host& host, const presets::Preset& preset,
                                           const std::vector<ControlSetting>& given);

// The preset's value for a control option, as the option takes it, so
// that a command line can hold the look itself instead of its name.
std::string PresetOptionText(const presets::Preset& preset, const ControlOption& option);

}  // namespace duskara::cli
