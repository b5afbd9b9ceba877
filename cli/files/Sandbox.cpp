#include "cli/files/Sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace duskara::cli {
namespace {

// Calls refused with EPERM: whatever reaches outside the process and its
// open files, and what needs privileges a reader never does.
constexpr int kRefused[] = {
    SCMP_SYS(open),
    SCMP_SYS(openat),
    SCMP_SYS(openat2),
    SCMP_SYS(creat),
    SCMP_SYS(open_by_handle_at),
    SCMP_SYS(name_to_handle_at),
    SCMP_SYS(execve),
    SCMP_SYS(execveat),
    SCMP_SYS(socket),
    SCMP_SYS(socketpair),
    SCMP_SYS(connect),
    SCMP_SYS(bind),
    SCMP_SYS(listen),
    SCMP_SYS(accept),
    SCMP_SYS(accept4),
    SCMP_SYS(fork),
    SCMP_SYS(vfork),
    SCMP_SYS(ptrace),
    SCMP_SYS(process_vm_readv),
    SCMP_SYS(process_vm_writev),
    SCMP_SYS(tkill),
    SCMP_SYS(unlink),
    SCMP_SYS(unlinkat),
    SCMP_SYS(rename),
    SCMP_SYS(renameat),
    SCMP_SYS(renameat2),
    SCMP_SYS(link),
    SCMP_SYS(linkat),
    SCMP_SYS(symlink),
    SCMP_SYS(symlinkat),
    SCMP_SYS(mkdir),
    SCMP_SYS(mkdirat),
    SCMP_SYS(rmdir),
    SCMP_SYS(mknod),
    SCMP_SYS(mknodat),
    SCMP_SYS(chmod),
    SCMP_SYS(fchmodat),
    SCMP_SYS(chown),
    SCMP_SYS(lchown),
    SCMP_SYS(fchownat),
    SCMP_SYS(truncate),
    SCMP_SYS(utimensat),
    SCMP_SYS(mount),
    SCMP_SYS(umount2),
    SCMP_SYS(pivot_root),
    SCMP_SYS(chroot),
    SCMP_SYS(unshare),
    SCMP_SYS(setns),
    SCMP_SYS(reboot),
    SCMP_SYS(init_module),
    SCMP_SYS(finit_module),
    SCMP_SYS(delete_module),
    SCMP_SYS(kexec_load),
    SCMP_SYS(bpf),
    SCMP_SYS(perf_event_open),
    SCMP_SYS(keyctl),
    SCMP_SYS(add_key),
    SCMP_SYS(request_key),
    SCMP_SYS(setuid),
    SCMP_SYS(setgid),
    SCMP_SYS(setreuid),
    SCMP_SYS(setregid),
    SCMP_SYS(setresuid),
    SCMP_SYS(setresgid),
    SCMP_SYS(setgroups),
    SCMP_SYS(personality),
    SCMP_SYS(userfaultfd),
};

bool sandboxed = false;

struct FilterDeleter {
  void operator()(void* filter) const { seccomp_release(filter); }
};

}  // namespace

AddressSpace::AddressSpace() : fd_(open("/proc/self/statm", O_RDONLY | O_CLOEXEC)) {}

AddressSpace::~AddressSpace() {
  if (fd_ >= 0) close(fd_);
}

std::uint64_t AddressSpace::Bytes() const {
  char text[128];
  const ssize_t got = fd_ >= 0 ? pread(fd_, text, sizeof text - 1, 0) : -1;
  if (got <= 0) return 0;
  text[got] = '\0';
  unsigned long long pages = 0;
  if (std::sscanf(text, "%llu", &pages) != 1) return 0;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGE_SIZE));
}

bool LimitMemory(std::uint64_t size, std::uint64_t budget) {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (size == 0) return false;
  // A tighter limit the process was started with stays.
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
  const rlim_t wanted = static_cast<rlim_t>(size + budget);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return true;
  limit.rlim_cur = limit.rlim_max = wanted;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

bool EnterSandbox() {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  const std::unique_ptr<void, FilterDeleter> filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter) return false;
  const auto refuse = [&](int call, int error) {
    return seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(static_cast<std::uint16_t>(error)), call,
                            0) == 0;
  };
  for (const int call : kRefused)
    if (!refuse(call, EPERM)) return false;
  // clone makes threads, and nothing else: clone3's flags lie behind a
  // pointer the filter cannot follow, so it is refused as unknown, and the
  // C library falls back to clone.
  if (!refuse(SCMP_SYS(clone3), ENOSYS)) return false;
  if (seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                       SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)) != 0)
    return false;
  // Signals for itself alone (abort raises one).
  const auto self = static_cast<scmp_datum_t>(getpid());
  if (seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(kill), 1,
                       SCMP_A0(SCMP_CMP_NE, self)) != 0 ||
      seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(tgkill), 1,
                       SCMP_A0(SCMP_CMP_NE, self)) != 0)
    return false;
  sandboxed = seccomp_load(filter.get()) == 0;
  return sandboxed;
}

bool InSandbox() { return sandboxed; }

}  // namespace duskara::cli

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer takes every fork for one of a process with threads (a
// library the tool loads starts threads before main), and by default ends
// a child that then starts one; the decoders do, their threads made on
// stacks of their own (see Standby in DecoderProcess.cpp).
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif
