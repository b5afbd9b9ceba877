#include "command/ServiceCache.h"

namespace duskara {
namespace {

struct SlotName {
  const char* name;
  std::int32_t version;
};

// One name and version per slot: the pair it is acquired with is the pair
// it is released under.
constexpr SlotName kSlotNames[] = {
    {DUSKARA_SERVICE_CONTROL_UI, kServiceControlUiVersion},
    {DUSKARA_SERVICE_ITERATE_8, kServiceIterateVersion},
    {DUSKARA_SERVICE_ITERATE_16, kServiceIterateVersion},
    {DUSKARA_SERVICE_ITERATE_F32, kServiceIterateVersion},
    {DUSKARA_SERVICE_COLOR_CONTROL, kServiceColorControlVersion},
};

}  // namespace

ServiceCache::ServiceCache(ServiceBroker* broker) : broker_(&Needed(broker)) {}

ServiceCache::~ServiceCache() {
  for (int slot = 0; slot < kSlotCount; ++slot) {
    // Release results are not examined: ending a cache never fails.
    if (slots_[slot] != nullptr) broker_->release(kSlotNames[slot].name, kSlotNames[slot].version);
  }
}

const void* ServiceCache::Acquire(Slot slot) {
  if (slots_[slot] != nullptr) return slots_[slot];
  // Both operations before anything is acquired: a service the cache could
  // not release is never taken.
  auto& acquire = Needed(broker_->acquire);
  Needed(broker_->release);
  const void* service = nullptr;
  const ErrorCode code = acquire(kSlotNames[slot].name, kSlotNames[slot].version, &service);
  // A refused service leaves the slot empty, so it is never released.
  if (code != kErrorSuccess || service == nullptr) Raise(kErrorUnavailable);
  slots_[slot] = service;
  return service;
}

const ControlUiServiceTable& ServiceCache::ControlUiService() {
  return *static_cast<const ControlUiServiceTable*>(Acquire(kControlUi));
}
const IterationService8Table& ServiceCache::IterationService8() {
  return *static_cast<const IterationService8Table*>(Acquire(kIteration8));
}
const IterationService16Table& ServiceCache::IterationService16() {
  return *static_cast<const IterationService16Table*>(Acquire(kIteration16));
}
const IterationServiceF32Table& ServiceCache::IterationServiceF32() {
  return *static_cast<const IterationServiceF32Table*>(Acquire(kIterationF32));
}
const ColorControlServiceTable& ServiceCache::ColorControlService() {
  return *static_cast<const ColorControlServiceTable*>(Acquire(kColorControl));
}

}  // namespace duskara
