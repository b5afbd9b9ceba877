#include "hostsim/PixelServices.h"

#include "hostsim/Host.h"

namespace duskara::hostsim {

// Placeholder until the pixel services land.
void OfferPixelServices(Host&) {}

}  // namespace duskara::hostsim
