// The part pool on its own: every part taken exactly once, on several
// threads, by calls from several threads at once; threads started only when
// a call needs them, and a thread the system refuses done without.
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "parts/PartPool.h"

namespace duskara::testing {
namespace {

using parts::PartPool;

// How often each part was taken.
struct Taken {
  explicit Taken(std::size_t parts) : counts(parts) {}
  void operator()(std::size_t part) const { ++counts[part]; }
  bool EachOnce() const {
    return std::all_of(counts.begin(), counts.end(), [](const auto& c) { return c.load() == 1; });
  }
  mutable std::vector<std::atomic<int>> counts;
};

TEST(PartPool, TakesEachPartOnce) {
  struct Case {
    unsigned size;
    std::size_t parts;
  };
  const Case cases[] = {{1, 0}, {1, 5}, {4, 0}, {4, 1}, {4, 3}, {4, 4}, {4, 1000}, {0, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", " + std::to_string(c.parts) + " parts");
    PartPool pool(c.size);
    EXPECT_EQ(pool.size(), c.size == 0 ? parts::UsableProcessors() : c.size);
    for (int call = 0; call < 3; ++call) {
      Taken taken(c.parts);
      pool.Run(c.parts, taken);
      EXPECT_TRUE(taken.EachOnce()) << "call " << call;
    }
  }
}

// Holds each part until two threads are inside at once: only a call that
// really runs on several threads gets past.
TEST(PartPool, WorksOnSeveralThreads) {
  PartPool pool(4);
  std::mutex mutex;
  std::condition_variable met;
  std::vector<std::thread::id> seen;
  bool timedOut = false;
  pool.Run(8, [&](std::size_t) {
    std::unique_lock lock(mutex);
    if (std::find(seen.begin(), seen.end(), std::this_thread::get_id()) == seen.end())
      seen.push_back(std::this_thread::get_id());
    met.notify_all();
    if (!met.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() >= 2; }))
      timedOut = true;
  });
  EXPECT_FALSE(timedOut);
  EXPECT_GE(seen.size(), 2u);
  EXPECT_LE(seen.size(), 4u);
}

// As the stand-in host's iterations do: calls from several threads share the
// pool's threads, and each returns when its own parts are done.
TEST(PartPool, CallsFromSeveralThreadsAtOnceEachTakeTheirOwnParts) {
  constexpr int kCallers = 6;
  constexpr int kCalls = 40;
  PartPool pool(4);
  std::vector<int> good(kCallers, 0);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      for (int call = 0; call < kCalls; ++call) {
        const std::size_t parts = static_cast<std::size_t>(1 + (i * 7 + call * 3) % 50);
        Taken taken(parts);
        pool.Run(parts, [&](std::size_t part) {
          if (part % 5 == 0) std::this_thread::yield();
          taken(part);
        });
        if (taken.EachOnce()) ++good[static_cast<std::size_t>(i)];
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (int i = 0; i < kCallers; ++i) EXPECT_EQ(good[i], kCalls) << "caller " << i;
}

#if defined(__linux__)
std::size_t ProcessThreads() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}
#endif

TEST(PartPool, StartsThreadsOnlyWhenACallNeedsThem) {
#if defined(__linux__)
  // A thread made and ended first, so that a sanitizer's own thread, made
  // with the process's first, is counted before.
  std::thread([] {}).join();
  const std::size_t before = ProcessThreads();
  PartPool pool(4);
  EXPECT_EQ(ProcessThreads(), before) << "made";
  Taken one(1);
  pool.Run(1, one);  // one part: the caller's alone
  EXPECT_EQ(ProcessThreads(), before) << "after one part";
  Taken two(2);
  pool.Run(2, two);
  EXPECT_EQ(ProcessThreads(), before + 1) << "after two parts";
  Taken many(100);
  pool.Run(100, many);
  EXPECT_EQ(ProcessThreads(), before + 3) << "after many parts";
  EXPECT_TRUE(one.EachOnce() && two.EachOnce() && many.EachOnce());
#else
  GTEST_SKIP() << "counts the process's threads in /proc";
#endif
}

TEST(PartPool, DoesWithoutAThreadTheSystemRefuses) {
#if defined(__GLIBC__)
  // Threads made without attributes get a stack larger than any address
  // space, so the system refuses every one.
  pthread_attr_t usual;
  ASSERT_EQ(pthread_getattr_default_np(&usual), 0);
  pthread_attr_t huge;
  ASSERT_EQ(pthread_getattr_default_np(&huge), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 60), 0);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  bool refused = false;
  try {
    std::thread([] {}).join();
  } catch (const std::system_error&) {
    refused = true;
  }
  if (refused) {
    PartPool pool(4);
    for (int call = 0; call < 2; ++call) {
      Taken taken(50);
      std::vector<std::thread::id> threads;
      std::mutex mutex;
      pool.Run(50, [&](std::size_t part) {
        taken(part);
        std::lock_guard lock(mutex);
        if (std::find(threads.begin(), threads.end(), std::this_thread::get_id()) == threads.end())
          threads.push_back(std::this_thread::get_id());
      });
      EXPECT_TRUE(taken.EachOnce()) << "call " << call;
      EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()})
          << "call " << call;
    }
  }
  ASSERT_EQ(pthread_setattr_default_np(&usual), 0);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&usual);
  if (!refused) GTEST_SKIP() << "this system starts threads with any stack size";
#else
  GTEST_SKIP() << "refuses threads through the C library's default attributes";
#endif
}

}  // namespace
}  // namespace duskara::testing
