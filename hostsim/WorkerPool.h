// Worker threads shared by every iteration of one host: a call hands out
// numbered pieces of work, the pool's threads and the calling thread take
// them one by one until none is left, and the call returns when every piece
// is done. Several calls may run at once from different threads; each waits
// only for its own pieces.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace duskara::hostsim {

class WorkerPool {
 public:
  // `threads` counts the calling thread: 1 runs everything on the caller,
  // 0 means one thread per hardware thread.
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads that work on one call, the caller included.
  unsigned threads() const { return static_cast<unsigned>(workers_.size()) + 1; }

  // Calls work(i) once for every i in 0..count-1, on up to threads() threads
  // at once, and returns when all calls have returned. `work` must not
  // throw.
  void Run(std::int64_t count, const std::function<void(std::int64_t)>& work);

 private:
  struct Batch;
  static void Drain(Batch& batch);
  void WorkerLoop();

  std::mutex mutex_;
  std::condition_variable wake_;  // a ticket is waiting, or the pool stops
  std::condition_variable done_;  // a helper left a batch
  std::deque<Batch*> tickets_;    // one per helper a batch asks for
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace duskara::hostsim
