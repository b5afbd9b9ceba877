/*
 * A run is published under the mutex as a task, a part count and a new generation number, which
 * wakes the threads. The caller works on part 0 and on parts without a thread, then sleeps until
 * the threads have counted running_ down to 0. Runs on one pool must not overlap, since they share
 * this state.
 */
#include "frei0r/RowPool.h"

#include <sched.h>

#include <algorithm>
#include <exception>

namespace duskara::frei0r {

RowPool::RowPool(unsigned size) : size_(std::max(size, 1u)) { threads_.reserve(size_ - 1); }

RowPool::~RowPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  started_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void RowPool::Start(unsigned count) {
  while (!refused_ && threads_.size() < count) {
    const unsigned part = static_cast<unsigned>(threads_.size()) + 1;
    try {
      // It waits for the next Run, not for one that has been.
      threads_.emplace_back([this, part, seen = generation_] { Serve(part, seen); });
    } catch (const std::exception&) {
      refused_ = true;  // fewer threads; the caller takes their parts
    }
  }
}

void RowPool::RunTask(unsigned parts, Task task) {
  parts = std::min(parts, size_);
  if (parts == 0) return;
  Start(parts - 1);
  // With 4 parts and only 2 threads, served is 2: the threads take parts 1 and 2, the caller 0 and
  // 3.
  const unsigned served = std::min(parts - 1, static_cast<unsigned>(threads_.size()));
  if (served > 0) {
    {
      std::lock_guard lock(mutex_);
      task_ = task;
      parts_ = served + 1;
      running_ = served;
      ++generation_;
    }
    started_.notify_all();
  }
  task.run(task.context, 0);
  // Parts no thread could take.
  for (unsigned part = served + 1; part < parts; ++part) task.run(task.context, part);
  // The task points at the caller's work object, so returning before the threads finish would
  // leave them a dangling pointer.
  if (served > 0) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return running_ == 0; });
    task_ = Task{};
  }
}

void RowPool::Serve(unsigned part, std::uint64_t seen) {
  std::unique_lock lock(mutex_);
  for (;;) {
    started_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    if (part >= parts_) continue;  // this frame needs fewer threads
    // Copied under the lock, since the call itself runs unlocked to let parts overlap.
    const Task task = task_;
    lock.unlock();
    task.run(task.context, part);
    lock.lock();
    if (--running_ == 0) finished_.notify_one();
  }
}

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace duskara::frei0r
