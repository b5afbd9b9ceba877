// The worker threads of one filter instance. A frame is cut into many more
// parts than there are threads, and every thread, the caller's included,
// takes the next part that nobody has taken until none is left: a thread
// that a busy machine holds back renders fewer parts instead of holding up
// the frame. The threads start with the first frame that needs them and end
// with the instance; instances share nothing, so several can render at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace duskara::frei0r {

class RowPool {
 public:
  /// A pool of at most `size` threads, the caller's included; at least 1.
  explicit RowPool(unsigned size);
  ~RowPool();
  RowPool(const RowPool&) = delete;
  RowPool& operator=(const RowPool&) = delete;

  /// The most threads that work at once.
  unsigned size() const { return size_; }

  /// Calls work(part) once for every part in [0, parts), on the caller's
  /// thread and up to size() - 1 others, and returns when all have
  /// returned. When the system refuses a thread, the others take its
  /// share. `work` must not throw. Nothing is allocated but the threads
  /// themselves.
  template <typename Work>
  void Run(std::size_t parts, const Work& work) {
    RunTask(parts, Task{[](const void* context, std::size_t part) {
                          (*static_cast<const Work*>(context))(part);
                        },
                        &work});
  }

 private:
  struct Task {
    void (*run)(const void* context, std::size_t part);
    const void* context;
  };

  void RunTask(std::size_t parts, Task task);
  // Starts threads until there are `count` besides the caller, or the
  // system refuses one.
  void Start(unsigned count);
  void Serve(unsigned index, std::uint64_t seen);
  // Takes parts until none is left.
  void Work(const Task& task);

  unsigned size_;
  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  Task task_{};
  std::size_t parts_ = 0;
  std::atomic<std::size_t> next_{0};  // the next part nobody has taken
  unsigned helpers_ = 0;              // threads that work on this frame
  unsigned running_ = 0;              // of those, the ones not yet done
  std::uint64_t generation_ = 0;      // one per frame, so each thread works once
  bool stopping_ = false;
  bool refused_ = false;  // the system refused a thread; no more are tried
  std::vector<std::thread> threads_;
};

/// The processors this process may run on (its affinity mask), at least 1.
unsigned UsableProcessors();

}  // namespace duskara::frei0r
