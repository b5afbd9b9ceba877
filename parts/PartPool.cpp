#include "parts/PartPool.h"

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
    const auto index = static_cast<unsigned>(threads_.size());
    try {
      // It waits for the next frame, not for one that has been.
      threads_.emplace_back([this, index, seen = generation_] { Serve(index, seen); });
    } catch (const std::exception&) {
      refused_ = true;
    }
  }
}

void RowPool::Work(const Task& task) {
  for (;;) {
    const std::size_t part = next_.fetch_add(1, std::memory_order_relaxed);
    if (part >= parts_) return;
    task.run(task.context, part);
  }
}

void RowPool::RunTask(std::size_t parts, Task task) {
  if (parts == 0) return;
  const auto wanted = static_cast<unsigned>(std::min<std::size_t>(parts, size_) - 1);
  Start(wanted);
  const unsigned helpers = std::min(wanted, static_cast<unsigned>(threads_.size()));
  {
    std::lock_guard lock(mutex_);
    task_ = task;
    parts_ = parts;
    next_.store(0, std::memory_order_relaxed);
    helpers_ = helpers;
    running_ = helpers;
    ++generation_;
  }
  if (helpers > 0) started_.notify_all();
  Work(task);
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return running_ == 0; });
  task_ = Task{};
}

void RowPool::Serve(unsigned index, std::uint64_t seen) {
  std::unique_lock lock(mutex_);
  for (;;) {
    started_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    if (index >= helpers_) continue;  // this frame needs fewer threads
    const Task task = task_;
    lock.unlock();
    Work(task);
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
