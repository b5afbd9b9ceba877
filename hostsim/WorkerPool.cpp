#include "hostsim/WorkerPool.h"

#include <algorithm>
#include <atomic>

namespace duskara::hostsim {

struct WorkerPool::Batch {
  const std::function<void(std::int64_t)>* work;
  std::int64_t count;
  std::atomic<std::int64_t> next{0};
  int helpers = 0;  // workers inside Drain; guarded by the pool's mutex
};

WorkerPool::WorkerPool(unsigned threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  workers_.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void WorkerPool::Drain(Batch& batch) {
  for (;;) {
    const std::int64_t i = batch.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= batch.count) return;
    (*batch.work)(i);
  }
}

void WorkerPool::Run(std::int64_t count, const std::function<void(std::int64_t)>& work) {
  if (count <= 0) return;
  if (workers_.empty() || count == 1) {
    for (std::int64_t i = 0; i < count; ++i) work(i);
    return;
  }
  Batch batch{&work, count};
  const std::size_t helpers =
      static_cast<std::size_t>(std::min<std::int64_t>(count - 1, std::ssize(workers_)));
  {
    std::lock_guard lock(mutex_);
    tickets_.insert(tickets_.end(), helpers, &batch);
  }
  wake_.notify_all();
  Drain(batch);
  // Every piece is taken. Tickets nobody picked up are withdrawn, then the
  // call waits for the helpers still finishing a piece of it.
  std::unique_lock lock(mutex_);
  std::erase(tickets_, &batch);
  done_.wait(lock, [&] { return batch.helpers == 0; });
}

void WorkerPool::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !tickets_.empty(); });
    if (tickets_.empty()) return;  // stopping, and nothing left to help with
    Batch* batch = tickets_.front();
    tickets_.pop_front();
    ++batch->helpers;
    lock.unlock();
    Drain(*batch);
    lock.lock();
    if (--batch->helpers == 0) done_.notify_all();
  }
}

}  // namespace duskara::hostsim
