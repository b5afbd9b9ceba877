// The host's pixel services: the buffer service, which answers a buffer's
// pixel format, and the iteration services of the three depths, which call
// a per-pixel callback for every pixel of an area on worker threads.
#pragma once

namespace duskara::hostsim {

class Host;

// Offers the pixel services through the host's broker.
void OfferPixelServices(Host& host);

}  // namespace duskara::hostsim
