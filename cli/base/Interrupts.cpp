#include "cli/base/Interrupts.h"

#include <atomic>
#include <csignal>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"

namespace duskara::cli {
namespace {

std::atomic<bool> interruptRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used from a signal handler");

extern "C" void OnInterrupt(int signal) {
  if (interruptRequested.exchange(true)) {
    // A user who presses Ctrl-C twice means it: the process ends at once,
    // without the hidden files it was writing.
    RemoveTemporaries();
    std::signal(signal, SIG_DFL);
    raise(signal);
  }
}

}  // namespace

void CatchInterrupts() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

bool InterruptRequested() { return interruptRequested.load(); }

void ThrowIfInterrupted() {
  if (InterruptRequested()) throw Interrupted();
}

}  // namespace duskara::cli
