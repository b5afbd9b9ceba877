// One control's value over time, as a track of keys. A value set directly
// is a single key; keyframes replace it. A held track (a popup's) gives the
// latest key at or before the moment; the others are linear between keys,
// numbers rounded to the nearest whole step (a 16.16 slider's). Before the
// first key and after the last the nearest key holds.
#pragma once

#include <cstdint>
#include <vector>

#include "host/Records.h"

namespace duskara::hostsim {

struct Key {
  std::int32_t time;    // in the host's units; see ControlStore.h
  std::int32_t number;  // popup choice or 16.16 slider value
  PixelF32 color;
};

class KeyTrack {
 public:
  // A track without keys: the input layer's, whose value is its buffer.
  KeyTrack() = default;
  // A track that holds `value` at every time.
  KeyTrack(bool held, const Key& value) : held_(held), keys_{Key{0, value.number, value.color}} {}

  bool empty() const { return keys_.empty(); }
  // Keyframes, not one value set directly.
  bool animated() const { return animated_; }

  // Replaces the keys by `value` at every time.
  void Set(const Key& value);
  // Adds a keyframe; the first replaces a value set directly, one at the
  // time of an existing key replaces that key.
  void AddKey(const Key& key);

  // The value at the moment `time` / `timeScale` seconds, with key times in
  // units of 1 / `hostScale` seconds. Both scales positive; not for an
  // empty track.
  Key At(std::int32_t time, std::int32_t timeScale, std::int32_t hostScale) const;

 private:
  bool held_ = false;
  bool animated_ = false;
  std::vector<Key> keys_;  // sorted by time
};

}  // namespace duskara::hostsim
