// The controls the host keeps for one effect instance: the records it was
// given by the add-control callback, with the input layer at index 0, the
// array of record pointers handed to every command, and each control's
// value over time (KeyTrack.h). Beside them, the check-outs the effect holds
// (CheckoutLedger.h) and how each control is shown (UiLog.h).
//
// Layout decisions:
// - Each control (index 1 and up) has a track of keys (KeyTrack.h): popups
//   hold the latest key, sliders and colours are linear between keys.
// - Colours are held as floats. A record's 8-bit colour is the float colour
//   times 255, rounded to nearest and clamped to 0..255 (NaN 0), alpha too;
//   the colour-control service gives the float colour exactly.
// - Times: a time t with a time scale s is the moment t / s seconds; the
//   time step is the frame's duration in the same units. Key times are in
//   the host's own units, 1 / (the host's time scale) seconds, the scale of
//   HostInput::timeScale that Host::SetTime sets. A check-out evaluates the
//   control at the moment its own time and scale describe, converted
//   exactly to the host's units, so an effect that passes the step for the
//   scale reads another moment. Its step does not move the moment (a frame
//   is read at its start) but, like the scale, must be positive: a
//   check-out with either 0 or less is refused as misuse.
// - The records in the array hold the values at the store's current time
//   (SyncTo; Host::SetTime keeps it in step). A check-out gives the value at
//   the time asked, in a copy of the record.
// - The UI flags the control-UI service is asked to show are kept apart from
//   the records (UiLog.h), so the records stay exactly as the host passed
//   them.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "host/Records.h"
#include "hostsim/CheckoutLedger.h"
#include "hostsim/KeyTrack.h"
#include "hostsim/UiLog.h"

namespace duskara::hostsim {

// Entries of the control array from the start: the input layer and room
// for seven controls, null past the records the host holds, so that a
// command sent before DefineControls meets a null entry where a control
// will be, not the end of the array.
inline constexpr std::int32_t kControlArrayEntries = 8;

class ControlStore {
 public:
  ControlStore();
  ControlStore(const ControlStore&) = delete;
  ControlStore& operator=(const ControlStore&) = delete;

  // The array handed to commands: index 0 is the input layer; entries past
  // Count() are null.
  ControlRecord** Array() { return array_.data(); }
  std::int32_t ArrayEntries() const { return static_cast<std::int32_t>(array_.size()); }
  std::int32_t Count() const { return static_cast<std::int32_t>(records_.size()); }
  ControlRecord& Record(std::int32_t index) { return records_.at(static_cast<std::size_t>(index)); }
  const ControlRecord& Record(std::int32_t index) const {
    return records_.at(static_cast<std::size_t>(index));
  }

  // Appends a byte-for-byte copy of `record` (the only insertion the host
  // supports); its value becomes the control's track.
  void Append(const ControlRecord& record);
  // The input layer's pixels, as the value of control 0.
  void SetLayer(const PixelBuffer& buffer);
  // Fills `record` with a copy of the control's record holding its value at
  // `time` in units of 1 / `timeScale` seconds. A scale of 0 or less, here
  // and below, throws std::invalid_argument.
  void ValueAt(std::int32_t index, std::int32_t time, std::int32_t timeScale,
               ControlRecord* record) const;
  // Brings the values in the array's records to `time`, and makes 1 /
  // `timeScale` seconds the host's unit of key times.
  void SyncTo(std::int32_t time, std::int32_t timeScale);
  std::int32_t timeScale() const;

  // Values a user sets, by control index; each replaces the control's keys.
  // Colours are held at float precision: the record's 8-bit colour is the
  // float colour rounded, while the colour-control service gives it exactly.
  // A wrong index or kind throws std::invalid_argument.
  void SetPopup(std::int32_t index, std::int32_t choice);
  void SetFixed(std::int32_t index, std::int32_t value);  // 16.16
  void SetColor(std::int32_t index, const PixelF32& color);
  void SetColor8(std::int32_t index, const Pixel8& color);  // held as c / 255
  // Keyframes: linear between keys for sliders and colours, held for
  // popups; before the first key and after the last the nearest key holds.
  // Times are in the host's time units (HostInput::currentTime). A key at
  // the time of an existing key replaces it.
  void AddPopupKey(std::int32_t index, std::int32_t time, std::int32_t choice);
  void AddFixedKey(std::int32_t index, std::int32_t time, std::int32_t value);
  void AddColorKey(std::int32_t index, std::int32_t time, const PixelF32& color);
  // The exact float colour of a colour control at `time`, in the host's
  // units or in units of 1 / `timeScale` seconds.
  PixelF32 FloatColorAt(std::int32_t index, std::int32_t time) const;
  PixelF32 FloatColorAt(std::int32_t index, std::int32_t time, std::int32_t timeScale) const;

  // The check-outs the effect holds, and how each control is shown.
  CheckoutLedger& checkouts() { return checkouts_; }
  const CheckoutLedger& checkouts() const { return checkouts_; }
  UiLog& ui() { return ui_; }
  const UiLog& ui() const { return ui_; }
  // Shown greyed out: by the latest update, else by the record's UI flags.
  bool ShownGreyedOut(std::int32_t index) const;

 private:
  KeyTrack& TrackOf(std::int32_t index, std::int32_t kind);
  void SetDirect(std::int32_t index, std::int32_t kind, const Key& key);
  void AddKey(std::int32_t index, std::int32_t kind, const Key& key);
  void ApplyValue(std::int32_t index, const Key& key, ControlRecord& record) const;

  mutable std::mutex mutex_;           // the tracks and the times
  std::deque<ControlRecord> records_;  // stable addresses for the array
  std::vector<ControlRecord*> array_ =
      std::vector<ControlRecord*>(static_cast<std::size_t>(kControlArrayEntries), nullptr);
  std::vector<KeyTrack> tracks_;  // parallel to records_; the layer's is empty
  std::int32_t syncTime_ = 0;
  std::int32_t timeScale_ = 1;  // until the host sets its own
  CheckoutLedger checkouts_;
  UiLog ui_;
};

}  // namespace duskara::hostsim
