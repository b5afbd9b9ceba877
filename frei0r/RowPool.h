// The worker threads of one filter instance. A frame's pixels are split
// into parts, one per thread, and the caller's thread takes the first part
// itself; the threads start with the first frame that needs them and end
// with the instance. Instances share nothing, so several can render at once.
#pragma once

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

  /// The most parts Run can work on at once.
  unsigned size() const { return size_; }

  /// Calls work(part) for every part in [0, parts) and returns when all
  /// have returned; `parts` is limited to size(). Part 0 runs on the
  /// caller's thread. When a thread cannot be started, its parts run on
  /// the caller's thread too. `work` must not throw. Nothing is allocated
  /// but the threads themselves.
  template <typename Work>
  void Run(unsigned parts, const Work& work) {
    RunTask(parts, Task{[](const void* context, unsigned part) {
                          (*static_cast<const Work*>(context))(part);
                        },
                        &work});
  }

 private:
  struct Task {
    void (*run)(const void* context, unsigned part);
    const void* context;
  };

  void RunTask(unsigned parts, Task task);
  // Starts threads until there are `count` besides the caller, or the
  // system refuses one.
  void Start(unsigned count);
  void Serve(unsigned part, std::uint64_t seen);

  unsigned size_;
  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  Task task_{};
  unsigned parts_ = 0;
  unsigned running_ = 0;          // parts handed to threads and not yet done
  std::uint64_t generation_ = 0;  // one per Run, so each thread works once
  bool stopping_ = false;
  bool refused_ = false;              // the system refused a thread; no more are tried
  std::vector<std::thread> threads_;  // thread i serves part i + 1
};

/// The processors this process may run on (its affinity mask), at least 1.
unsigned UsableProcessors();

}  // namespace duskara::frei0r
