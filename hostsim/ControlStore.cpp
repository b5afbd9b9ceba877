#include "hostsim/ControlStore.h"

#include "hostsim/Host.h"

namespace duskara::hostsim {

ControlStore::ControlStore() {
  ControlRecord layer{};
  layer.kind = kControlKindLayer;
  Append(layer);
}

void ControlStore::Append(const ControlRecord& record) {
  records_.push_back(record);
  array_.push_back(&records_.back());
}

void ControlStore::SetLayer(const PixelBuffer& buffer) { records_.front().value.layer = buffer; }

void ControlStore::ValueAt(std::int32_t index, std::int32_t /*time*/,
                           ControlRecord* record) const {
  *record = records_.at(static_cast<std::size_t>(index));
}

ErrorCode HostCheckoutControl(EffectRef ref, std::int32_t index, std::int32_t time,
                              std::int32_t timeStep, std::int32_t timeScale,
                              ControlRecord* record) {
  Host* host = Host::FromRef(ref);
  if (host == nullptr) return kHostErrorBadArgument;
  host->journal().Record({std::string(calls::kCheckout), "", 0, index, time, 0});
  (void)timeStep;
  (void)timeScale;
  if (auto code = host->faults().Inject(calls::kCheckout)) return *code;
  if (record == nullptr || index < 0 || index >= host->controls().Count())
    return kHostErrorBadArgument;
  host->controls().ValueAt(index, time, record);
  return kErrorSuccess;
}

ErrorCode HostCheckinControl(EffectRef ref, ControlRecord* record) {
  Host* host = Host::FromRef(ref);
  if (host == nullptr) return kHostErrorBadArgument;
  host->journal().Record({std::string(calls::kCheckin), "", 0, record ? record->id : -1, 0, 0});
  if (auto code = host->faults().Inject(calls::kCheckin)) return *code;
  return record == nullptr ? kHostErrorBadArgument : kErrorSuccess;
}

ErrorCode HostAddControl(EffectRef ref, std::int32_t index, const ControlRecord* record) {
  Host* host = Host::FromRef(ref);
  if (host == nullptr) return kHostErrorBadArgument;
  host->journal().Record({std::string(calls::kAddControl), record ? record->name : "", 0, index, 0, 0});
  if (auto code = host->faults().Inject(calls::kAddControl)) return *code;
  if (record == nullptr || index != -1) return kHostErrorBadArgument;
  host->controls().Append(*record);
  return kErrorSuccess;
}

}  // namespace duskara::hostsim
