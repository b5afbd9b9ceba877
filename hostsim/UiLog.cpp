/*
 * Records UI updates behind one mutex: Show appends to the history and overwrites the flags kept
 * for that index, and readers return copies, so nothing they hold changes under them.
 */
#include "hostsim/UiLog.h"

#include <cstring>

namespace duskara::hostsim {

void UiLog::Show(std::int32_t index, const ControlRecord& copy) {
  std::lock_guard lock(mutex_);
  UiUpdate& update = updates_.emplace_back();
  update.index = index;
  // memcpy takes padding bytes too, which a member-wise copy need not do.
  std::memcpy(&update.copy, &copy, sizeof update.copy);
  shownFlags_[index] = copy.uiFlags;
}

std::vector<UiUpdate> UiLog::Updates() const {
  std::lock_guard lock(mutex_);
  return updates_;
}

void UiLog::Clear() {
  std::lock_guard lock(mutex_);
  updates_.clear();
}

std::optional<std::int32_t> UiLog::ShownFlags(std::int32_t index) const {
  std::lock_guard lock(mutex_);
  const auto found = shownFlags_.find(index);
  if (found == shownFlags_.end()) return std::nullopt;
  return found->second;
}

}  // namespace duskara::hostsim
