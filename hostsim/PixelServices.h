// The host's pixel services: the buffer service, which answers a buffer's
// pixel format, and the iteration services of the three depths, which call
// a per-pixel callback for every pixel of an area on worker threads.
//
// The services find their host through the effect reference of the
// HostInput they get, or through the thread that runs the command (the
// buffer service has no other way), and keep their records in the host's
// PixelRecords.
#pragma once

#include "host/Services.h"
#include "hostsim/PixelRecords.h"

namespace duskara::hostsim {

class HostState;

// The tables the host offers.
extern const BufferServiceTable kBufferService;
extern const IterationService8Table kIterationService8;
extern const IterationService16Table kIterationService16;
extern const IterationServiceF32Table kIterationServiceF32;

// Offers the pixel services through the host's broker.
void OfferPixelServices(HostState& host);

}  // namespace duskara::hostsim
