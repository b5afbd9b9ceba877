#include "controls/ControlValues.h"

namespace duskara {

// Placeholders until value reading lands.
std::int32_t ReadPopup(const HostInput&, ControlIndex, ReadTime) { return 2; }
double ReadFixedValue(const HostInput&, ControlIndex, ReadTime) { return 0.0; }
Pixel8 ReadColor8(const HostInput&, ControlIndex, ReadTime) { return Pixel8{255, 0, 0, 0}; }
Pixel16 ReadColor16(RenderContext&, ControlIndex, ReadTime) { return Pixel16{32768, 0, 0, 0}; }
PixelF32 ReadColorF32(RenderContext&, ControlIndex, ReadTime) {
  return PixelF32{1.0f, 0.0f, 0.0f, 0.0f};
}

}  // namespace duskara
