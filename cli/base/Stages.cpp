/*
 * Sums the time per stage in shared atomic counters, which a StageClock adds to when it is
 * destroyed. Clocks still running are therefore missing from the totals that StageSeconds and
 * StagesText give.
 */
#include "cli/base/Stages.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace duskara::cli {
namespace {

std::array<std::atomic<std::int64_t>, kStageCount> totals{};  // nanoseconds

// In the order of the Stage enumerators, whose values index the totals as well.
constexpr const char* kStageNames[kStageCount] = {"read", "render", "write", "fsync"};

}  // namespace

StageClock::~StageClock() {
  const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - start_)
                         .count();
  // Relaxed order is enough: no addition is lost, and no other data depends on a total.
  totals[static_cast<std::size_t>(stage_)].fetch_add(spent, std::memory_order_relaxed);
}

std::array<double, kStageCount> StageSeconds() {
  std::array<double, kStageCount> seconds{};
  for (std::size_t i = 0; i < kStageCount; ++i)
    seconds[i] = static_cast<double>(totals[i].load(std::memory_order_relaxed)) * 1e-9;
  return seconds;
}

std::string StagesText() {
  const auto seconds = StageSeconds();
  std::string text;
  for (std::size_t i = 0; i < kStageCount; ++i) {
    char part[48];
    std::snprintf(part, sizeof part, "%s%s %.3f s", i > 0 ? ", " : "", kStageNames[i], seconds[i]);
    text += part;
  }
  return text;
}

}  // namespace duskara::cli
