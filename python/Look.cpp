/*
 * Builds a look from the control table's defaults or from a preset, and turns a look into the tone
 * job of each depth. Both sources give the same fields, with colours as floats. The three job
 * makers share one template and differ only in the ramp's shape and in how a float colour becomes
 * a stop.
 */
#include "python/Look.h"

#include "core/ColorChannels.h"
#include "core/ControlTable.h"
#include "core/StopColors.h"
#include "core/ToneRamp.h"

namespace duskara::python {
namespace {

template <typename Job, typename Shape, typename Stop>
Job FilledJob(const Look& look, Shape shape, Stop stop) {
  // Zeroed, as the effect's driver zeroes its job.
  Job job{};
  // The tone mode picks the ramp, and the ramp's count picks the shape. FillToneJob gets a
  // function that looks a colour up by its control and converts it to the job's depth.
  const RampStops& ramp = StopsForMode(look.tones);
  FillToneJob(job, ramp, shape(ramp.count), BlendAmount(look),
              [&](ControlIndex index) { return stop(look.Color(index)); });
  return job;
}

}  // namespace

Look DefaultLook() {
  Look look;
  look.tones = SettingsOf(ControlIndex::Tones).popup.defaultChoice;
  for (const ControlSettings& control : kControlTable)
    if (control.kind == ControlKind::Color) look.Color(control.index) = FloatOf(control.color);
  look.blend = SettingsOf(ControlIndex::Blend).slider.defaultValue;
  return look;
}

Look LookOf(const presets::Preset& preset) {
  Look look;
  look.tones = preset.tones;
  for (const ControlSettings& control : kControlTable)
    if (control.kind == ControlKind::Color)
      look.Color(control.index) = FloatOf(preset.Color(control.index));
  look.blend = preset.blend;
  return look;
}

PixelF32 FloatOf(const Pixel8& color) {
  return PixelF32{1.0f, color.red / 255.0f, color.green / 255.0f, color.blue / 255.0f};
}

float BlendAmount(const Look& look) {
  // A blend of 32768 comes to 32768 / 65536 = 0.5.
  return static_cast<float>(static_cast<double>(look.blend) / kFixedOne);
}

ToneJob8 Job8(const Look& look) {
  return FilledJob<ToneJob8>(look, ToneRampShape8, [](const PixelF32& c) {
    // The 8-bit reading forces alpha to full.
    return Pixel8{255, NearestChannel8(c.red), NearestChannel8(c.green), NearestChannel8(c.blue)};
  });
}

ToneJob16 Job16(const Look& look) {
  return FilledJob<ToneJob16>(look, ToneRampShape16, [](const PixelF32& c) { return Stop16(c); });
}

ToneJobF32 JobF32(const Look& look) {
  return FilledJob<ToneJobF32>(look, ToneRampShapeF32, [](const PixelF32& c) { return c; });
}

}  // namespace duskara::python
