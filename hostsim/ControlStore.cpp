/*
 * Keeps a record, an array entry and a track of keys for each control, and works out a track's
 * value at a given moment. Setting a value, adding a key or moving the store's time writes the
 * resulting value into the stored record, while a check-out gets a copy holding the value at its
 * own time. The mutex is not recursive: KeyAt, ApplyValue and TrackOf expect the caller to hold it
 * and must not lock it themselves. The callbacks at the end find the host, then refuse, answer an
 * injected fault or do the work, and journal the result.
 */
#include "hostsim/ControlStore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>

#include "hostsim/Host.h"

namespace duskara::hostsim {
namespace {

std::uint8_t Round8(float channel) {
  const double x = static_cast<double>(channel) * 255.0;
  // A comparison with NaN is false, so the negated test catches it; `x <= 0.0` would let it
  // through to lround, which has no defined result for it.
  if (!(x > 0.0)) return 0;  // NaN too
  if (x >= 255.0) return 255;
  // Halves round away from zero: a channel of 0.5 gives 127.5 and so 128.
  return static_cast<std::uint8_t>(std::lround(x));
}

Pixel8 Rounded(const PixelF32& color) {
  return Pixel8{Round8(color.alpha), Round8(color.red), Round8(color.green), Round8(color.blue)};
}

PixelF32 FloatOf(const Pixel8& color) {
  return PixelF32{color.alpha / 255.0f, color.red / 255.0f, color.green / 255.0f,
                  color.blue / 255.0f};
}

float Lerp(float from, float to, float fraction) { return from + (to - from) * fraction; }

// A time scale of 0 or less describes no moment; asking with one is a test's
// mistake (the check-out callback refuses such a call before it asks).
void CheckScale(std::int32_t timeScale) {
  if (timeScale <= 0)
    throw std::invalid_argument("time scale " + std::to_string(timeScale) + " is not positive");
}

// A name field that may lack its terminator, read no further than its size.
std::string NameOf(const ControlRecord& record) {
  const void* end = std::memchr(record.name, '\0', kControlNameSize);
  const std::size_t length =
      end ? static_cast<std::size_t>(static_cast<const char*>(end) - record.name)
          : static_cast<std::size_t>(kControlNameSize);
  return std::string(record.name, length);
}

}  // namespace

// The layer goes through Append like a control, which gives it index 0 in the records, the array
// and the tracks. The memset clears the padding as well, so byte comparisons see no stray values.
ControlStore::ControlStore() {
  ControlRecord layer;
  std::memset(&layer, 0, sizeof layer);
  layer.kind = kControlKindLayer;
  Append(layer);
}

void ControlStore::Append(const ControlRecord& record) {
  // Adding at the end of a deque leaves references to its elements valid, which the pointers in
  // array_ depend on; a vector could move the records.
  ControlRecord& stored = records_.emplace_back();
  // Byte for byte, padding included, so tests can compare whole records.
  std::memcpy(&stored, &record, sizeof stored);
  // Into the first null entry; the array grows only past its first entries.
  const std::size_t position = records_.size() - 1;
  // With 8 entries to start with, the layer and seven controls fill positions 0 to 7, and the next
  // record, at position 8, makes the array grow. Growing can move it, so a pointer taken from
  // Array() earlier must not be used after that.
  if (position < array_.size())
    array_[position] = &stored;
  else
    array_.push_back(&stored);
  // A control starts with one key and `animated` false, so its default value holds at any time
  // until it is set or keyed.
  Track track;
  switch (record.kind) {
    case kControlKindPopup:
      track.keys.push_back(Key{0, record.value.popup.value, {}});
      break;
    case kControlKindFixedSlider:
      track.keys.push_back(Key{0, record.value.fixedSlider.value, {}});
      break;
    case kControlKindColor:
      track.keys.push_back(Key{0, 0, FloatOf(record.value.color.value)});
      break;
    default:
      break;  // the layer: its value is its buffer
  }
  std::lock_guard lock(mutex_);
  // Pushed even when empty, because tracks_ and records_ share their indices.
  tracks_.push_back(std::move(track));
}

void ControlStore::SetLayer(const PixelBuffer& buffer) { records_.front().value.layer = buffer; }

// Gives the key that holds at the moment, or a new one interpolated between two. The track must
// have at least one key, since front() and back() are read unchecked; callers keep the layer's
// empty track away.
ControlStore::Key ControlStore::KeyAt(std::int32_t index, std::int32_t time,
                                      std::int32_t timeScale) const {
  const Track& track = tracks_.at(static_cast<std::size_t>(index));
  const std::vector<Key>& keys = track.keys;
  // The moment lies at time * hostScale / timeScale of the host's units.
  // Compared and measured as time * up against key times * down, in 64
  // bits: each product stays below 2^62, and a distance between two keys,
  // times `down`, below 2^63.
  const std::int64_t common = std::gcd(timeScale_, timeScale);
  const std::int64_t up = timeScale_ / common;
  const std::int64_t down = timeScale / common;
  const std::int64_t moment = time * up;
  const auto at = [down](const Key& key) { return key.time * down; };
  // A track with a single key returns from one of these two tests, so the code below has two keys
  // or more and a moment strictly between the first and the last.
  if (moment <= at(keys.front())) return keys.front();
  if (moment >= at(keys.back())) return keys.back();
  // Finds the first key later than the moment. The tests above ensure it is neither the first key
  // nor the end, so the key before it exists too. A moment exactly on a middle key makes that key
  // `from`, with a fraction of 0.
  const auto after = std::upper_bound(keys.begin(), keys.end(), moment,
                                      [&](std::int64_t m, const Key& key) { return m < at(key); });
  const Key& from = *(after - 1);
  const Key& to = *after;
  // A choice cannot be blended: with choice 1 at time 0 and 3 at time 10, time 9 still gives 1.
  if (records_.at(static_cast<std::size_t>(index)).kind == kControlKindPopup) return from;
  // AddKey allows no two keys at one time, so the divisor is above zero.
  const double fraction =
      static_cast<double>(moment - at(from)) / static_cast<double>(at(to) - at(from));
  Key key{time, 0, {}};
  // The difference is taken in double because two distant 32-bit values could overflow an integer
  // subtraction. Halfway between 0 and 3 gives 1.5, rounded to 2.
  key.number = static_cast<std::int32_t>(
      std::lround(from.number + (static_cast<double>(to.number) - from.number) * fraction));
  const float f = static_cast<float>(fraction);
  key.color =
      PixelF32{Lerp(from.color.alpha, to.color.alpha, f), Lerp(from.color.red, to.color.red, f),
               Lerp(from.color.green, to.color.green, f), Lerp(from.color.blue, to.color.blue, f)};
  return key;
}

// The kind comes from the stored record at `index`, not from `record`, and only the value is
// written. Colours are rounded on the way out, so the track keeps its float precision.
void ControlStore::ApplyValue(std::int32_t index, const Key& key, ControlRecord& record) const {
  switch (records_.at(static_cast<std::size_t>(index)).kind) {
    case kControlKindPopup:
      record.value.popup.value = key.number;
      break;
    case kControlKindFixedSlider:
      record.value.fixedSlider.value = key.number;
      break;
    case kControlKindColor:
      record.value.color.value = Rounded(key.color);
      break;
    default:
      break;
  }
}

void ControlStore::ValueAt(std::int32_t index, std::int32_t time, std::int32_t timeScale,
                           ControlRecord* record) const {
  CheckScale(timeScale);
  std::lock_guard lock(mutex_);
  const ControlRecord& stored = records_.at(static_cast<std::size_t>(index));
  // Copies the name, flags and the rest along with the value at the store's current time, which is
  // then replaced by the value at the time asked.
  std::memcpy(record, &stored, sizeof *record);
  // The layer has no keys; its pixel buffer came with the copy.
  if (tracks_.at(static_cast<std::size_t>(index)).keys.empty()) return;
  ApplyValue(index, KeyAt(index, time, timeScale), *record);
}

// Key times keep their numbers when the scale changes: a key at 30 lies at one second under scale
// 30 and at half a second under 60.
void ControlStore::SyncTo(std::int32_t time, std::int32_t timeScale) {
  CheckScale(timeScale);
  std::lock_guard lock(mutex_);
  syncTime_ = time;
  timeScale_ = timeScale;
  for (std::int32_t index = 1; index < Count(); ++index) {
    // A value set directly is the same at any time and is already in the record.
    if (!tracks_[static_cast<std::size_t>(index)].animated) continue;
    ApplyValue(index, KeyAt(index, time, timeScale_), records_[static_cast<std::size_t>(index)]);
  }
}

std::int32_t ControlStore::timeScale() const {
  std::lock_guard lock(mutex_);
  return timeScale_;
}

// Needs the lock. Index 0 is refused, so no value or key can reach the layer. The reference must
// not be kept across an Append, which may move the tracks.
ControlStore::Track& ControlStore::TrackOf(std::int32_t index, std::int32_t kind) {
  if (index < 1 || index >= Count())
    throw std::invalid_argument("no control at index " + std::to_string(index));
  if (records_[static_cast<std::size_t>(index)].kind != kind)
    throw std::invalid_argument("control " + std::to_string(index) + " is of another kind");
  return tracks_[static_cast<std::size_t>(index)];
}

void ControlStore::SetDirect(std::int32_t index, std::int32_t kind, const Key& key) {
  std::lock_guard lock(mutex_);
  Track& track = TrackOf(index, kind);
  // Turning this off makes SyncTo pass over the control and lets the next keyframe discard this
  // value.
  track.animated = false;
  track.keys.assign(1, Key{0, key.number, key.color});
  ApplyValue(index, key, records_[static_cast<std::size_t>(index)]);
}

void ControlStore::AddKey(std::int32_t index, std::int32_t kind, const Key& key) {
  std::lock_guard lock(mutex_);
  Track& track = TrackOf(index, kind);
  // A slider set to 5 and then given a key of 9 at time 10 reads 9 at any time, not 5 before it.
  if (!track.animated) track.keys.clear();  // the first key replaces the set value
  track.animated = true;
  // Finds the first key not earlier than the new one, which keeps the track sorted with distinct
  // times, as KeyAt's search and division need.
  const auto at = std::lower_bound(track.keys.begin(), track.keys.end(), key.time,
                                   [](const Key& k, std::int32_t t) { return k.time < t; });
  if (at != track.keys.end() && at->time == key.time)
    *at = key;
  else
    track.keys.insert(at, key);
  // The record takes the value at the store's current time, which need not be the new key's value.
  ApplyValue(index, KeyAt(index, syncTime_, timeScale_), records_[static_cast<std::size_t>(index)]);
}

void ControlStore::SetPopup(std::int32_t index, std::int32_t choice) {
  SetDirect(index, kControlKindPopup, Key{0, choice, {}});
}
void ControlStore::SetFixed(std::int32_t index, std::int32_t value) {
  SetDirect(index, kControlKindFixedSlider, Key{0, value, {}});
}
void ControlStore::SetColor(std::int32_t index, const PixelF32& color) {
  SetDirect(index, kControlKindColor, Key{0, 0, color});
}
void ControlStore::SetColor8(std::int32_t index, const Pixel8& color) {
  SetDirect(index, kControlKindColor, Key{0, 0, FloatOf(color)});
}
void ControlStore::AddPopupKey(std::int32_t index, std::int32_t time, std::int32_t choice) {
  AddKey(index, kControlKindPopup, Key{time, choice, {}});
}
void ControlStore::AddFixedKey(std::int32_t index, std::int32_t time, std::int32_t value) {
  AddKey(index, kControlKindFixedSlider, Key{time, value, {}});
}
void ControlStore::AddColorKey(std::int32_t index, std::int32_t time, const PixelF32& color) {
  AddKey(index, kControlKindColor, Key{time, 0, color});
}

PixelF32 ControlStore::FloatColorAt(std::int32_t index, std::int32_t time) const {
  // timeScale() takes and releases the lock before the other overload takes it again, so this must
  // not be called with the lock held.
  return FloatColorAt(index, time, timeScale());
}

PixelF32 ControlStore::FloatColorAt(std::int32_t index, std::int32_t time,
                                    std::int32_t timeScale) const {
  CheckScale(timeScale);
  std::lock_guard lock(mutex_);
  if (index < 1 || index >= Count() ||
      records_[static_cast<std::size_t>(index)].kind != kControlKindColor)
    throw std::invalid_argument("no colour control at index " + std::to_string(index));
  // The kind test above ensures a track with a key. The colour skips ApplyValue and so is not
  // rounded.
  return KeyAt(index, time, timeScale).color;
}

bool ControlStore::OpenCheckout(const ControlRecord* record, const Checkout& checkout) {
  std::lock_guard lock(mutex_);
  // Counts repeats too: one record opened twice gives a count of 2 with one check-out open and one
  // misuse.
  ++checkouts_;
  const bool fresh = open_.find(record) == open_.end();
  if (!fresh) ++misuses_;
  open_[record] = checkout;
  return fresh;
}

std::optional<ControlStore::Checkout> ControlStore::CloseCheckout(const ControlRecord* record) {
  std::lock_guard lock(mutex_);
  const auto found = open_.find(record);
  if (found == open_.end()) {
    ++misuses_;
    return std::nullopt;
  }
  // Copied before the erase, which leaves `found` invalid.
  const Checkout checkout = found->second;
  open_.erase(found);
  return checkout;
}

std::optional<ControlStore::Checkout> ControlStore::FindCheckout(
    const ControlRecord* record) const {
  std::lock_guard lock(mutex_);
  const auto found = open_.find(record);
  if (found == open_.end()) return std::nullopt;
  return found->second;
}

std::size_t ControlStore::OpenCheckouts() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

std::size_t ControlStore::CheckoutCount() const {
  std::lock_guard lock(mutex_);
  return checkouts_;
}

bool ControlStore::CheckoutsBalanced() const {
  std::lock_guard lock(mutex_);
  // misuses_ is never reset, so a single stray check-in or repeated check-out keeps this false for
  // the life of the store.
  return open_.empty() && misuses_ == 0;
}

void ControlStore::ShowUi(std::int32_t index, const ControlRecord& copy) {
  std::lock_guard lock(mutex_);
  UiUpdate& update = uiUpdates_.emplace_back();
  update.index = index;
  std::memcpy(&update.copy, &copy, sizeof update.copy);
  // The latest flags are kept apart from the list of updates, so clearing that list does not
  // change how a control is shown.
  shownUiFlags_[index] = copy.uiFlags;
}

std::vector<ControlStore::UiUpdate> ControlStore::UiUpdates() const {
  std::lock_guard lock(mutex_);
  return uiUpdates_;
}

void ControlStore::ClearUiUpdates() {
  std::lock_guard lock(mutex_);
  uiUpdates_.clear();
}

std::optional<std::int32_t> ControlStore::ShownUiFlags(std::int32_t index) const {
  std::lock_guard lock(mutex_);
  const auto found = shownUiFlags_.find(index);
  if (found == shownUiFlags_.end()) return std::nullopt;
  return found->second;
}

bool ControlStore::ShownGreyedOut(std::int32_t index) const {
  const std::optional<std::int32_t> shown = ShownUiFlags(index);
  // An update with no flags set overrides a record that is marked disabled. Without an update, an
  // index past the last control throws from Record.
  const std::int32_t flags = shown ? *shown : Record(index).uiFlags;
  return (flags & kControlUiDisabled) != 0;
}

// ---- The callbacks ---------------------------------------------------------

ErrorCode HostCheckoutControl(EffectRef ref, std::int32_t index, std::int32_t time,
                              std::int32_t timeStep, std::int32_t timeScale,
                              ControlRecord* record) {
  Host* host = Host::FromRef(ref);
  if (host == nullptr) {
    if (Host* current = Host::Current())
      current->RecordMisuse("checkout: unknown effect reference");
    return kHostErrorBadArgument;
  }
  JournalEntry entry{std::string(calls::kCheckout), "", 0, index, time, kErrorSuccess};
  ControlStore& store = host->controls();
  // Index 0 is accepted, so the effect can check out the input layer.
  if (record == nullptr || index < 0 || index >= store.Count()) {
    entry.result = kHostErrorBadArgument;
    host->journal().Record(std::move(entry));
    return kHostErrorBadArgument;
  }
  entry.name = NameOf(store.Record(index));
  ControlStore::Checkout checkout{index, time, timeScale};
  // A failed check-out is still to be checked in: the effect always does.
  if (timeStep <= 0 || timeScale <= 0) {
    // No moment, or a frame of no duration: no host describes a time so.
    checkout.timed = false;
    store.OpenCheckout(record, checkout);
    entry.result = kHostErrorBadArgument;
    host->journal().Record(std::move(entry));
    host->RecordMisuse("checkout: time step " + std::to_string(timeStep) + " and time scale " +
                           std::to_string(timeScale) + " are not both positive",
                       index);
    return kHostErrorBadArgument;
  }
  // Reached only with a valid index and positive step and scale, so an injected fault never hides
  // a refusal.
  if (auto code = host->InjectFault(calls::kCheckout, entry)) {
    store.OpenCheckout(record, checkout);
    entry.result = *code;
    host->journal().Record(std::move(entry));
    return *code;
  }
  // The index and scale have passed their checks, so ValueAt below does not throw for either once
  // the check-out is open.
  const bool fresh = store.OpenCheckout(record, checkout);
  store.ValueAt(index, time, timeScale, record);
  host->journal().Record(std::move(entry));
  if (!fresh) host->RecordMisuse("checkout: record already checked out", index);
  return kErrorSuccess;
}

ErrorCode HostCheckinControl(EffectRef ref, ControlRecord* record) {
  Host* host = Host::FromRef(ref);
  if (host == nullptr) {
    if (Host* current = Host::Current()) current->RecordMisuse("checkin: unknown effect reference");
    return kHostErrorBadArgument;
  }
  JournalEntry entry{std::string(calls::kCheckin), "", 0, -1, 0, kErrorSuccess};
  // Closed before the fault is asked for, so a faulted check-in still ends the check-out.
  const std::optional<ControlStore::Checkout> checkout =
      record ? host->controls().CloseCheckout(record) : std::nullopt;
  if (!checkout) {
    entry.result = kHostErrorBadArgument;
    host->journal().Record(std::move(entry));
    host->RecordMisuse("checkin: record not checked out");
    return kHostErrorBadArgument;
  }
  // The effect passes no index or time here; both come from the check-out just closed.
  entry.index = checkout->index;
  entry.time = checkout->time;
  entry.name = NameOf(host->controls().Record(checkout->index));
  if (auto code = host->InjectFault(calls::kCheckin, entry)) {
    entry.result = *code;
    host->journal().Record(std::move(entry));
    return *code;
  }
  host->journal().Record(std::move(entry));
  return kErrorSuccess;
}

ErrorCode HostAddControl(EffectRef ref, std::int32_t index, const ControlRecord* record) {
  Host* host = Host::FromRef(ref);
  if (host == nullptr) {
    if (Host* current = Host::Current())
      current->RecordMisuse("add-control: unknown effect reference");
    return kHostErrorBadArgument;
  }
  JournalEntry entry{
      std::string(calls::kAddControl), record ? NameOf(*record) : "", 0, index, 0, kErrorSuccess};
  // Asked before the record is checked, so a faulted call appends nothing, whatever its arguments.
  if (auto code = host->InjectFault(calls::kAddControl, entry)) {
    entry.result = *code;
    host->journal().Record(std::move(entry));
    return *code;
  }
  const char* problem = nullptr;
  if (record == nullptr)
    problem = "add-control: no record";
  else if (index != -1)
    problem = "add-control: insertion index other than -1";
  else if (record->name[kControlNameSize - 1] != '\0')
    problem = "add-control: name not terminated within 32 bytes";
  else if (record->kind != kControlKindFixedSlider && record->kind != kControlKindColor &&
           record->kind != kControlKindPopup)
    problem = "add-control: unknown control kind";
  if (problem != nullptr) {
    entry.result = kHostErrorBadArgument;
    host->journal().Record(std::move(entry));
    host->RecordMisuse(problem, index);
    return kHostErrorBadArgument;
  }
  // Copied during the call: the effect may fill the record again for the
  // next control. A popup's choice text stays where it is, in the library.
  host->controls().Append(*record);
  host->journal().Record(std::move(entry));
  return kErrorSuccess;
}

}  // namespace duskara::hostsim
