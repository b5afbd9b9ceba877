/*
 * Holds the settings and the iteration log of a host's pixel services. One mutex guards them, and
 * readers get copies, so a list already handed out does not change when another iteration is
 * recorded.
 */
#include "hostsim/PixelRecords.h"

#include <utility>

#include "parts/PartPool.h"

namespace duskara::hostsim {

PixelRecords::PixelRecords(unsigned threads) : threads_(threads) {}
// Defined here because deleting the pool needs the complete PartPool, which the header only
// declares.
PixelRecords::~PixelRecords() = default;

void PixelRecords::AnswerFormat(std::optional<PixelFormat> format) {
  std::lock_guard lock(mutex_);
  answeredFormat_ = format;
}

std::optional<PixelFormat> PixelRecords::answeredFormat() const {
  std::lock_guard lock(mutex_);
  return answeredFormat_;
}

void PixelRecords::CaptureJobBytes(std::size_t bytes8, std::size_t bytes16, std::size_t bytesF32) {
  std::lock_guard lock(mutex_);
  captureJobBytes_[0] = bytes8;
  captureJobBytes_[1] = bytes16;
  captureJobBytes_[2] = bytesF32;
}

std::size_t PixelRecords::captureJobBytes(int depth) const {
  std::lock_guard lock(mutex_);
  return captureJobBytes_[depth == 8 ? 0 : depth == 16 ? 1 : 2];
}

std::vector<IterationRecord> PixelRecords::Iterations() const {
  std::lock_guard lock(mutex_);
  return iterations_;
}

void PixelRecords::ClearRecords() {
  std::lock_guard lock(mutex_);
  iterations_.clear();
}

void PixelRecords::Record(IterationRecord record) {
  std::lock_guard lock(mutex_);
  iterations_.push_back(std::move(record));
}

parts::PartPool& PixelRecords::Pool() {
  std::lock_guard lock(mutex_);
  // Made under the lock, so two first callers cannot make two pools; it is not replaced later, so
  // the reference stays good.
  if (!pool_) pool_ = std::make_unique<parts::PartPool>(threads_);
  return *pool_;
}

}  // namespace duskara::hostsim
