/*
 * Creates an output under a temporary name, flushes it and renames it into place, with the path
 * helpers this needs. The constructor makes an empty file and tracks its name; a writer's open
 * descriptor may be handed over through Adopt, and Commit syncs it before the rename. Until the
 * rename succeeds the object owns the temporary file, and its destructor removes it. Failures are
 * thrown with the system's reason where there is one.
 */
#include "cli/files/PendingFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"
#include "cli/base/Stages.h"

namespace duskara::cli {
namespace {

// The permissions a file made with open() would get (mkstemps makes 0600).
// Read before main, while no other thread can create files meanwhile.
const mode_t kCreationMode = [] {
  // The mask can only be read by setting it, so the second call puts it back. A mask of 022 gives
  // 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}();

// The extension with its dot: "a.tar.gz" gives ".gz", while ".hidden" has none, its only dot being
// the first character.
std::string ExtensionOf(const std::string& name) {
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// The first `size` bytes of a name, shortened further so that no UTF-8
// character is cut in two.
std::string Prefix(const std::string& name, std::size_t size) {
  // Below, `size` indexes a byte of the name. A byte of the form 10xxxxxx there continues a
  // character, so the cut moves back: "aé" is three bytes, and cut at 2 it becomes "a".
  if (size >= name.size()) return name;
  while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
  return name.substr(0, size);
}

}  // namespace

// pathconf gives -1 for a missing folder as well as for no limit; the parent is asked next, then
// NAME_MAX stands in.
std::size_t NameLimit(const std::string& folder) {
  long limit = pathconf(folder.c_str(), _PC_NAME_MAX);
  if (limit <= 0) limit = pathconf(FolderOf(folder).c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

// Empty for a path ending in "/", which PendingFile's constructor refuses.
std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// stat follows symbolic links, so a link and its target get the same identity.
std::optional<FileId> IdOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

// An output that does not exist yet has no identity and passes.
void RefuseOverwrite(const std::string& input, const std::string& output) {
  const auto in = IdOf(input);
  const auto out = IdOf(output);
  if (in && out && *in == *out) ThrowOverwrite(output);
}

void ThrowOverwrite(const std::string& output) {
  throw UsageError("output " + output + " is an input file; refusing to overwrite it");
}

// The destructor does not run when a constructor throws, so the checks come before the file is
// created.
PendingFile::PendingFile(const std::string& path) : path_(path) {
  const std::string folder = FolderOf(path);
  const std::string name = NameOf(path);
  if (name.empty()) throw Failure("output " + path + " names a folder, not a file");
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) throw Failure("output folder " + folder + " does not exist");
    throw Failure("output folder " + folder + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode)) throw Failure("output folder " + folder + " is not a folder");

  // ".NAME.XXXXXX.EXT", with NAME shortened where the whole would pass the
  // name limit: any name the file system allows can be written.
  constexpr std::string_view kUnique = ".XXXXXX";
  std::string extension = ExtensionOf(name);
  const std::size_t limit = NameLimit(folder);
  // Found now, not by the rename once everything is written.
  if (name.size() > limit)
    throw Failure("cannot write " + path + ": " + std::strerror(ENAMETOOLONG));
  // The extension is dropped when it would leave no byte for the name: with a limit of 255, when
  // it is longer than 246 bytes.
  if (1 + 1 + kUnique.size() + extension.size() > limit) extension.clear();
  // For ".png" and a limit of 255 this is 255 - 1 - 7 - 4 = 243 bytes. `name` still has its own
  // extension, so "shot.png" becomes ".shot.png.XXXXXX.png".
  const std::size_t room = limit - 1 - kUnique.size() - extension.size();
  std::string pattern = folder + "/." + Prefix(name, room) + std::string(kUnique) + extension;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  // mkstemps replaces the X's in place, so it needs a writable, terminated buffer and the length
  // of what follows them.
  buffer.push_back('\0');
  const int fd = mkstemps(buffer.data(), static_cast<int>(extension.size()));
  if (fd < 0) throw Failure("cannot create a file in " + folder + ": " + std::strerror(errno));
  fchmod(fd, kCreationMode);
  close(fd);
  temporary_ = buffer.data();
  TrackTemporary(temporary_);
}

// A descriptor still held here was never synced, and is just closed. After a commit the temporary
// name no longer exists and is already untracked.
PendingFile::~PendingFile() {
  if (adopted_ >= 0) close(adopted_);
  if (committed_) return;
  std::remove(temporary_.c_str());
  UntrackTemporary(temporary_);
}

// The descriptor is closed even when fsync fails, and the first error is the one returned.
int SyncAndClose(int fd) {
  int failure = 0;
  {
    const StageClock clock(Stage::kSync);
    if (fsync(fd) != 0) failure = errno;
  }
  if (close(fd) != 0 && failure == 0) failure = errno;
  return failure;
}

// Takes ownership of `fd`; one held before is closed without a sync.
void PendingFile::Adopt(int fd) {
  if (adopted_ >= 0) close(adopted_);
  adopted_ = fd;
}

void PendingFile::Sync() {
  if (adopted_ < 0) return;
  const int failure = SyncAndClose(adopted_);
  // Cleared before the throw, or the destructor would close the descriptor a second time.
  adopted_ = -1;
  if (failure != 0) throw Failure("cannot write " + path_ + ": " + std::strerror(failure));
}

void PendingFile::Commit() {
  Sync();
  // A file replaced keeps its permissions (a private 0600 output stays
  // private).
  struct stat replaced {};
  // Done before the rename, so the file never stands under its final name with wider permissions
  // than the one it replaces. Only the 0777 bits are taken over.
  if (stat(path_.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode) &&
      chmod(temporary_.c_str(), replaced.st_mode & 0777) != 0)
    throw Failure("cannot write " + path_ + ": " + std::strerror(errno));
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
    throw Failure("cannot write " + path_ + ": " + std::strerror(errno));
  // Set only once the rename has succeeded; after any earlier throw the destructor still removes
  // the temporary file.
  committed_ = true;
  UntrackTemporary(temporary_);
}

}  // namespace duskara::cli
