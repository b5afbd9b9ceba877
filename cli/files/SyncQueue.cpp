/*
 * Runs handed-over work on a fixed set of threads, with one mutex guarding the queue and its
 * count. A work counts from Submit until Serve has run and destroyed it, so Wait and the capacity
 * limit cover running works too. Destruction drains the queue, then joins.
 */
#include "cli/files/SyncQueue.h"

#include <algorithm>
#include <utility>

#include "cli/base/FatalPaths.h"

namespace duskara::cli {
namespace {

constexpr unsigned kMostSyncThreads = 8;

}  // namespace

SyncQueue::SyncQueue(unsigned threads, std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, std::max(threads, 1u))) {
  for (unsigned i = 0; i < std::max(threads, 1u); ++i)
    threads_.emplace_back([this] {
      GiveThreadASignalStack();
      Serve();
    });
}

SyncQueue::~SyncQueue() {
  {
    // Set under the lock, so a thread between testing its condition and sleeping cannot miss the
    // wake-up.
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void SyncQueue::Submit(std::function<void()> work) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return outstanding_ < capacity_; });
  queued_.push_back(std::move(work));
  ++outstanding_;
  lock.unlock();
  // Idle threads, full submitters and Wait share one condition variable; waking a single sleeper
  // could pick one that cannot proceed.
  changed_.notify_all();
}

void SyncQueue::Wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return outstanding_ == 0; });
}

std::size_t SyncQueue::Outstanding() {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

void SyncQueue::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // What was handed over is done before the queue ends.
    changed_.wait(lock, [&] { return !queued_.empty() || ending_; });
    if (queued_.empty()) return;
    std::function<void()> work = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // what the work holds goes before it counts as done
    lock.lock();
    --outstanding_;
    changed_.notify_all();
  }
}

unsigned SyncThreads(unsigned writers) { return std::clamp(writers, 1u, kMostSyncThreads); }

std::size_t SyncCapacity(unsigned threads) { return 2 * static_cast<std::size_t>(threads); }

}  // namespace duskara::cli
