/*
 * Maps the address of each open record to its check-out, beside two counters that only grow. One
 * non-recursive mutex guards all three, and each method holds it for its whole body without
 * calling another, so it is not locked twice.
 */
#include "hostsim/CheckoutLedger.h"

namespace duskara::hostsim {

bool CheckoutLedger::Open(const ControlRecord* record, const Checkout& checkout) {
  std::lock_guard lock(mutex_);
  ++count_;
  const bool fresh = open_.find(record) == open_.end();
  if (!fresh) ++misuses_;
  // Written after the lookup above: stored first, the entry would make a new record look already
  // open.
  open_[record] = checkout;
  return fresh;
}

std::optional<Checkout> CheckoutLedger::Close(const ControlRecord* record) {
  std::lock_guard lock(mutex_);
  const auto found = open_.find(record);
  if (found == open_.end()) {
    ++misuses_;
    return std::nullopt;
  }
  const Checkout checkout = found->second;
  open_.erase(found);
  return checkout;
}

std::optional<Checkout> CheckoutLedger::Find(const ControlRecord* record) const {
  std::lock_guard lock(mutex_);
  const auto found = open_.find(record);
  if (found == open_.end()) return std::nullopt;
  return found->second;
}

std::size_t CheckoutLedger::OpenCount() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

std::size_t CheckoutLedger::Count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool CheckoutLedger::Balanced() const {
  std::lock_guard lock(mutex_);
  return open_.empty() && misuses_ == 0;
}

}  // namespace duskara::hostsim
