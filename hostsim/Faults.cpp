/*
 * Keeps two tables of planned misbehaviour, one for refused services and one for failing calls,
 * plus a count of calls by name. Callers fill the tables in advance, then ServiceRefusal and
 * Inject look names up as requests arrive. One mutex guards all three maps.
 */
#include "hostsim/Faults.h"

#include <new>
#include <stdexcept>
#include <utility>

namespace duskara::hostsim {

void Faults::RefuseService(std::string name, ErrorCode code, bool handOutAnyway) {
  std::lock_guard lock(mutex_);
  refused_[std::move(name)] = Refusal{code, handOutAnyway};
}

void Faults::FailCall(std::string call, ErrorCode code, int onCall) {
  std::lock_guard lock(mutex_);
  // A name holds one fault, so this replaces an earlier one, but the count runs on: after two
  // calls, onCall 3 hits the next.
  calls_[std::move(call)] = CallFault{code, onCall, ThrowKind::kNone};
}

void Faults::ThrowFromCall(std::string call, ThrowKind kind, ErrorCode code) {
  std::lock_guard lock(mutex_);
  calls_[std::move(call)] = CallFault{code, 0, kind};
}

void Faults::Clear() {
  std::lock_guard lock(mutex_);
  refused_.clear();
  calls_.clear();
  counts_.clear();
}

std::optional<Faults::Refusal> Faults::ServiceRefusal(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto found = refused_.find(name);
  if (found == refused_.end()) return std::nullopt;
  return found->second;
}

std::optional<ErrorCode> Faults::Inject(std::string_view call) {
  CallFault fault;
  {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so calls made while no fault was planned count too.
    const int count = ++counts_[std::string(call)];
    const auto found = calls_.find(call);
    if (found == calls_.end()) return std::nullopt;
    fault = found->second;
    if (fault.onCall != 0 && fault.onCall != count) return std::nullopt;
  }
  switch (fault.throwKind) {
    case ThrowKind::kNone:
      return fault.code;
    case ThrowKind::kErrorCode:
      throw fault.code;
    case ThrowKind::kBadAlloc:
      throw std::bad_alloc();
    case ThrowKind::kOther:
      throw std::runtime_error("host callback failed");
  }
  return fault.code;
}

}  // namespace duskara::hostsim
