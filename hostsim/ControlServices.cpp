#include "hostsim/ControlServices.h"

#include <string>

#include "hostsim/Host.h"

namespace duskara::hostsim {
namespace {

Host* HostOf(EffectRef ref, const char* operation) {
  Host* host = Host::FromRef(ref);
  if (host == nullptr) {
    if (Host* current = Host::Current())
      current->RecordMisuse(std::string(operation) + ": unknown effect reference");
  }
  return host;
}

ErrorCode UpdateControlUi(EffectRef ref, std::int32_t index, const ControlRecord* copy) {
  Host* host = HostOf(ref, "control-ui");
  if (host == nullptr) return kHostErrorBadArgument;
  ControlStore& store = host->controls();
  JournalEntry entry{std::string(calls::kControlUi), "", 0, index, 0, kErrorSuccess};
  if (copy == nullptr || index < 1 || index >= store.Count()) {
    entry.result = kHostErrorBadArgument;
    host->journal().Record(std::move(entry));
    host->RecordMisuse("control-ui: no record or no control at that index", index);
    return kHostErrorBadArgument;
  }
  entry.name = (copy->uiFlags & kControlUiDisabled) != 0 ? "disabled" : "enabled";
  if (auto code = host->InjectFault(calls::kControlUi, entry)) {
    entry.result = *code;
    host->journal().Record(std::move(entry));
    return *code;
  }
  // The host goes by the index; a copy of another control is the effect's
  // mistake, shown anyway so a test sees what was sent.
  if (copy->id != store.Record(index).id)
    host->RecordMisuse("control-ui: copy of another control's record", index);
  store.ShowUi(index, *copy);
  host->journal().Record(std::move(entry));
  return kErrorSuccess;
}

ErrorCode GetFloatColor(EffectRef ref, const ControlRecord* record, PixelF32* color) {
  Host* host = HostOf(ref, "color-control");
  if (host == nullptr) return kHostErrorBadArgument;
  ControlStore& store = host->controls();
  JournalEntry entry{std::string(calls::kColorControl), "", 0, -1, 0, kErrorSuccess};
  // The host knows the control and its time from the check-out that filled
  // the record.
  const auto checkout = record ? store.FindCheckout(record) : std::nullopt;
  const char* problem = nullptr;
  if (color == nullptr)
    problem = "color-control: no colour to fill";
  else if (!checkout)
    problem = "color-control: record not checked out";
  else if (store.Record(checkout->index).kind != kControlKindColor)
    problem = "color-control: not a colour control";
  else if (!checkout->timed)
    problem = "color-control: the record's check-out described no time";
  if (checkout) {
    entry.index = checkout->index;
    entry.time = checkout->time;
  }
  if (problem != nullptr) {
    const std::int32_t index = entry.index;
    entry.result = kHostErrorBadArgument;
    host->journal().Record(std::move(entry));
    host->RecordMisuse(problem, index);
    return kHostErrorBadArgument;
  }
  if (auto code = host->InjectFault(calls::kColorControl, entry)) {
    entry.result = *code;
    host->journal().Record(std::move(entry));
    return *code;
  }
  *color = store.FloatColorAt(checkout->index, checkout->time, checkout->timeScale);
  host->journal().Record(std::move(entry));
  return kErrorSuccess;
}

const ControlUiServiceTable kControlUiService = {UpdateControlUi};
const ColorControlServiceTable kColorControlService = {GetFloatColor};

}  // namespace

void OfferControlServices(Host& host) {
  host.OfferService(DUSKARA_SERVICE_CONTROL_UI, kServiceControlUiVersion, &kControlUiService);
  host.OfferService(DUSKARA_SERVICE_COLOR_CONTROL, kServiceColorControlVersion,
                    &kColorControlService);
}

}  // namespace duskara::hostsim
