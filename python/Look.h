// A look as the Python module holds it: the tone mode, the five colours as
// the floats the tool's host holds (1.0 full), and the blend as the
// slider's 16.16 value. Each render depth makes its stops from the floats
// exactly as the effect reads them from the tool's host, so that an array
// renders to the very pixels `duskara render` gives the same values in a
// file.
#pragma once

#include <array>
#include <cstdint>

#include "core/ControlSet.h"
#include "core/ToneJob.h"
#include "host/Types.h"
#include "presets/Presets.h"

namespace duskara::python {

struct Look {
  std::int32_t tones = 0;                        // the Tones choice, 1 to 5
  std::array<PixelF32, kControlCount> colors{};  // by ControlIndex; the colour controls only
  std::int32_t blend = 0;                        // 16.16

  const PixelF32& Color(ControlIndex index) const {
    return colors[static_cast<std::size_t>(index)];
  }
  PixelF32& Color(ControlIndex index) { return colors[static_cast<std::size_t>(index)]; }
};

// The effect's defaults.
Look DefaultLook();
// A preset's values: its 8-bit colours as c / 255, as the tool gives them
// to its host.
Look LookOf(const presets::Preset& preset);
// An 8-bit colour as the float the tool's host holds for it.
PixelF32 FloatOf(const Pixel8& color);

// The blend as the effect reads it: 16.16 to double, exactly, then float.
float BlendAmount(const Look& look);

// The job of each depth, its stops read from the look as the effect reads
// the tool's host: 8-bit stops rounded from the floats (halves up, held to
// 0..255), 16-bit ones truncated from them (held to 0..32768), float ones
// as they are.
ToneJob8 Job8(const Look& look);
ToneJob16 Job16(const Look& look);
ToneJobF32 JobF32(const Look& look);

}  // namespace duskara::python
