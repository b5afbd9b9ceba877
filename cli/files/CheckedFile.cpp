#include "cli/files/CheckedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "cli/base/Errors.h"
#include "cli/files/PendingFile.h"

namespace duskara::cli {

CheckedFile::CheckedFile(const std::string& path, const std::string& shown) : shown_(shown) {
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
}

void CheckedFile::Restart() {
  if (failure_ == 0 && ftruncate(fd_, 0) != 0) failure_ = errno;
  at_ = 0;
  size_ = 0;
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
