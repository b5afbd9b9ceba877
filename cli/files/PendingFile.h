// An output file that appears only when it is complete: it is written under
// a hidden temporary name in the same folder (so the final rename is atomic
// and never crosses file systems) and renamed into place by Commit. A
// pending file that is never committed is removed when it ends, on every
// failure path included. Its bytes are on the disk before it takes its
// name: flushed by its writer, or, for a file that syncs later, by Sync
// (on another thread, while its writer goes on to other work).
#pragma once

#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <optional>
#include <string>

namespace duskara::cli {

class PendingFile {
 public:
  // Creates the temporary file beside `path`; it keeps `path`'s extension,
  // so image writers choose the format from it, and fits the file system's
  // name limit whenever `path`'s own name does. Throws Failure.
  explicit PendingFile(const std::string& path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& path() const { return path_; }
  const std::string& temporaryPath() const { return temporary_; }

  // From here on, a checked file made for this one (CheckedFile.h) leaves
  // the flush to the disk to Sync when it finishes.
  void SyncLater() { syncLater_ = true; }
  bool syncsLater() const { return syncLater_; }
  // Takes over the temporary file, written and open, to sync it.
  void Adopt(int fd);
  // Flushes the file taken over to the disk and closes it; nothing when
  // none was. Throws Failure with the system's reason.
  void Sync();

  // Renames the temporary file to the final path, replacing what stood
  // there, once its bytes are on the disk (Sync). Throws Failure.
  void Commit();

 private:
  std::string path_;
  std::string temporary_;
  bool syncLater_ = false;
  int adopted_ = -1;  // the written file, until Sync
  bool committed_ = false;
};

// Flushes a written file to the disk and closes it, counted as the fsync
// stage: the errno of the fsync or the close that failed, or 0.
int SyncAndClose(int fd);

// The longest file name the file system of `folder` (or, while it is
// missing, of the folder it would be made in) takes.
std::size_t NameLimit(const std::string& folder);

// The folder a path's file is in, "." for a bare name.
std::string FolderOf(const std::string& path);
// The path's file name, after its last "/".
std::string NameOf(const std::string& path);

// A file's identity, whatever path leads to it (links, "..", symbolic
// links); nothing when there is no such file.
struct FileId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileId&) const = default;
};
std::optional<FileId> IdOf(const std::string& path);

// Throws UsageError when `output` is the file `input` is.
void RefuseOverwrite(const std::string& input, const std::string& output);
// The error for an output that is an input.
[[noreturn]] void ThrowOverwrite(const std::string& output);

}  // namespace duskara::cli
