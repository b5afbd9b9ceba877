// The controls the host keeps for one effect instance: the records it was
// given by the add-control callback, with the input layer at index 0, the
// array of record pointers handed to every command, each control's value
// over time, the check-outs the effect holds, and how each control is shown.
//
// Layout decisions:
// - Each control (index 1 and up) has a track of keys. A value set directly
//   is a single key; keyframes replace it. Popups hold the latest key at or
//   before the time, sliders and colours are linear between keys (sliders
//   rounded to the nearest 16.16 step); before the first key and after the
//   last the nearest key holds.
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
//   the records, so the records stay exactly as the host passed them and a
//   byte comparison of the array before and after a command proves that the
//   effect wrote nothing.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "host/Records.h"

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

  // Check-outs, known by the address of the record the effect passed.
  struct Checkout {
    std::int32_t index;
    std::int32_t time;
    std::int32_t timeScale;
    bool timed = true;  // false: refused for its time step or scale
  };
  // Opens a check-out; false (and counted as misuse) when that record is
  // already checked out, in which case the newer check-out replaces it.
  bool OpenCheckout(const ControlRecord* record, const Checkout& checkout);
  // Closes the record's check-out and gives what it was; nothing (and
  // counted as misuse) for a record that is not checked out.
  std::optional<Checkout> CloseCheckout(const ControlRecord* record);
  std::optional<Checkout> FindCheckout(const ControlRecord* record) const;
  std::size_t OpenCheckouts() const;
  std::size_t CheckoutCount() const;
  // True when every check-out was checked in exactly once and nothing else
  // was checked in.
  bool CheckoutsBalanced() const;

  // How the host shows each control, as the control-UI service was told.
  struct UiUpdate {
    std::int32_t index;
    ControlRecord copy;  // byte for byte as the effect sent it
  };
  void ShowUi(std::int32_t index, const ControlRecord& copy);
  // Every update shown, in order.
  std::vector<UiUpdate> UiUpdates() const;
  void ClearUiUpdates();
  // The UI flags of the latest update of the control, if any.
  std::optional<std::int32_t> ShownUiFlags(std::int32_t index) const;
  // Shown greyed out: by the latest update, else by the record's UI flags.
  bool ShownGreyedOut(std::int32_t index) const;

 private:
  struct Key {
    std::int32_t time;
    std::int32_t number;  // popup choice or 16.16 slider value
    PixelF32 color;
  };
  struct Track {
    bool animated = false;  // keyframes, not one value set directly
    std::vector<Key> keys;  // sorted by time
  };
  Track& TrackOf(std::int32_t index, std::int32_t kind);
  void SetDirect(std::int32_t index, std::int32_t kind, const Key& key);
  void AddKey(std::int32_t index, std::int32_t kind, const Key& key);
  // The value at `time` / `timeScale` seconds; needs the lock.
  Key KeyAt(std::int32_t index, std::int32_t time, std::int32_t timeScale) const;
  void ApplyValue(std::int32_t index, const Key& key, ControlRecord& record) const;

  mutable std::mutex mutex_;           // tracks, check-outs and UI state
  std::deque<ControlRecord> records_;  // stable addresses for the array
  std::vector<ControlRecord*> array_ =
      std::vector<ControlRecord*>(static_cast<std::size_t>(kControlArrayEntries), nullptr);
  std::vector<Track> tracks_;  // parallel to records_; the layer's is empty
  std::int32_t syncTime_ = 0;
  std::int32_t timeScale_ = 1;  // until the host sets its own
  std::map<const ControlRecord*, Checkout> open_;
  std::size_t checkouts_ = 0;
  std::size_t misuses_ = 0;
  std::vector<UiUpdate> uiUpdates_;
  std::map<std::int32_t, std::int32_t> shownUiFlags_;
};

// The host's control callbacks, as handed to the effect in HostInput.
ErrorCode HostCheckoutControl(EffectRef ref, std::int32_t index, std::int32_t time,
                              std::int32_t timeStep, std::int32_t timeScale, ControlRecord* record);
ErrorCode HostCheckinControl(EffectRef ref, ControlRecord* record);
ErrorCode HostAddControl(EffectRef ref, std::int32_t index, const ControlRecord* record);

}  // namespace duskara::hostsim
