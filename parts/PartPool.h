// Threads that take the parts of a piece of work: a call cuts its work into
// numbered parts, and the calling thread and the pool's threads each take
// the next part that nobody has taken until none is left, so a thread that
// a busy machine holds back takes fewer parts instead of holding up the
// call. Several threads may call at once; the pool's threads help whichever
// calls are running, and each call waits only for its own parts.
//
// The threads start when a call first needs them and end with the pool. A
// thread that the system refuses is done without: the others take its
// share. A call allocates nothing; it lives in its caller's storage.
//
// For the front ends and the stand-in host: the effect itself starts no
// threads and takes no locks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace duskara::parts {

class PartPool {
 public:
  // A pool of at most `size` threads, the calling thread included; 0 means
  // one for every processor the process may run on (UsableProcessors()).
  explicit PartPool(unsigned size);
  // No call may be running.
  ~PartPool();
  PartPool(const PartPool&) = delete;
  PartPool& operator=(const PartPool&) = delete;

  // The most threads that work on one call, the caller's included.
  unsigned size() const { return size_; }

  // Calls work(part) once for every part in [0, parts), on the calling
  // thread and up to size() - 1 of the pool's, and returns when all calls
  // have returned. `work` must not throw.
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
  struct Call;

  void RunTask(std::size_t parts, Task task);
  // Starts threads until there are `count`, or the system refuses one.
  // Needs the lock.
  void Start(unsigned count);
  void Serve();
  // Unlinks `call` from the calls that want helpers. Needs the lock.
  void Withdraw(Call& call);
  // Takes parts of `call` until none is left.
  static void Take(Call& call);

  const unsigned size_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a call wants helpers, or the pool stops
  std::condition_variable done_;  // a helper left a call
  Call* waiting_ = nullptr;       // calls that want more helpers, oldest first
  bool stopping_ = false;
  bool refused_ = false;  // the system refused a thread; no more are tried
  std::vector<std::thread> threads_;
};

// Has `start` called first on every thread that a pool of this process
// starts from now on; null for none. The tool gives its threads what its
// fatal-signal handler needs; the frei0r filter, a guest in its host's
// process, sets none.
void SetThreadStart(void (*start)());

// The processors this process may run on (its affinity mask where the
// system has one), at least 1.
unsigned UsableProcessors();

}  // namespace duskara::parts
