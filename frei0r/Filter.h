// One instance of the frei0r filter: the control values it holds, set and
// read as frei0r parameters, and the rendering of a frame with them.
//
// frei0r frames are rows of RGBA bytes without padding; the core's rows read
// and write that byte order themselves. A frame is rendered in parts split
// across the instance's threads.
// Input and output may be the same frame. Values that a control cannot hold
// are clamped to it; values that mean nothing leave the control as it was
// and print one line on stderr, once until a good value is set again.
//
// Tones also takes a preset's name, which sets the mode, the colours and
// the blend at once. Hosts set parameters again that the user did not give
// (GStreamer every one, with its default, when it builds the element; melt
// the given ones for every frame), so while a preset is active a colour or
// the blend set to the value it has or to its default leaves the preset
// alone, and only another value takes that part's place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/ControlSet.h"
#include "frei0r/Parameters.h"
#include "host/Types.h"
#include "parts/PartPool.h"
#include "presets/Presets.h"

namespace duskara::frei0r {

class Filter {
 public:
  // A filter for frames of `width` x `height` pixels with the effect's
  // defaults, rendering on up to `threads` threads.
  Filter(unsigned width, unsigned height, unsigned threads);

  // `value` points to the parameter's frei0r type: a char* for tones, an
  // f0r_param_color_t for a colour, a double for blend. An index out of
  // range is ignored.
  void Set(int parameter, const void* value);
  // Writes the parameter's value where `value` points, in its frei0r type;
  // for tones a pointer to text that lasts until the next Set of tones.
  void Get(int parameter, void* value) const;

  // Renders a frame; `in` and `out` are the same frame or do not overlap.
  void Update(const std::uint32_t* in, std::uint32_t* out);

 private:
  void SetTones(const char* text);
  void SetColor(ControlIndex index, float red, float green, float blue);
  void SetBlend(double value);
  // The built-in presets and the user's, read when tones first names no
  // tone mode; what is wrong with the user's file is printed then, once.
  const presets::Library& Presets();
  void Apply(const presets::Preset& preset);
  // What tones takes, for a text it does not: the nearest presets, or why
  // the user's file had a preset of that name wrong.
  std::string Expected(const std::string& text);
  // Prints one line on stderr, unless `what` is the value the parameter was
  // last warned about.
  void Warn(ControlIndex index, const std::string& what, const std::string& line);
  void Accepted(ControlIndex index) { warned_[Slot(index)].clear(); }
  static std::size_t Slot(ControlIndex index) { return static_cast<std::size_t>(index); }

  std::size_t pixels_;
  std::int32_t tones_;
  std::string tonesText_;
  std::array<Pixel8, kControlCount> colors_{};  // by control index
  std::int32_t blend_;                          // 16.16
  std::optional<std::string> preset_;           // the active preset's name
  std::optional<presets::Library> presets_;
  std::array<std::string, kControlCount> warned_;
  parts::PartPool pool_;
};

}  // namespace duskara::frei0r
