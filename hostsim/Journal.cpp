/*
 * Keeps a log of host calls behind one mutex, so that recording and reading may happen on
 * different threads. Readers scan the entries in recorded order and hand back copies or counts,
 * which later recording can't disturb. The mutex isn't recursive, so a method here must not call
 * another while it holds the lock.
 */
#include "hostsim/Journal.h"

#include <algorithm>
#include <map>
#include <utility>

namespace duskara::hostsim {

void Journal::Record(JournalEntry entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<JournalEntry> Journal::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<JournalEntry> Journal::Of(std::string_view call) const {
  std::lock_guard lock(mutex_);
  std::vector<JournalEntry> found;
  for (const auto& entry : entries_)
    if (entry.call == call) found.push_back(entry);
  return found;
}

std::size_t Journal::Count(std::string_view call) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(
      entries_.begin(), entries_.end(), [&](const JournalEntry& e) { return e.call == call; }));
}

std::size_t Journal::Count(std::string_view call, std::string_view name) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(),
                    [&](const JournalEntry& e) { return e.call == call && e.name == name; }));
}

bool Journal::Empty() const {
  std::lock_guard lock(mutex_);
  return entries_.empty();
}

void Journal::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

// Replays the log as a running count per name and version: a granted acquire adds one, a release
// takes one off, a refused acquire counts for nothing.
bool Journal::ServicesBalanced() const {
  std::lock_guard lock(mutex_);
  std::map<std::pair<std::string, std::int32_t>, int> held;
  for (const auto& entry : entries_) {
    const auto key = std::make_pair(entry.name, entry.version);
    if (entry.call == calls::kAcquire && entry.granted) {
      ++held[key];
    } else if (entry.call == calls::kRelease) {
      // A release before its acquire gives -1 and fails here, though the sum might still end at 0.
      if (--held[key] < 0) return false;
    }
  }
  return std::all_of(held.begin(), held.end(), [](const auto& kv) { return kv.second == 0; });
}

}  // namespace duskara::hostsim
