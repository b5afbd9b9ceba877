#include "cli/base/QuietLibraries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "cli/base/FatalPaths.h"

namespace duskara::cli {
namespace {

std::mutex quietMutex;
int quietDepth = 0;    // QuietLibraries alive
int savedStderr = -1;  // stderr while they are

}  // namespace

QuietLibraries::QuietLibraries() {
  std::lock_guard lock(quietMutex);
  // What the last calls printed is of no more use, unless a long run
  // never leaves them (several workers at once) and it piles up.
  constexpr off_t kMaxKept = off_t{1} << 20;
  struct stat kept {};
  if (quietDepth == 0 || (fstat(LibraryOutput(), &kept) == 0 && kept.st_size > kMaxKept))
    ClearLibraryOutput();
  if (quietDepth++ > 0) return;
  std::fflush(stderr);
  // Kept, not discarded: a fatal path shows the last line of it.
  const int output = LibraryOutput();
  const int sink = output >= 0 ? output : open("/dev/null", O_WRONLY);
  savedStderr = dup(STDERR_FILENO);
  if (sink >= 0 && savedStderr >= 0) dup2(sink, STDERR_FILENO);
  if (sink >= 0 && sink != output) close(sink);
}

QuietLibraries::~QuietLibraries() {
  std::lock_guard lock(quietMutex);
  if (--quietDepth > 0) return;
  std::fflush(stderr);
  if (savedStderr >= 0) {
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);
    savedStderr = -1;
  }
}

}  // namespace duskara::cli
