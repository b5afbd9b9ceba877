#include "controls/Controls.h"

namespace duskara {

// Placeholder until the control set lands.
ErrorCode RegisterControls(HostInput&, HostOutput&) { return kErrorSuccess; }
ErrorCode UpdateColorControls(RenderContext&) { return kErrorSuccess; }

}  // namespace duskara
