// A library that ends the process, by exit() or by a crash, while the tool
// writes a file: the tool's last line says what it was doing and what the
// library printed last, and the hidden file goes. Each case runs in a child
// process, which it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"
#include "cli/base/QuietLibraries.h"
#include "cli/base/Terminal.h"
#include "cli/files/PendingFile.h"
#include "parts/PartPool.h"

// What a library's failed assert() calls, declared as glibc declares it:
// this file may be built with NDEBUG, which leaves it undeclared.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept __attribute__((__noreturn__));

namespace duskara::testing {
namespace {

struct Ending {
  int status = 0;
  std::string said;  // on the terminal stream
  bool hiddenFileLeft = false;
};

// In a child: a pending file, a library call that prints on stderr and then
// does `end`.
template <typename End>
Ending EndInsideALibrary(End end) {
  const std::string folder = std::filesystem::temp_directory_path() / "duskara-fatal-XXXXXX";
  std::string made = folder;
  EXPECT_NE(mkdtemp(made.data()), nullptr);
  const std::string said = made + "/said";
  const std::string hidden = made + "/hidden";
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    std::FILE* log = std::fopen(said.c_str(), "w");
    if (log == nullptr || dup2(fileno(log), fileno(cli::Terminal())) < 0) _exit(126);
    cli::HandleFatalPaths();
    cli::PendingFile file(made + "/out.jpg");
    std::ofstream(hidden) << file.temporaryPath();
    const std::string work = "cannot write out.jpg";
    const cli::LibraryWork during(work);
    const cli::QuietLibraries quiet;
    std::fputs("noise of an earlier call\nBogus marker length\n", stderr);
    end();
    _exit(125);
  }
  Ending ending;
  waitpid(child, &ending.status, 0);
  std::ifstream log(said);
  std::getline(log, ending.said);
  std::string path;
  std::ifstream(hidden) >> path;
  ending.hiddenFileLeft = path.empty() || std::filesystem::exists(path);
  std::filesystem::remove_all(made);
  return ending;
}

TEST(FatalPaths, ALibraryThatExitsIsReportedAndLeavesNoHiddenFile) {
  const Ending ending = EndInsideALibrary([] { std::exit(EXIT_FAILURE); });
  ASSERT_TRUE(WIFEXITED(ending.status));
  EXPECT_EQ(WEXITSTATUS(ending.status), cli::kExitFailure);
  EXPECT_EQ(
      ending.said,
      "duskara: error: cannot write out.jpg: a library ended the process: Bogus marker length");
  EXPECT_FALSE(ending.hiddenFileLeft);
}

TEST(FatalPaths, ACrashIsReportedAndStillEndsTheProcessByItsSignal) {
  const Ending ending = EndInsideALibrary([] { raise(SIGSEGV); });
  EXPECT_EQ(ending.said,
            "duskara: error: cannot write out.jpg: the process crashed (segmentation fault): Bogus "
            "marker length");
  EXPECT_FALSE(ending.hiddenFileLeft);
  // A sanitizer's handler, where there is one, takes the signal over and
  // ends the process its own way.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  ASSERT_TRUE(WIFSIGNALED(ending.status));
  EXPECT_EQ(WTERMSIG(ending.status), SIGSEGV);
#else
  EXPECT_FALSE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0);
#endif
}

// A reader that asserts, or a library that calls std::terminate, aborts:
// the same line and clean-up as a crash, the process ended by SIGABRT, and
// the library's own last words after it.
TEST(FatalPaths, AnAbortInsideALibraryIsReportedAsACrashIs) {
  const std::string program = program_invocation_short_name;
  const struct {
    const char* name;
    void (*end)();
    std::string said;  // after "the process crashed (aborted)"
  } cases[] = {
      {"abort", [] { std::abort(); }, ": Bogus marker length"},
      {"a failed assertion", [] { __assert_fail("marker <= end", "reader.c", 42, "ReadMarker"); },
       ": " + program + ": reader.c:42: ReadMarker: Assertion `marker <= end' failed."},
      {"std::terminate", [] { std::terminate(); },
       ": terminate called without an active exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Ending ending = EndInsideALibrary(c.end);
    EXPECT_EQ(ending.said,
              "duskara: error: cannot write out.jpg: the process crashed (aborted)" + c.said);
    EXPECT_FALSE(ending.hiddenFileLeft);
    ASSERT_TRUE(WIFSIGNALED(ending.status));
    EXPECT_EQ(WTERMSIG(ending.status), SIGABRT);
  }
}

// Deeper and deeper until the stack runs out.
volatile int bottom = -1;
[[gnu::noinline]] int Overflow(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (depth == bottom) return 0;
  return Overflow(depth + 1) + frame[0];
}

// A stack overflow leaves the handler no room on the stack that overflowed:
// it runs on the thread's own signal stack, on the main thread, on a thread
// the tool starts and on a thread of a parts pool, and says its line.
TEST(FatalPaths, AStackOverflowOnAnyThreadIsReported) {
  const std::string line = "the process crashed (segmentation fault): Bogus marker length";
  const struct {
    const char* where;
    void (*overflow)();
    std::string said;
  } cases[] = {
      {"main thread", [] { Overflow(0); }, "duskara: error: cannot write out.jpg: " + line},
      {"the tool's thread",
       [] {
         std::thread([] {
           cli::GiveThreadASignalStack();
           Overflow(0);
         }).join();
       },
       "duskara: error: " + line},
      {"a pool's thread",
       [] {
         parts::PartPool pool(2);
         const std::thread::id main = std::this_thread::get_id();
         pool.Run(2, [&](std::size_t) {
           if (std::this_thread::get_id() != main) Overflow(0);
           for (;;) pause();  // until the helper's overflow ends the process
         });
       },
       "duskara: error: " + line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const Ending ending = EndInsideALibrary([&] {
      alarm(20);  // a handler that cannot run would leave the child hanging
      c.overflow();
    });
    EXPECT_EQ(ending.said, c.said);
    EXPECT_FALSE(ending.hiddenFileLeft);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    ASSERT_TRUE(WIFSIGNALED(ending.status));
    EXPECT_EQ(WTERMSIG(ending.status), SIGSEGV);
#else
    EXPECT_FALSE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0);
#endif
  }
}

}  // namespace
}  // namespace duskara::testing
