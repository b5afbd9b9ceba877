/*
 * Stores keys in strictly rising time order and evaluates them at a moment given in another time
 * scale. Setting and adding keep the order on which the binary searches rely; evaluation clamps at
 * both ends, then holds or interpolates between the two neighbouring keys.
 */
#include "hostsim/KeyTrack.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace duskara::hostsim {
namespace {

float Lerp(float from, float to, float fraction) { return from + (to - from) * fraction; }

}  // namespace

void KeyTrack::Set(const Key& value) {
  animated_ = false;
  keys_.assign(1, Key{0, value.number, value.color});
}

void KeyTrack::AddKey(const Key& key) {
  if (!animated_) keys_.clear();
  animated_ = true;
  // Finds the first key not earlier than the new one: its equal in time, or the place to insert
  // before.
  const auto at = std::lower_bound(keys_.begin(), keys_.end(), key.time,
                                   [](const Key& k, std::int32_t t) { return k.time < t; });
  if (at != keys_.end() && at->time == key.time)
    *at = key;
  else
    keys_.insert(at, key);
}

Key KeyTrack::At(std::int32_t time, std::int32_t timeScale, std::int32_t hostScale) const {
  // The moment lies at time * hostScale / timeScale of the host's units.
  // Compared and measured as time * up against key times * down, in 64
  // bits: each product stays below 2^62, and a distance between two keys,
  // times `down`, below 2^63.
  const std::int64_t common = std::gcd(hostScale, timeScale);
  // With hostScale 100 and timeScale 30, up is 10 and down 3: time 2 becomes 20, between keys at 6
  // (18) and 7 (21), a fraction of 2/3.
  const std::int64_t up = hostScale / common;
  const std::int64_t down = timeScale / common;
  const std::int64_t moment = time * up;
  const auto at = [down](const Key& key) { return key.time * down; };
  if (moment <= at(keys_.front())) return keys_.front();
  if (moment >= at(keys_.back())) return keys_.back();
  // The clamps above leave the moment strictly between the first and last key, so both neighbours
  // exist and the divisor below isn't 0.
  const auto after = std::upper_bound(keys_.begin(), keys_.end(), moment,
                                      [&](std::int64_t m, const Key& key) { return m < at(key); });
  const Key& from = *(after - 1);
  const Key& to = *after;
  if (held_) return from;
  const double fraction =
      static_cast<double>(moment - at(from)) / static_cast<double>(at(to) - at(from));
  Key key{time, 0, {}};
  key.number = static_cast<std::int32_t>(
      std::lround(from.number + (static_cast<double>(to.number) - from.number) * fraction));
  const float f = static_cast<float>(fraction);
  key.color =
      PixelF32{Lerp(from.color.alpha, to.color.alpha, f), Lerp(from.color.red, to.color.red, f),
               Lerp(from.color.green, to.color.green, f), Lerp(from.color.blue, to.color.blue, f)};
  return key;
}

}  // namespace duskara::hostsim
