#include "cli/render/Presets.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "cli/base/Errors.h"
#include "cli/base/Interrupts.h"
#include "cli/files/PendingFile.h"
#include "cli/looks/PresetControls.h"

namespace duskara::cli {
namespace {

namespace fs = std::filesystem;

// The whole file, or nothing when there is none; throws Failure. Only a
// regular file of a presets file's size is read.
std::optional<std::string> ReadWhole(const std::string& path) {
  presets::FileText file = presets::ReadWhole(path);
  if (file.missing) return std::nullopt;
  if (!file.text) throw Failure(Printable(file.problem));
  return std::move(file.text);
}

// Holds `PATH.lock` locked while it lives: saves that run at once take
// their turns, each reading what the one before it wrote. The lock is on a
// file of its own because the presets file is replaced by a rename, and a
// lock on it would go with the inode it leaves behind. The lock file goes
// when the save is done, removed while still locked: a save that waited on
// it finds it is no longer the file at that path and locks anew.
class SaveLock {
 public:
  explicit SaveLock(const std::string& path) : path_(path + ".lock") {
    for (;;) {
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
      if (fd_ < 0) Refuse(std::strerror(errno));
      struct stat held {};
      if (::fstat(fd_, &held) != 0 || !S_ISREG(held.st_mode)) Refuse("not a regular file");
      while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) Refuse(std::strerror(errno));
        ThrowIfInterrupted();
      }
      struct stat now {};
      if (::stat(path_.c_str(), &now) == 0 && now.st_dev == held.st_dev &&
          now.st_ino == held.st_ino)
        return;
      ::close(fd_);  // removed by the save before: lock the one there now
    }
  }
  ~SaveLock() {
    ::unlink(path_.c_str());
    ::close(fd_);
  }
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;

 private:
  [[noreturn]] void Refuse(const std::string& why) {
    if (fd_ >= 0) ::close(fd_);
    throw Failure("cannot lock " + Printable(path_) + ": " + why);
  }

  std::string path_;
  int fd_ = -1;
};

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
  // Nothing is made beside what is not a presets file (a device, a FIFO).
  struct stat found {};
  if (::stat(path.c_str(), &found) == 0 && !S_ISREG(found.st_mode))
    throw Failure("cannot read " + Printable(path) + ": " +
                  (S_ISDIR(found.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
  fs::create_directories(FolderOf(path), error);
  if (error) throw Failure("cannot make the folder of " + path + ": " + error.message());

  // Held across the read, the write, the sync and the rename.
  const SaveLock lock(path);
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  // A file its owner may not write is one the user keeps as it is.
  if (exists && S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0)
    throw Failure(Printable(path) +
                  " is read-only (its owner may not write it); nothing saved: give it write "
                  "permission to save into it");
  const std::optional<std::string> existing = ReadWhole(path);
  bool replaced = false;
  std::string text;
  try {
    text = presets::SavedText(existing.value_or(""), path, preset, replaced);
  } catch (const presets::SaveError& fault) {
    throw Failure(Printable(fault.what()) + "; nothing saved, so that nothing of it is lost");
  }

  PendingFile file(path);
  std::FILE* out = std::fopen(file.temporaryPath().c_str(), "wb");
  if (out == nullptr) throw Failure("cannot write " + path + ": " + std::strerror(errno));
  bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  written = written && std::fflush(out) == 0 && ::fsync(fileno(out)) == 0;
  const int writeError = errno;
  if (std::fclose(out) != 0 || !written)
    throw Failure("cannot write " + path + ": " + std::strerror(written ? errno : writeError));
  // The file keeps the permissions it had.
  if (existing) chmod(file.temporaryPath().c_str(), info.st_mode & 07777);
  file.Commit();
  // The rename itself on the disk before the next save reads.
  const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    static_cast<void>(::fsync(folder));
    ::close(folder);
  }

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
