// Preloaded into a program under test, it makes the reading of one file
// go wrong partway, as a reader taken over by a damaged file would, or
// holds it up, as a file on a stalled disk would:
//   DUSKARA_FAIL_READ_INODE  the file, by its inode number (or several,
//                            separated by commas)
//   DUSKARA_FAIL_READ_AFTER  the bytes of them a process reads well
//   DUSKARA_FAIL_READ_THEN   what the read past them does: "abort" (the
//                            process crashes), "hang" (it waits for ever),
//                            "wait" (it waits until the file is emptied,
//                            then reads what is left: nothing) or "eio"
//                            (the read fails with EIO)
// Every other read, and every read while the inode is unset, is libc's.
// Reads are told from their descriptor alone (fstat), as a sandboxed
// reader may open nothing.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static unsigned long long bytesRead = 0;

// Whether a read of `size` bytes from `fd` is to go wrong; 1 when it is
// and has failed with EIO, after aborting or hanging for the others (and
// 0 once a waiting read may go on).
static int Fails(int fd, size_t size) {
  char* inode = getenv("DUSKARA_FAIL_READ_INODE");
  if (inode == NULL || inode[0] == '\0') return 0;
  struct stat info;
  if (fstat(fd, &info) != 0) return 0;
  int listed = 0;
  for (char* end = inode; !listed && *end != '\0'; end += *end == ',') {
    listed = strtoull(end, &end, 10) == (unsigned long long)info.st_ino;
    if (*end != ',' && *end != '\0') return 0;
  }
  if (!listed) return 0;
  const char* after = getenv("DUSKARA_FAIL_READ_AFTER");
  const unsigned long long passing = after != NULL ? strtoull(after, NULL, 10) : 0;
  const unsigned long long before = __atomic_fetch_add(&bytesRead, size, __ATOMIC_RELAXED);
  if (before + size <= passing) return 0;
  const char* then = getenv("DUSKARA_FAIL_READ_THEN");
  if (then != NULL && strcmp(then, "abort") == 0) abort();
  if (then != NULL && strcmp(then, "hang") == 0)
    for (;;) pause();
  if (then != NULL && strcmp(then, "wait") == 0) {
    const struct timespec step = {0, 10 * 1000 * 1000};
    while (fstat(fd, &info) == 0 && info.st_size > 0) nanosleep(&step, NULL);
    return 0;
  }
  errno = EIO;
  return 1;
}

ssize_t read(int fd, void* buffer, size_t size) {
  if (Fails(fd, size)) return -1;
  ssize_t (*next)(int, void*, size_t) = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  return next(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  if (Fails(fd, size)) return -1;
  ssize_t (*next)(int, void*, size_t, off_t) =
      (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  return next(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  if (Fails(fd, size)) return -1;
  ssize_t (*next)(int, void*, size_t, off_t) =
      (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread64");
  return next(fd, buffer, size, offset);
}

size_t fread(void* buffer, size_t size, size_t count, FILE* stream) {
  if (size != 0 && Fails(fileno(stream), size * count)) return 0;
  size_t (*next)(void*, size_t, size_t, FILE*) =
      (size_t(*)(void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fread");
  return next(buffer, size, count, stream);
}
