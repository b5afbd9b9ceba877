#include "parts/PartPool.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <exception>

namespace duskara::parts {
namespace {

std::atomic<void (*)()> threadStart{nullptr};

}  // namespace

void SetThreadStart(void (*start)()) { threadStart.store(start); }

// One running call of Run.
struct PartPool::Call {
  Task task;
  std::size_t parts;
  std::atomic<std::size_t> next{0};  // the next part nobody has taken
  // Guarded by the pool's mutex:
  unsigned wanted = 0;    // helpers still to join
  unsigned inside = 0;    // helpers taking its parts
  Call* later = nullptr;  // the next call that wants helpers
};

PartPool::PartPool(unsigned size) : size_(size == 0 ? UsableProcessors() : size) {
  // Room for every thread now: starting one later moves nothing.
  threads_.reserve(size_ - 1);
}

PartPool::~PartPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void PartPool::Start(unsigned count) {
  while (!refused_ && threads_.size() < count) {
    try {
      threads_.emplace_back([this, start = threadStart.load()] {
        if (start != nullptr) start();
        Serve();
      });
    } catch (const std::exception&) {
      refused_ = true;
    }
  }
}

void PartPool::Take(Call& call) {
  for (;;) {
    const std::size_t part = call.next.fetch_add(1, std::memory_order_relaxed);
    if (part >= call.parts) return;
    call.task.run(call.task.context, part);
  }
}

void PartPool::Withdraw(Call& call) {
  for (Call** link = &waiting_; *link != nullptr; link = &(*link)->later) {
    if (*link == &call) {
      *link = call.later;
      call.later = nullptr;
      return;
    }
  }
}

void PartPool::RunTask(std::size_t parts, Task task) {
  if (parts == 0) return;
  Call call{task, parts};
  const auto wanted = static_cast<unsigned>(std::min<std::size_t>(parts, size_) - 1);
  bool listed = false;
  if (wanted > 0) {
    {
      std::lock_guard lock(mutex_);
      Start(wanted);
      // Helpers take from `wanted` as soon as the lock is free.
      call.wanted = std::min(wanted, static_cast<unsigned>(threads_.size()));
      listed = call.wanted > 0;
      if (listed) {
        Call** last = &waiting_;
        while (*last != nullptr) last = &(*last)->later;
        *last = &call;
      }
    }
    if (listed) wake_.notify_all();
  }
  Take(call);
  if (!listed) return;
  // Every part is taken. Helpers that have not joined are no longer wanted;
  // the call waits for those still finishing a part of it.
  std::unique_lock lock(mutex_);
  if (call.wanted > 0) {
    Withdraw(call);
    call.wanted = 0;
  }
  done_.wait(lock, [&] { return call.inside == 0; });
}

void PartPool::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || waiting_ != nullptr; });
    if (waiting_ == nullptr) return;  // stopping, and no call to help
    Call& call = *waiting_;
    ++call.inside;
    if (--call.wanted == 0) Withdraw(call);
    lock.unlock();
    Take(call);
    lock.lock();
    if (--call.inside == 0) done_.notify_all();
  }
}

unsigned UsableProcessors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace duskara::parts
