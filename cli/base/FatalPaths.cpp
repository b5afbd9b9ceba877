#include "cli/base/FatalPaths.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <list>
#include <mutex>

#include "cli/base/Errors.h"
#include "cli/base/Terminal.h"
#include "parts/PartPool.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#define DUSKARA_SANITIZED 1
#endif

namespace duskara::cli {
namespace {

std::atomic<bool> endingNormally{false};
// The text of the innermost LibraryWork of this thread. A plain pointer:
// it stays readable while exit() runs, and in a signal handler.
thread_local const std::string* work = nullptr;
// HandleFatalPaths has registered OnExit.
std::atomic<bool> handlingExit{false};

std::mutex temporariesMutex;
std::list<std::string> temporaries;

const int libraryOutput = [] {
  const int fd = memfd_create("duskara-library-output", MFD_CLOEXEC);
  // Appended to, so that emptying it leaves no hole before what comes next.
  if (fd >= 0) fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}();

int terminalFd = STDERR_FILENO;

struct FatalSignal {
  int number;
  const char* name;
};
constexpr FatalSignal kFatalSignals[] = {{SIGSEGV, "segmentation fault"},
                                         {SIGBUS, "bus error"},
                                         {SIGFPE, "arithmetic exception"},
                                         {SIGILL, "illegal instruction"},
                                         {SIGABRT, "aborted"}};
struct sigaction previous[std::size(kFatalSignals)];

// A message put together without allocating, as a signal handler must.
class Line {
 public:
  void Add(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      const auto following = i + 1 < size ? static_cast<unsigned char>(text[i + 1]) : 0;
      if (byte == 0xC2 && following >= 0x80 && following <= 0x9F) {
        Escaped(byte);  // a C1 control, as Printable shows it
        Escaped(following);
        ++i;
      } else if (byte >= 0x20 && byte != 0x7F) {
        Put(text[i]);
      } else {
        Escaped(byte);
      }
    }
  }
  void Add(const char* text) { Add(text, std::strlen(text)); }

  // ": LINE" with the last line the libraries printed, if any.
  void AddLibraryOutput() {
    if (libraryOutput < 0) return;
    char tail[512];
    const off_t end = lseek(libraryOutput, 0, SEEK_END);
    if (end <= 0) return;
    const off_t start = end > off_t{sizeof tail} ? end - off_t{sizeof tail} : 0;
    const ssize_t got = pread(libraryOutput, tail, static_cast<std::size_t>(end - start), start);
    if (got <= 0) return;
    std::size_t last = static_cast<std::size_t>(got);
    while (last > 0 && (tail[last - 1] == '\n' || tail[last - 1] == '\r' || tail[last - 1] == ' '))
      --last;
    std::size_t first = last;
    while (first > 0 && tail[first - 1] != '\n') --first;
    if (first == last) return;
    Add(": ");
    Add(tail + first, last - first);
  }

  void Say() {
    Put('\n');
    if (size_ == sizeof text_) text_[size_ - 1] = '\n';
    std::size_t done = 0;
    while (done < size_) {
      const ssize_t n = write(terminalFd, text_ + done, size_ - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  // "\xHH", as Printable shows a control character.
  void Escaped(unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    for (const char c : escaped) Put(c);
  }
  void Put(char c) {
    if (size_ < sizeof text_) text_[size_++] = c;
  }
  char text_[1024];
  std::size_t size_ = 0;
};

void StartMessage(Line& line) {
  line.Add("duskara: error: ");
  if (work != nullptr) {
    line.Add(work->c_str(), work->size());
    line.Add(": ");
  }
}

// exit() from inside a library: its message was printed to the library
// output, and the process must end before other threads trip over state
// that exit() destroys.
void OnExit() {
  if (endingNormally.load()) return;
  RemoveTemporaries();
  Line line;
  StartMessage(line);
  line.Add("a library ended the process");
  line.AddLibraryOutput();
  line.Say();
  _exit(kExitFailure);
}

extern "C" void OnFatalSignal(int number, siginfo_t* info, void*) {
  RemoveTemporaries();
  std::size_t index = 0;
  while (index + 1 < std::size(kFatalSignals) && kFatalSignals[index].number != number) ++index;
  Line line;
  StartMessage(line);
  line.Add("the process crashed (");
  line.Add(kFatalSignals[index].name);
  line.Add(")");
  line.AddLibraryOutput();
  line.Say();
  // What was there before (a sanitizer's report, or the default end) takes
  // the signal: a fault comes again when the instruction is retried, a sent
  // signal is sent again.
  sigaction(number, &previous[index], nullptr);
  if (info == nullptr || info->si_code <= 0) raise(number);
}

// A thread's stack for the fatal-signal handler, given back when the thread
// ends.
class SignalStack {
 public:
  SignalStack() {
    void* memory = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kSize;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, kSize);
      return;
    }
    memory_ = memory;
  }
  ~SignalStack() {
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory_, kSize);
  }
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  // The handler writes one line from a buffer of 1 KiB; the rest is room
  // for the C library and a sanitizer's report behind it.
  static constexpr std::size_t kSize = std::size_t{256} << 10;
  void* memory_ = nullptr;
};

}  // namespace

void GiveThreadASignalStack() {
#ifdef __SANITIZE_ADDRESS__
  // AddressSanitizer gives every thread a signal stack of its own, which it
  // takes back itself when the thread ends.
#else
  thread_local const SignalStack stack;
#endif
}

void HandleFatalPaths(void (*makeFirst)()) {
  terminalFd = fileno(Terminal());
#ifdef DUSKARA_SANITIZED
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(terminalFd)));
#endif
  std::signal(SIGXFSZ, SIG_IGN);
  GiveThreadASignalStack();
  parts::SetThreadStart(GiveThreadASignalStack);
  for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = OnFatalSignal;
    // On the thread's signal stack: a stack overflow leaves no room on its own.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(kFatalSignals[i].number, &action, &previous[i]);
  }
  if (makeFirst) makeFirst();
  std::atexit(OnExit);
  handlingExit.store(true);
}

void HandleExitBefore() {
  if (handlingExit.load()) std::atexit(OnExit);
}

void EndingNormally() { endingNormally.store(true); }

LibraryWork::LibraryWork(const std::string& text) : outer_(work) { work = &text; }

LibraryWork::~LibraryWork() { work = outer_; }

std::string CurrentLibraryWork() { return work ? *work : std::string(); }

void TrackTemporary(const std::string& path) {
  std::lock_guard lock(temporariesMutex);
  temporaries.push_back(path);
}

void UntrackTemporary(const std::string& path) {
  std::lock_guard lock(temporariesMutex);
  for (auto it = temporaries.begin(); it != temporaries.end(); ++it) {
    if (*it == path) {
      temporaries.erase(it);
      return;
    }
  }
}

void RemoveTemporaries() {
  // A thread stopped while it changed the list leaves it locked; the files
  // stay then rather than the handler waiting forever.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (temporariesMutex.try_lock()) {
      for (const std::string& path : temporaries) unlink(path.c_str());
      temporariesMutex.unlock();
      return;
    }
    sched_yield();
  }
}

int LibraryOutput() { return libraryOutput; }

void ClearLibraryOutput() {
  // A file that cannot be emptied still takes what libraries print.
  if (libraryOutput >= 0) static_cast<void>(ftruncate(libraryOutput, 0));
}

}  // namespace duskara::cli
