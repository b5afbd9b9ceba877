// Preloaded into a program under test, it makes fsync and fdatasync of the
// files in one folder fail, as a network file system reports a write-back
// that was lost (EIO) or a quota met only then (ENOSPC):
//   DUSKARA_FAIL_FSYNC_IN     the folder, as the kernel names it (no symbolic links)
//   DUSKARA_FAIL_FSYNC_ERROR  EIO or ENOSPC (EIO when unset), or INTERRUPT:
//                             the call, while it is under way, gets the
//                             process a SIGINT, as a user's Ctrl-C would,
//                             and then succeeds
//   DUSKARA_FAIL_FSYNC_AFTER  how many such calls succeed first (0 when unset)
//   DUSKARA_FAIL_FSYNC_COUNT  how many fail after those (all when unset)
// Every other call, and every call while the folder is unset, is libc's.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int Fails(int fd) {
  const char* folder = getenv("DUSKARA_FAIL_FSYNC_IN");
  if (folder == NULL || folder[0] == '\0') return 0;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t size = readlink(link, path, sizeof path - 1);
  if (size < 0) return 0;
  path[size] = '\0';
  const size_t length = strlen(folder);
  if (strncmp(path, folder, length) != 0 || path[length] != '/') return 0;
  static int calls = 0;
  const char* after = getenv("DUSKARA_FAIL_FSYNC_AFTER");
  const int passing = after != NULL ? atoi(after) : 0;
  const char* count = getenv("DUSKARA_FAIL_FSYNC_COUNT");
  const int call = __atomic_fetch_add(&calls, 1, __ATOMIC_RELAXED);
  return call >= passing && (count == NULL || call < passing + atoi(count));
}

// The errno of a failing call, or 0 for one that is interrupted.
static int Error(void) {
  const char* name = getenv("DUSKARA_FAIL_FSYNC_ERROR");
  if (name != NULL && strcmp(name, "INTERRUPT") == 0) return 0;
  return name != NULL && strcmp(name, "ENOSPC") == 0 ? ENOSPC : EIO;
}

static int Call(const char* name, int fd) {
  int (*const next)(int) = (int (*)(int))dlsym(RTLD_NEXT, name);
  if (Fails(fd)) {
    const int error = Error();
    if (error == 0) {
      kill(getpid(), SIGINT);
      return next(fd);
    }
    errno = error;
    return -1;
  }
  return next(fd);
}

int fsync(int fd) { return Call("fsync", fd); }

int fdatasync(int fd) { return Call("fdatasync", fd); }
