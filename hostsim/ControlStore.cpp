#include "hostsim/ControlStore.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace duskara::hostsim {
namespace {

std::uint8_t Round8(float channel) {
  const double x = static_cast<double>(channel) * 255.0;
  if (!(x > 0.0)) return 0;  // NaN too
  if (x >= 255.0) return 255;
  return static_cast<std::uint8_t>(std::lround(x));
}

Pixel8 Rounded(const PixelF32& color) {
  return Pixel8{Round8(color.alpha), Round8(color.red), Round8(color.green), Round8(color.blue)};
}

PixelF32 FloatOf(const Pixel8& color) {
  return PixelF32{color.alpha / 255.0f, color.red / 255.0f, color.green / 255.0f,
                  color.blue / 255.0f};
}

// A time scale of 0 or less describes no moment; asking with one is a test's
// mistake (the check-out callback refuses such a call before it asks).
void CheckScale(std::int32_t timeScale) {
  if (timeScale <= 0)
    throw std::invalid_argument("time scale " + std::to_string(timeScale) + " is not positive");
}

}  // namespace

ControlStore::ControlStore() {
  ControlRecord layer;
  std::memset(&layer, 0, sizeof layer);
  layer.kind = kControlKindLayer;
  Append(layer);
}

void ControlStore::Append(const ControlRecord& record) {
  ControlRecord& stored = records_.emplace_back();
  // Byte for byte, padding included, so tests can compare whole records.
  std::memcpy(&stored, &record, sizeof stored);
  // Into the first null entry; the array grows only past its first entries.
  const std::size_t position = records_.size() - 1;
  if (position < array_.size())
    array_[position] = &stored;
  else
    array_.push_back(&stored);
  KeyTrack track;
  switch (record.kind) {
    case kControlKindPopup:
      track = KeyTrack(true, Key{0, record.value.popup.value, {}});
      break;
    case kControlKindFixedSlider:
      track = KeyTrack(false, Key{0, record.value.fixedSlider.value, {}});
      break;
    case kControlKindColor:
      track = KeyTrack(false, Key{0, 0, FloatOf(record.value.color.value)});
      break;
    default:
      break;  // the layer: its value is its buffer
  }
  std::lock_guard lock(mutex_);
  tracks_.push_back(std::move(track));
}

void ControlStore::SetLayer(const PixelBuffer& buffer) { records_.front().value.layer = buffer; }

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
  std::memcpy(record, &stored, sizeof *record);
  const KeyTrack& track = tracks_.at(static_cast<std::size_t>(index));
  if (track.empty()) return;
  ApplyValue(index, track.At(time, timeScale, timeScale_), *record);
}

void ControlStore::SyncTo(std::int32_t time, std::int32_t timeScale) {
  CheckScale(timeScale);
  std::lock_guard lock(mutex_);
  syncTime_ = time;
  timeScale_ = timeScale;
  for (std::int32_t index = 1; index < Count(); ++index) {
    const KeyTrack& track = tracks_[static_cast<std::size_t>(index)];
    if (!track.animated()) continue;
    ApplyValue(index, track.At(time, timeScale_, timeScale_),
               records_[static_cast<std::size_t>(index)]);
  }
}

std::int32_t ControlStore::timeScale() const {
  std::lock_guard lock(mutex_);
  return timeScale_;
}

KeyTrack& ControlStore::TrackOf(std::int32_t index, std::int32_t kind) {
  if (index < 1 || index >= Count())
    throw std::invalid_argument("no control at index " + std::to_string(index));
  if (records_[static_cast<std::size_t>(index)].kind != kind)
    throw std::invalid_argument("control " + std::to_string(index) + " is of another kind");
  return tracks_[static_cast<std::size_t>(index)];
}

void ControlStore::SetDirect(std::int32_t index, std::int32_t kind, const Key& key) {
  std::lock_guard lock(mutex_);
  TrackOf(index, kind).Set(key);
  ApplyValue(index, key, records_[static_cast<std::size_t>(index)]);
}

void ControlStore::AddKey(std::int32_t index, std::int32_t kind, const Key& key) {
  std::lock_guard lock(mutex_);
  KeyTrack& track = TrackOf(index, kind);
  track.AddKey(key);
  ApplyValue(index, track.At(syncTime_, timeScale_, timeScale_),
             records_[static_cast<std::size_t>(index)]);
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
  return FloatColorAt(index, time, timeScale());
}

PixelF32 ControlStore::FloatColorAt(std::int32_t index, std::int32_t time,
                                    std::int32_t timeScale) const {
  CheckScale(timeScale);
  std::lock_guard lock(mutex_);
  if (index < 1 || index >= Count() ||
      records_[static_cast<std::size_t>(index)].kind != kControlKindColor)
    throw std::invalid_argument("no colour control at index " + std::to_string(index));
  return tracks_[static_cast<std::size_t>(index)].At(time, timeScale, timeScale_).color;
}

bool ControlStore::ShownGreyedOut(std::int32_t index) const {
  const std::optional<std::int32_t> shown = ui_.ShownFlags(index);
  const std::int32_t flags = shown ? *shown : Record(index).uiFlags;
  return (flags & kControlUiDisabled) != 0;
}

}  // namespace duskara::hostsim
