#include "hostsim/ControlServices.h"

#include "hostsim/Host.h"

namespace duskara::hostsim {

// Placeholder until the control services land.
void OfferControlServices(Host&) {}

}  // namespace duskara::hostsim
