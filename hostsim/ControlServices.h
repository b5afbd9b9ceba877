// The host's control services: the control-UI service, which records the UI
// flags shown for each control, and the colour-control service, which gives
// a colour control's exact float colour.
#pragma once

namespace duskara::hostsim {

class Host;

// Offers the control services through the host's broker.
void OfferControlServices(Host& host);

}  // namespace duskara::hostsim
