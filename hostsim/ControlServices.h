// The host's control services: the control-UI service, which records the UI
// flags shown for each control (ControlStore::ShowUi), and the
// colour-control service, which gives a checked-out colour control's exact
// float colour at the time of its check-out.
//
// Both journal every operation (calls::kControlUi, calls::kColorControl)
// with the control index and the result, and answer a fault injected under
// that name instead of doing the work.
#pragma once

namespace duskara::hostsim {

class Host;

// Offers the control services through the host's broker.
void OfferControlServices(Host& host);

}  // namespace duskara::hostsim
