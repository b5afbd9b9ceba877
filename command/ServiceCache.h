// Host services borrowed for the length of one owner (a command's context or
// one iteration call): acquired on first use, released exactly once when the
// cache ends, on every path out.
#pragma once

#include <cstdint>

#include "command/Needed.h"
#include "host/Services.h"

namespace duskara {

class ServiceCache {
 public:
  // Raises kErrorUnavailable when `broker` is null.
  explicit ServiceCache(ServiceBroker* broker);
  ~ServiceCache();

  ServiceCache(const ServiceCache&) = delete;
  ServiceCache& operator=(const ServiceCache&) = delete;

  // Each accessor gives the service's table, never null, or raises
  // kErrorUnavailable when the broker refuses it or lacks acquire or
  // release.
  const ControlUiServiceTable& ControlUiService();
  const IterationService8Table& IterationService8();
  const IterationService16Table& IterationService16();
  const IterationServiceF32Table& IterationServiceF32();
  const ColorControlServiceTable& ColorControlService();

 private:
  enum Slot : int {
    kControlUi,
    kIteration8,
    kIteration16,
    kIterationF32,
    kColorControl,
    kSlotCount
  };
  const void* Acquire(Slot slot);

  ServiceBroker* broker_;
  const void* slots_[kSlotCount] = {};
};

}  // namespace duskara
