/*
 * Gathers presets from the built-in set, the user's file and any named files, finds one by name
 * and turns it into control settings of the form ResolveControls makes, ready for ApplyControls.
 * ChoosePreset does the loading and the search in one step. PresetSettings then needs a host whose
 * effect has defined its controls, and fills in only the options the caller has not already set.
 * PresetOptionText gives a preset's values as text and needs no host.
 */
#include "cli/looks/PresetControls.h"

#include <algorithm>

#include "cli/base/Errors.h"
#include "cli/base/Terminal.h"
#include "core/TypedValues.h"
#include "hostsim/Host.h"

namespace duskara::cli {
namespace {

// The first problem, counting the others.
std::string Problems(const std::vector<std::string>& problems) {
  // Needs at least one problem. Three give the first followed by "(and 2 more problems)".
  std::string text = problems.front();
  if (problems.size() > 1)
    text += " (and " + std::to_string(problems.size() - 1) + " more " +
            (problems.size() > 2 ? "problems" : "problem") + ")";
  return text;
}

}  // namespace

presets::Library LoadPresets(const std::vector<std::string>& files, const std::string& quietFor,
                             const std::function<void(const std::string&)>& warn) {
  presets::Library library;
  library.Add(presets::BuiltIn());
  // Stays empty when there is no user file, so nothing is added or warned of below.
  presets::Reading user;
  if (const auto path = presets::UserFile()) user = presets::ReadFile(*path, true);
  library.Add(user);
  // Problems in a named file are an error, while those in the user's own file are only warnings.
  // The first failure is kept back so that the remaining files are read and the warnings given
  // before it is thrown.
  std::optional<std::string> failure;
  for (const std::string& file : files) {
    const presets::Reading reading = presets::ReadFile(file);
    if (!reading.problems.empty() && !failure) failure = Problems(reading.problems);
    library.Add(reading);
  }
  // The refusal of the preset asked for is the caller's error, unless
  // another file has a good preset of that name.
  const auto quiet = quietFor.empty() || library.Find(quietFor)
                         ? user.refused.end()
                         : user.refused.find(LowerAscii(quietFor));
  // `quiet` is the end iterator when no problem is to be held back, so that is tested before it is
  // read. Without a `warn` function the problems go to Warn.
  for (const std::string& problem : user.problems)
    if (quiet == user.refused.end() || problem != quiet->second)
      warn ? warn(problem) : Warn(problem);
  if (failure) throw Failure(*failure);
  return library;
}

// Returns a copy because ChoosePreset passes a temporary library. A preset that was read but
// refused is reported with its reason before the name is treated as unknown.
presets::Preset FindPreset(const presets::Library& library, const std::string& name) {
  if (const presets::Preset* preset = library.Find(name)) return *preset;
  if (const auto refusal = library.Refusal(name)) throw Failure(*refusal);
  throw UsageError("--preset: no preset \"" + name + "\"; the nearest are " +
                   presets::Listed(library.Nearest(name, 3)) + " (duskara presets lists them all)");
}

// With no name, no file is read, so problems in them are not reported either.
std::optional<presets::Preset> ChoosePreset(const PresetRequest& request) {
  if (request.name.empty()) return std::nullopt;
  return FindPreset(LoadPresets(request.files, request.name), request.name);
}

// Options in `given` are skipped before any check, so typed values win over the preset's; the
// result holds only the others.
std::vector<ControlSetting> PresetSettings(hostsim::Host& host, const presets::Preset& preset,
                                           const std::vector<ControlSetting>& given) {
  std::vector<ControlSetting> settings;
  for (const ControlOption& option : kControlOptions) {
    if (std::any_of(given.begin(), given.end(),
                    [&](const ControlSetting& setting) { return setting.option == option.name; }))
      continue;
    const auto field = presets::FieldControl(option.name);
    const auto index = FindControl(host, option.name);
    if (!field || !index)
      throw Failure(std::string("the effect has no control for the presets' field ") + option.name);
    const ControlRecord& record = host.controls().Record(*index);
    const auto refuse = [&](const std::string& value) {
      throw Failure("the effect's control \"" + ControlName(record) + "\" cannot take preset \"" +
                    preset.name + "\"'s " + option.name + " " + value);
    };
    if (record.kind != option.kind) refuse("(a control of another kind)");
    ControlKey key;
    if (option.kind == kControlKindPopup) {
      key.number = preset.tones;
      // Choices count from 1, so the count itself is a valid number.
      if (key.number < 1 || key.number > record.value.popup.choiceCount)
        refuse(presets::TonesText(preset.tones));
    } else if (option.kind == kControlKindColor) {
      // Fills both forms, as ParseColour does for "#RRGGBB", so ApplyControls sets the 8-bit one.
      const Pixel8& color = preset.Color(*field);
      key.exact = color;
      key.color = PixelF32{1.0f, color.red / 255.0f, color.green / 255.0f, color.blue / 255.0f};
    } else {
      // Already a 16.16 value, so it is compared with the record's limits unscaled; outside them
      // it is refused, not clamped as a typed value is after rounding.
      key.number = preset.blend;
      const FixedSliderValue& slider = record.value.fixedSlider;
      if (key.number < slider.validMin || key.number > slider.validMax)
        refuse(presets::BlendText(preset.blend));
    }
    // The single key has no frame, so the preset's value holds for all time.
    settings.push_back({option.name, *index, option.kind, {key}});
  }
  return settings;
}

std::string PresetOptionText(const presets::Preset& preset, const ControlOption& option) {
  const auto field = presets::FieldControl(option.name);
  if (!field)
    throw Failure(std::string("the effect has no control for the presets' field ") + option.name);
  if (option.kind == kControlKindPopup) return presets::TonesText(preset.tones);
  if (option.kind == kControlKindColor) return presets::HexText(preset.Color(*field));
  return presets::BlendText(preset.blend);
}

}  // namespace duskara::cli
