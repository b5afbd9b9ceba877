// The bytes of an output file as a writer hands them over, written by the
// tool itself with every write checked.
//
// Some of OpenImageIO's writers (PNG, SGI among them) do not report a write
// that fails: on a full disk they "succeed" with a file cut short. Writers
// that take an IOProxy write through this one instead (the image library's
// bridge makes it one), which writes every
// byte to the file, checks each write, the fsync and the close, and keeps
// the first failure's reason. It tells the writer that every write
// succeeded, so that no library goes down an error path of its own (the
// JPEG library's ends the process); the tool reports the failure once the
// writer is done. A writer that writes by name instead (Formats.h) gets the
// fsync and the close checked. Made for a pending file that syncs later
// (PendingFile.h), it leaves the fsync and the close to that file. Every
// few megabytes written it starts the disk on them, so that the final
// fsync of a large file waits only for its last part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/files/WrittenBytes.h"

namespace duskara::cli {

class PendingFile;

class CheckedFile final : public WrittenBytes {
 public:
  // Opens `path`, truncated, for writing; `shown` names the output in
  // messages. Throws Failure.
  CheckedFile(const std::string& path, const std::string& shown);
  // Opens the pending file's temporary file, named in messages by its path.
  explicit CheckedFile(PendingFile& file);
  ~CheckedFile();
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;

  // Where the next write goes.
  bool seek(std::int64_t offset) override;
  std::int64_t tell() const override { return at_; }
  std::size_t write(const void* buffer, std::size_t size) override;
  std::size_t pwrite(const void* buffer, std::size_t size, std::int64_t offset) override;
  std::size_t size() const override { return static_cast<std::size_t>(size_); }

  // Empties the file for a writer that starts again.
  void Restart();

  // For a writer that wrote the file by name, checking its writes itself,
  // and failed: the system's reason, should a write at the file's end
  // fail now as its last one did.
  void FindWhyWriterFailed();

  // The first write that failed, or 0.
  int failure() const { return failure_; }

  // Throws Failure with the system's reason when a write failed.
  void ThrowIfFailed() const;

  // Flushes the file to the disk and closes it; throws Failure with the
  // system's reason for the first write, the fsync or the close that
  // failed. For a pending file that syncs later, throws for a failed write
  // and hands the open file over to the pending file instead.
  void Finish();

 private:
  // Writes all of `size` bytes at `offset`, unless a write failed before.
  void WriteAt(const void* buffer, std::size_t size, std::int64_t offset);

  std::string path_;
  std::string shown_;
  PendingFile* later_ = nullptr;  // the pending file that syncs it, if one does
  int fd_ = -1;
  int failure_ = 0;        // errno of the first failure
  std::int64_t at_ = 0;    // where the next write goes
  std::int64_t size_ = 0;  // the file's size as written
  // Bytes below this were handed to the disk's writeback already.
  std::int64_t writebackFrom_ = 0;
  static constexpr std::int64_t kWritebackBytes = std::int64_t{4} << 20;
};

}  // namespace duskara::cli
