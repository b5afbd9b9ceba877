// The controls the host keeps for one effect instance: the records it was
// given by the add-control callback, with the input layer at index 0, and
// the array of record pointers handed to every command.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "host/Records.h"

namespace duskara::hostsim {

class ControlStore {
 public:
  ControlStore();
  ControlStore(const ControlStore&) = delete;
  ControlStore& operator=(const ControlStore&) = delete;

  // The array handed to commands: index 0 is the input layer.
  ControlRecord** Array() { return array_.data(); }
  std::int32_t Count() const { return static_cast<std::int32_t>(records_.size()); }
  ControlRecord& Record(std::int32_t index) { return records_.at(static_cast<std::size_t>(index)); }

  // Appends a copy of `record` (the only insertion the host supports).
  void Append(const ControlRecord& record);
  // The input layer's pixels, as the value of control 0.
  void SetLayer(const PixelBuffer& buffer);
  // Fills `record` with the control's value at `time`.
  void ValueAt(std::int32_t index, std::int32_t time, ControlRecord* record) const;

  // Values a user sets, by control index; each replaces the control's keys.
  // Colours are held at float precision: the record's 8-bit colour is the
  // float colour rounded, while the colour-control service gives it exactly.
  void SetPopup(std::int32_t index, std::int32_t choice);
  void SetFixed(std::int32_t index, std::int32_t value);  // 16.16
  void SetColor(std::int32_t index, const PixelF32& color);
  void SetColor8(std::int32_t index, const Pixel8& color);
  // Keyframes: linear between keys for sliders and colours, held for
  // popups; before the first key and after the last the nearest key holds.
  // Times are in the host's time units (HostInput::currentTime).
  void AddPopupKey(std::int32_t index, std::int32_t time, std::int32_t choice);
  void AddFixedKey(std::int32_t index, std::int32_t time, std::int32_t value);
  void AddColorKey(std::int32_t index, std::int32_t time, const PixelF32& color);
  // The exact float colour of a colour control at `time`.
  PixelF32 FloatColorAt(std::int32_t index, std::int32_t time) const;

 private:
  std::deque<ControlRecord> records_;  // stable addresses for the array
  std::vector<ControlRecord*> array_;
};

// The host's control callbacks, as handed to the effect in HostInput.
ErrorCode HostCheckoutControl(EffectRef ref, std::int32_t index, std::int32_t time,
                              std::int32_t timeStep, std::int32_t timeScale, ControlRecord* record);
ErrorCode HostCheckinControl(EffectRef ref, ControlRecord* record);
ErrorCode HostAddControl(EffectRef ref, std::int32_t index, const ControlRecord* record);

}  // namespace duskara::hostsim
