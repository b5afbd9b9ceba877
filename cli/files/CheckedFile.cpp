#include "cli/files/CheckedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"
#include "cli/files/PendingFile.h"

namespace duskara::cli {
namespace {

// Flushes of files still being written, on a thread of their own, so that
// the disk takes a large output while the rest of it is rendered and its
// final fsync waits only for the last part. Each flush goes through a
// descriptor of its own, opened for it: a write error it meets is still
// reported to the writer's descriptor, whose fsync is the one that counts.
// A flush asked for while one waits is not needed: the waiting one takes
// both files' bytes to the disk.
class FlushAhead {
 public:
  static FlushAhead& Instance() {
    // Never destroyed: a flush under way at exit ends with the process.
    static FlushAhead* instance = new FlushAhead;
    return *instance;
  }

  void Ask(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (!waiting_.empty()) return;
    waiting_.push_back(path);
    if (!started_) {
      started_ = true;
      try {
        std::thread([this] {
          GiveThreadASignalStack();
          Serve();
        }).detach();
      } catch (const std::system_error&) {
        started_ = false;  // the final fsync does without
        waiting_.clear();
        return;
      }
    }
    wake_.notify_one();
  }

 private:
  void Serve() {
    for (;;) {
      std::string path;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !waiting_.empty(); });
        path = std::move(waiting_.front());
        waiting_.pop_front();
      }
      // By the file's name, which may be gone by now (renamed into place,
      // or removed); nothing is written through it, and neither a link
      // nor a FIFO put in its place is followed or waited on.
      const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
      if (fd < 0) continue;
      fdatasync(fd);
      close(fd);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> waiting_;
  bool started_ = false;
};

}  // namespace

CheckedFile::CheckedFile(const std::string& path, const std::string& shown)
    : path_(path), shown_(shown) {
  fd_ = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd_ < 0) throw Failure("cannot write " + shown_ + ": " + std::strerror(errno));
}

CheckedFile::CheckedFile(PendingFile& file) : CheckedFile(file.temporaryPath(), file.path()) {
  if (file.syncsLater()) later_ = &file;
}

CheckedFile::~CheckedFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool CheckedFile::seek(std::int64_t offset) {
  if (offset < 0) return false;
  at_ = offset;
  return true;
}

std::size_t CheckedFile::write(const void* buffer, std::size_t size) {
  WriteAt(buffer, size, at_);
  at_ += static_cast<std::int64_t>(size);
  return size;
}

std::size_t CheckedFile::pwrite(const void* buffer, std::size_t size, std::int64_t offset) {
  WriteAt(buffer, size, offset);
  return size;
}

void CheckedFile::WriteAt(const void* buffer, std::size_t size, std::int64_t offset) {
  // After a failure the file is lost: nothing more is written, and the
  // writer runs to its end on what it believes was written.
  if (failure_ != 0 || size == 0) return;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, static_cast<const char*>(buffer) + done, size - done,
                               static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that makes no progress without saying why.
      failure_ = n < 0 ? errno : ENOSPC;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  size_ = std::max(size_, offset + static_cast<std::int64_t>(size));
  // The disk starts on what is written while the rest is rendered, so that
  // the fsync at the end waits only for the last of it. Hints: the fsync
  // still flushes, and reports, everything.
  if (size_ - writebackFrom_ >= kWritebackBytes) {
    sync_file_range(fd_, writebackFrom_, size_ - writebackFrom_, SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = size_;
    FlushAhead::Instance().Ask(path_);
  }
}

void CheckedFile::Restart() {
  if (failure_ == 0 && ftruncate(fd_, 0) != 0) failure_ = errno;
  at_ = 0;
  size_ = 0;
  writebackFrom_ = 0;
}

void CheckedFile::FindWhyWriterFailed() {
  const off_t end = lseek(fd_, 0, SEEK_END);
  const char byte = 0;
  if (failure_ == 0 && end >= 0 && ::pwrite(fd_, &byte, 1, end) < 0) failure_ = errno;
}

void CheckedFile::ThrowIfFailed() const {
  if (failure_ != 0) throw Failure("cannot write " + shown_ + ": " + std::strerror(failure_));
}

void CheckedFile::Finish() {
  const int fd = std::exchange(fd_, -1);
  if (failure_ != 0) {
    ::close(fd);
    ThrowIfFailed();
  }
  if (later_) {
    later_->Adopt(fd);
    return;
  }
  failure_ = SyncAndClose(fd);
  ThrowIfFailed();
}

}  // namespace duskara::cli
