#include "hostsim/HostState.h"

#include <string>
#include <utility>

namespace duskara::hostsim {
namespace {

thread_local HostState* currentHost = nullptr;

}  // namespace

HostState::HostState(HostSettings settings)
    : settings_(settings), instance_{kEffectInstanceMagic, this} {}

HostState::~HostState() { instance_.magic = 0; }

HostState::Scope::Scope(HostState* host) : previous_(currentHost) { currentHost = host; }
HostState::Scope::~Scope() { currentHost = previous_; }

void HostState::OfferService(std::string name, std::int32_t version, const void* table) {
  std::lock_guard lock(servicesMutex_);
  services_[{std::move(name), version}] = table;
}

void HostState::RecordMisuse(std::string detail, std::int32_t index) {
  journal_.Record(
      {std::string(calls::kMisuse), std::move(detail), 0, index, 0, kHostErrorBadArgument});
}

std::optional<ErrorCode> HostState::InjectFault(std::string_view call, JournalEntry entry) {
  try {
    return faults_.Inject(call);
  } catch (...) {
    entry.name = "threw";
    journal_.Record(std::move(entry));
    throw;
  }
}

HostState* HostState::FromRef(EffectRef ref) {
  if (ref == nullptr || ref->magic != kEffectInstanceMagic) return nullptr;
  return ref->host;
}

HostState* HostState::Current() { return currentHost; }

ErrorCode HostState::Acquire(const char* name, std::int32_t version, const void** service) {
  const std::string serviceName = name ? name : "";
  JournalEntry entry{std::string(calls::kAcquire), serviceName, version, -1, 0, 0};
  ErrorCode result = kErrorSuccess;
  const void* table = nullptr;
  if (service == nullptr) {
    result = kHostErrorBadArgument;
  } else {
    {
      std::lock_guard lock(servicesMutex_);
      const auto found = services_.find({serviceName, version});
      if (found != services_.end()) table = found->second;
    }
    if (table == nullptr) result = kHostErrorRefused;
    if (auto refusal = faults_.ServiceRefusal(serviceName)) {
      result = refusal->code;  // 0 here means success without a table
      if (!refusal->handOutAnyway) table = nullptr;
    }
  }
  if (service != nullptr) *service = table;
  entry.result = result;
  entry.granted = table != nullptr;
  journal_.Record(entry);
  return result;
}

ErrorCode HostState::Release(const char* name, std::int32_t version) {
  journal_.Record({std::string(calls::kRelease), name ? name : "", version, -1, 0, 0});
  return kErrorSuccess;
}

}  // namespace duskara::hostsim
