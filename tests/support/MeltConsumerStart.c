// Preloaded into melt by the tests. Debian 12's MLT 7.12 avformat
// consumer starts its thread before it marks itself as running; a thread
// that asks first sees "not running" and ends at once, and melt then
// writes nothing, or waits for ever for a thread that is gone (seen on a
// loaded machine). Here the first time a thread other than the main one
// asks whether its object is running and hears no, it asks again until
// the flag its starter is about to set is there, for two seconds at most;
// then it gets what the object says. Nothing else of melt changes.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

typedef int (*GetInt)(void*, const char*);

int mlt_properties_get_int(void* self, const char* name) {
  static GetInt real = NULL;
  static __thread int asked = 0;
  if (real == NULL) real = (GetInt)dlsym(RTLD_NEXT, "mlt_properties_get_int");
  if (real == NULL) return 0;
  int value = real(self, name);
  if (name == NULL || strcmp(name, "running") != 0 || asked) return value;
  asked = 1;
  if (value == 0 && syscall(SYS_gettid) != getpid()) {
    const struct timespec pause = {0, 1000000};
    for (int i = 0; i < 2000 && value == 0; ++i) {
      nanosleep(&pause, NULL);
      value = real(self, name);
    }
  }
  return value;
}
