// The control check-outs the effect holds, known by the address of the
// record it passed, and the count of every one it opened. A record checked
// out twice without a check-in between, and a check-in of a record not
// checked out, are counted as misuse. Safe to use from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "host/Records.h"

namespace duskara::hostsim {

struct Checkout {
  std::int32_t index;
  std::int32_t time;
  std::int32_t timeScale;
  bool timed = true;  // false: refused for its time step or scale
};

class CheckoutLedger {
 public:
  // Opens a check-out; false (and counted as misuse) when that record is
  // already checked out, in which case the newer check-out replaces it.
  bool Open(const ControlRecord* record, const Checkout& checkout);
  // Closes the record's check-out and gives what it was; nothing (and
  // counted as misuse) for a record that is not checked out.
  std::optional<Checkout> Close(const ControlRecord* record);
  std::optional<Checkout> Find(const ControlRecord* record) const;
  // Check-outs open now, and all ever opened.
  std::size_t OpenCount() const;
  std::size_t Count() const;
  // True when every check-out was checked in exactly once and nothing else
  // was checked in.
  bool Balanced() const;

 private:
  mutable std::mutex mutex_;
  std::map<const ControlRecord*, Checkout> open_;
  std::size_t count_ = 0;
  std::size_t misuses_ = 0;
};

}  // namespace duskara::hostsim
