// Outputs made durable off the threads that write them. Waiting for the
// disk to take a file's bytes is most of what an output costs a fast
// render, and the disk takes several files at once: a writer hands a
// finished file over and goes on to its next file while a few threads here
// wait on the flushes. Bounded, so that a long batch never holds more than
// a few finished files open: a writer that finds the queue full waits for
// room.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace duskara::cli {

class SyncQueue {
 public:
  // `threads` works run at once; at most `capacity` (no fewer than
  // `threads`) are handed over and not yet done.
  SyncQueue(unsigned threads, std::size_t capacity);
  // Finishes every work handed over first.
  ~SyncQueue();
  SyncQueue(const SyncQueue&) = delete;
  SyncQueue& operator=(const SyncQueue&) = delete;

  // Runs `work` on one of the queue's threads, in the order handed over;
  // waits first while the queue is full. `work` must not throw.
  void Submit(std::function<void()> work);
  // Returns once every work handed over is done.
  void Wait();
  // Works handed over and not yet done.
  std::size_t Outstanding();

 private:
  void Serve();

  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queued_;  // oldest first
  std::size_t outstanding_ = 0;               // queued and running
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

// The threads that flush the outputs of `writers` writer threads: one per
// writer, so that no writer waits on another's file, up to a few (the disk
// takes no more at once to any gain).
unsigned SyncThreads(unsigned writers);
// The finished outputs a queue of `threads` holds open at most.
std::size_t SyncCapacity(unsigned threads);

}  // namespace duskara::cli
