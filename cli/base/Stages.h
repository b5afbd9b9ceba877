// Where a run's time goes: the time spent reading, rendering, writing and
// syncing files, each summed over the threads that spend it, so that a
// slower run shows the stage that became slower.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string>

namespace duskara::cli {

enum class Stage : std::size_t { kRead, kRender, kWrite, kSync };
inline constexpr std::size_t kStageCount = 4;

// Adds the time it lives to the stage's total. Any thread.
class StageClock {
 public:
  explicit StageClock(Stage stage) : stage_(stage), start_(std::chrono::steady_clock::now()) {}
  ~StageClock();
  StageClock(const StageClock&) = delete;
  StageClock& operator=(const StageClock&) = delete;

 private:
  Stage stage_;
  std::chrono::steady_clock::time_point start_;
};

// Each stage's total so far, in seconds.
std::array<double, kStageCount> StageSeconds();

// "read 0.81 s, render 0.20 s, write 0.52 s, fsync 0.10 s".
std::string StagesText();

}  // namespace duskara::cli
