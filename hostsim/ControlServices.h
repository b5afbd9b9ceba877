// The host's control callbacks and services. The callbacks, handed to the
// effect in HostInput: add-control, which appends a copy of the record to
// the host's ControlStore, and check-out and check-in, which fill a record
// with the control's value at a time and keep the check-outs in the store's
// CheckoutLedger. The services: the control-UI service, which records the
// UI flags shown for each control (UiLog), and the colour-control service,
// which gives a checked-out colour control's exact float colour at the time
// of its check-out.
//
// Each journals every call (calls::kAddControl, kCheckout, kCheckin,
// kControlUi, kColorControl) with the control index and the result, and
// answers a fault injected under that name instead of doing the work. An
// effect reference that is no host's is refused and counted as misuse of
// the host whose command runs.
#pragma once

#include <cstdint>

#include "host/Records.h"

namespace duskara::hostsim {

class HostState;

// The host's control callbacks, as handed to the effect in HostInput.
ErrorCode HostCheckoutControl(EffectRef ref, std::int32_t index, std::int32_t time,
                              std::int32_t timeStep, std::int32_t timeScale, ControlRecord* record);
ErrorCode HostCheckinControl(EffectRef ref, ControlRecord* record);
ErrorCode HostAddControl(EffectRef ref, std::int32_t index, const ControlRecord* record);

// Offers the control services through the host's broker.
void OfferControlServices(HostState& host);

}  // namespace duskara::hostsim
