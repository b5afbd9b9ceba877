#include "hostsim/Renderer.h"

namespace duskara::hostsim {

// Placeholder until planned and direct rendering land.
ErrorCode RenderImage(Host&, Image&, Image&, std::int32_t, RenderPath) { return kErrorUnavailable; }

}  // namespace duskara::hostsim
