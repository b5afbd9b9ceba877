#include "cli/render/Presets.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "cli/base/Errors.h"
#include "cli/files/PendingFile.h"
#include "cli/looks/PresetControls.h"

namespace duskara::cli {
namespace {

namespace fs = std::filesystem;

// The whole file, or nothing when there is none; throws Failure.
std::optional<std::string> ReadWhole(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    if (errno == ENOENT) return std::nullopt;
    throw Failure("cannot read " + path + ": " + std::strerror(errno));
  }
  std::string text;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  const bool broken = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (broken) throw Failure("cannot read " + path + ": " + std::strerror(error));
  return text;
}

void List(const PresetsOptions& options) {
  const presets::Library library = LoadPresets(options.files);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header{"name"};
  for (const ControlOption& option : kControlOptions) header.push_back(option.name);
  header.push_back("from");
  rows.push_back(header);
  for (const presets::Library::Entry& entry : library.entries()) {
    const presets::Preset& preset = entry.preset;
    std::vector<std::string> row{preset.name};
    for (const ControlOption& option : kControlOptions) {
      const auto index = presets::FieldControl(option.name);
      if (option.kind == kControlKindPopup)
        row.push_back(presets::TonesText(preset.tones));
      else if (option.kind == kControlKindColor && index)
        row.push_back(presets::HexText(preset.Color(*index)));
      else
        row.push_back(presets::BlendText(preset.blend));
    }
    std::string from = preset.origin;
    if (!entry.replaced.empty()) from += ", in place of " + presets::Listed(entry.replaced);
    row.push_back(Printable(from));
    rows.push_back(row);
  }
  std::vector<std::size_t> widths(header.size());
  for (const auto& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
  if (const auto user = presets::UserFile()) {
    const bool exists = fs::exists(*user);
    std::printf("the user's presets: %s%s\n", Printable(*user).c_str(),
                exists ? "" : " (no such file yet; duskara presets --save makes it)");
  }
}

// The preset the session's controls hold, named `name`. Refuses what a
// preset cannot hold: keyframes and float colours.
presets::Preset PresetOfSession(Session& session, const std::string& name) {
  for (const ControlSetting& setting : session.settings()) {
    if (setting.keys.size() != 1 || setting.keys.front().frame)
      throw UsageError("--" + setting.option + ": a preset holds one value, not keyframes");
    if (setting.kind == kControlKindColor && !setting.keys.front().exact)
      throw UsageError("--" + setting.option + ": a preset holds colours as #RRGGBB");
  }
  presets::Preset preset;
  preset.name = name;
  hostsim::Host& host = session.host();
  for (const ControlOption& option : kControlOptions) {
    const auto field = presets::FieldControl(option.name);
    const auto index = FindControl(host, option.name);
    if (!field || !index)
      throw Failure(std::string("the effect has no control for the presets' field ") + option.name);
    const ControlRecord& record = host.controls().Record(*index);
    if (record.kind == kControlKindPopup)
      preset.tones = record.value.popup.value;
    else if (record.kind == kControlKindColor)
      preset.colors[static_cast<std::size_t>(*field)] = record.value.color.value;
    else if (record.kind == kControlKindFixedSlider)
      preset.blend = record.value.fixedSlider.value;
  }
  return preset;
}

void Save(const PresetsOptions& options) {
  if (const auto fault = presets::NameFault(options.save))
    throw UsageError("--save " + options.save + ": " + *fault);
  Session session(options.session);
  presets::Preset preset = PresetOfSession(session, options.save);

  const auto user = presets::UserFile();
  if (!user)
    throw Failure(
        "--save: no configuration folder for the user's presets: set XDG_CONFIG_HOME "
        "or HOME");
  // A file linked from elsewhere (a folder of dotfiles) is written where it
  // lies, so that the link stays.
  std::error_code error;
  std::string path = *user;
  struct stat link {};
  if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    path = fs::canonical(path, error).string();
    if (error) throw Failure("cannot follow " + *user + ": " + error.message());
  }
  fs::create_directories(FolderOf(path), error);
  if (error) throw Failure("cannot make the folder of " + path + ": " + error.message());

  const std::optional<std::string> existing = ReadWhole(path);
  bool replaced = false;
  std::string text;
  try {
    text = presets::SavedText(existing.value_or(""), path, preset, replaced);
  } catch (const presets::SaveError& fault) {
    throw Failure(std::string(fault.what()) + "; nothing saved, so that nothing of it is lost");
  }

  PendingFile file(path);
  std::FILE* out = std::fopen(file.temporaryPath().c_str(), "wb");
  if (out == nullptr) throw Failure("cannot write " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  const int writeError = errno;
  if (std::fclose(out) != 0 || !written)
    throw Failure("cannot write " + path + ": " + std::strerror(written ? errno : writeError));
  // The file keeps the permissions it had.
  struct stat info {};
  if (existing && stat(path.c_str(), &info) == 0)
    chmod(file.temporaryPath().c_str(), info.st_mode & 07777);
  file.Commit();

  presets::Library builtIn;
  builtIn.Add(presets::BuiltIn());
  std::printf("saved preset %s in %s%s%s\n", preset.name.c_str(), Printable(path).c_str(),
              replaced ? ", in place of the one there" : "",
              builtIn.Find(preset.name) ? "; it takes the place of the built-in one" : "");
}

}  // namespace

void RunPresets(const PresetsOptions& options) {
  if (options.save.empty())
    List(options);
  else
    Save(options);
}

}  // namespace duskara::cli
