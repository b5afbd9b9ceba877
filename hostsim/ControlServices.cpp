/*
 * Answers the effect's calls about controls, turning each into an operation on the host's
 * ControlStore. A call first resolves its effect reference to a host, then builds a journal entry
 * that is completed along the way and recorded on each path that returns. A check-out ties the
 * effect's record address to an index and a time; the colour service and check-in get only that
 * address and look the rest up, so both depend on a check-out that is still open. Misuse reports
 * go to the host separately from the error code the effect receives.
 */
#include "hostsim/ControlServices.h"

#include <cstring>
#include <optional>
#include <string>

#include "hostsim/HostState.h"

namespace duskara::hostsim {
namespace {

// The host behind the effect reference a callback or service was given;
// null, and a misuse of the host whose command runs, when it is none.
HostState* HostOf(EffectRef ref, const char* operation) {
  // Callers return at once on null, so the misuse recorded here is the only trace of such a call,
  // and there is none when no host is current either.
  HostState* host = HostState::FromRef(ref);
  if (host == nullptr) {
    if (HostState* current = HostState::Current())
      current->RecordMisuse(std::string(operation) + ": unknown effect reference");
  }
  return host;
}

// A name field that may lack its terminator, read no further than its size.
std::string NameOf(const ControlRecord& record) {
  // A field holding "Mix" and a terminator gives length 3; a field with no zero byte gives all
  // kControlNameSize bytes.
  const void* end = std::memchr(record.name, '\0', kControlNameSize);
  const std::size_t length =
      end ? static_cast<std::size_t>(static_cast<const char*>(end) - record.name)
          : static_cast<std::size_t>(kControlNameSize);
  return std::string(record.name, length);
}

ErrorCode UpdateControlUi(EffectRef ref, std::int32_t index, const ControlRecord* copy) {
  HostState* host = HostOf(ref, "control-ui");
  if (host == nullptr) return kHostErrorBadArgument;
  ControlStore& store = host->controls();
  JournalEntry entry{std::string(calls::kControlUi), "", 0, index, 0, kErrorSuccess};
  // Index 0 is the input layer, which has no UI to update. With three records held, only 1 and 2
  // pass.
  if (copy == nullptr || index < 1 || index >= store.Count()) {
    entry.result = kHostErrorBadArgument;
    host->journal().Record(std::move(entry));
    host->RecordMisuse("control-ui: no record or no control at that index", index);
    return kHostErrorBadArgument;
  }
  entry.name = (copy->uiFlags & kControlUiDisabled) != 0 ? "disabled" : "enabled";
  // Comes before Show, so a call answered with a fault leaves the shown UI state as it was.
  if (auto code = host->InjectFault(calls::kControlUi, entry)) {
    entry.result = *code;
    host->journal().Record(std::move(entry));
    return *code;
  }
  // The host goes by the index; a copy of another control is the effect's
  // mistake, shown anyway so a test sees what was sent.
  if (copy->id != store.Record(index).id)
    host->RecordMisuse("control-ui: copy of another control's record", index);
  store.ui().Show(index, *copy);
  host->journal().Record(std::move(entry));
  return kErrorSuccess;
}

// Gives the colour for the time of the check-out, not the host's current time, since the ledger
// entry supplies index, time and scale.
ErrorCode GetFloatColor(EffectRef ref, const ControlRecord* record, PixelF32* color) {
  HostState* host = HostOf(ref, "color-control");
  if (host == nullptr) return kHostErrorBadArgument;
  ControlStore& store = host->controls();
  JournalEntry entry{std::string(calls::kColorControl), "", 0, -1, 0, kErrorSuccess};
  // The host knows the control and its time from the check-out that filled
  // the record.
  const auto checkout = record ? store.checkouts().Find(record) : std::nullopt;
  // The order matters: the kind and time tests read the check-out, so they may run only once it is
  // known to exist. The time test also keeps a scale of 0 or less from FloatColorAt, which throws
  // on one.
  const char* problem = nullptr;
  if (color == nullptr)
    problem = "color-control: no colour to fill";
  else if (!checkout)
    problem = "color-control: record not checked out";
  else if (store.Record(checkout->index).kind != kControlKindColor)
    problem = "color-control: not a colour control";
  else if (!checkout->timed)
    problem = "color-control: the record's check-out described no time";
  // Filled in before the refusal below, so that a refused call is still journalled with its
  // control when the record is known.
  if (checkout) {
    entry.index = checkout->index;
    entry.time = checkout->time;
  }
  if (problem != nullptr) {
    // Taken before the entry is moved into the journal, because the misuse report needs it
    // afterwards.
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

// These tables have static storage, so the pointers offered to the broker stay valid however long
// the effect keeps them.
const ControlUiServiceTable kControlUiService = {UpdateControlUi};
const ColorControlServiceTable kColorControlService = {GetFloatColor};

}  // namespace

// The time step is only checked for being positive; the value depends on time and scale alone.
// Time 12 at scale 24 reads the control at half a second, whatever the step.
ErrorCode HostCheckoutControl(EffectRef ref, std::int32_t index, std::int32_t time,
                              std::int32_t timeStep, std::int32_t timeScale,
                              ControlRecord* record) {
  HostState* host = HostOf(ref, "checkout");
  if (host == nullptr) return kHostErrorBadArgument;
  JournalEntry entry{std::string(calls::kCheckout), "", 0, index, time, kErrorSuccess};
  ControlStore& store = host->controls();
  // Index 0 is accepted here, because the input layer can be checked out too. This refusal opens
  // nothing in the ledger and reports no misuse.
  if (record == nullptr || index < 0 || index >= store.Count()) {
    entry.result = kHostErrorBadArgument;
    host->journal().Record(std::move(entry));
    return kHostErrorBadArgument;
  }
  entry.name = NameOf(store.Record(index));
  Checkout checkout{index, time, timeScale};
  // A failed check-out is still to be checked in: the effect always does.
  if (timeStep <= 0 || timeScale <= 0) {
    // No moment, or a frame of no duration: no host describes a time so.
    checkout.timed = false;
    // Opened although refused, so that the matching check-in finds it. The cleared flag makes the
    // colour service refuse the record meanwhile.
    store.checkouts().Open(record, checkout);
    entry.result = kHostErrorBadArgument;
    host->journal().Record(std::move(entry));
    host->RecordMisuse("checkout: time step " + std::to_string(timeStep) + " and time scale " +
                           std::to_string(timeScale) + " are not both positive",
                       index);
    return kHostErrorBadArgument;
  }
  // A fault leaves the record unfilled but still opens the check-out, so the effect has to check
  // it in as after a success.
  if (auto code = host->InjectFault(calls::kCheckout, entry)) {
    store.checkouts().Open(record, checkout);
    entry.result = *code;
    host->journal().Record(std::move(entry));
    return *code;
  }
  // A record already checked out is still filled and answered with success; the older check-out is
  // replaced, and the misuse is reported once the call is journalled.
  const bool fresh = store.checkouts().Open(record, checkout);
  store.ValueAt(index, time, timeScale, record);
  host->journal().Record(std::move(entry));
  if (!fresh) host->RecordMisuse("checkout: record already checked out", index);
  return kErrorSuccess;
}

ErrorCode HostCheckinControl(EffectRef ref, ControlRecord* record) {
  HostState* host = HostOf(ref, "checkin");
  if (host == nullptr) return kHostErrorBadArgument;
  JournalEntry entry{std::string(calls::kCheckin), "", 0, -1, 0, kErrorSuccess};
  // The ledger entry is removed before a fault can be injected, so a check-in that answers with a
  // fault has still closed the check-out, and repeating it would count as misuse.
  const std::optional<Checkout> checkout =
      record ? host->controls().checkouts().Close(record) : std::nullopt;
  if (!checkout) {
    entry.result = kHostErrorBadArgument;
    host->journal().Record(std::move(entry));
    host->RecordMisuse("checkin: record not checked out");
    return kHostErrorBadArgument;
  }
  entry.index = checkout->index;
  entry.time = checkout->time;
  // The index needs no new check: check-out tests the range before it opens an entry.
  entry.name = NameOf(host->controls().Record(checkout->index));
  if (auto code = host->InjectFault(calls::kCheckin, entry)) {
    entry.result = *code;
    host->journal().Record(std::move(entry));
    return *code;
  }
  host->journal().Record(std::move(entry));
  return kErrorSuccess;
}

ErrorCode HostAddControl(EffectRef ref, std::int32_t index, const ControlRecord* record) {
  HostState* host = HostOf(ref, "add-control");
  if (host == nullptr) return kHostErrorBadArgument;
  // The name is read through NameOf because its terminator has not been checked yet.
  JournalEntry entry{
      std::string(calls::kAddControl), record ? NameOf(*record) : "", 0, index, 0, kErrorSuccess};
  // Faults come before the argument checks here, so an injected code is the answer even to a null
  // record, and nothing is appended.
  if (auto code = host->InjectFault(calls::kAddControl, entry)) {
    entry.result = *code;
    host->journal().Record(std::move(entry));
    return *code;
  }
  // The null test must stay first, since the later ones read the record. Only the first problem
  // found is reported.
  const char* problem = nullptr;
  if (record == nullptr)
    problem = "add-control: no record";
  else if (index != -1)
    problem = "add-control: insertion index other than -1";
  else if (record->name[kControlNameSize - 1] != '\0')
    problem = "add-control: name not terminated within 32 bytes";
  else if (record->kind != kControlKindFixedSlider && record->kind != kControlKindColor &&
           record->kind != kControlKindPopup)
    problem = "add-control: unknown control kind";
  if (problem != nullptr) {
    entry.result = kHostErrorBadArgument;
    host->journal().Record(std::move(entry));
    host->RecordMisuse(problem, index);
    return kHostErrorBadArgument;
  }
  // Copied during the call: the effect may fill the record again for the
  // next control. A popup's choice text stays where it is, in the library.
  host->controls().Append(*record);
  host->journal().Record(std::move(entry));
  return kErrorSuccess;
}

void OfferControlServices(HostState& host) {
  host.OfferService(DUSKARA_SERVICE_CONTROL_UI, kServiceControlUiVersion, &kControlUiService);
  host.OfferService(DUSKARA_SERVICE_COLOR_CONTROL, kServiceColorControlVersion,
                    &kColorControlService);
}

}  // namespace duskara::hostsim
