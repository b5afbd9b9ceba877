// The frei0r interface: the functions a host looks up by name, and nothing
// else exported. No exception leaves them: a filter that cannot be made is
// a null instance, and a value that cannot be taken is left as it was.
#include <exception>

#include "core/Identity.h"
#include "frei0r/Filter.h"
#include "frei0r/Parameters.h"
#include "parts/PartPool.h"

extern "C" {
#include <frei0r.h>
}

#define DUSKARA_FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using duskara::frei0r::Filter;

constexpr char kExplanation[] =
    "Recolours by luminance along a ramp of colours: duotone, tritone, pentone or solid";

int ParameterType(int parameter) {
  switch (duskara::frei0r::ControlOf(parameter).kind) {
    case duskara::ControlKind::Popup:
      return F0R_PARAM_STRING;
    case duskara::ControlKind::Color:
      return F0R_PARAM_COLOR;
    case duskara::ControlKind::FixedSlider:
      return F0R_PARAM_DOUBLE;
  }
  return F0R_PARAM_DOUBLE;
}

}  // namespace

DUSKARA_FREI0R_EXPORT int f0r_init() { return 1; }

DUSKARA_FREI0R_EXPORT void f0r_deinit() {}

DUSKARA_FREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  info->name = duskara::info::kEffectName;
  info->author = duskara::info::kEffectName;
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = static_cast<int>(duskara::info::kVersionMajor);
  info->minor_version = static_cast<int>(duskara::info::kVersionMinor);
  info->num_params = duskara::frei0r::kParameterCount;
  info->explanation = kExplanation;
}

DUSKARA_FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  if (info == nullptr || param_index < 0 || param_index >= duskara::frei0r::kParameterCount) return;
  info->name = duskara::frei0r::ParameterName(param_index);
  info->type = ParameterType(param_index);
  info->explanation = duskara::frei0r::ParameterExplanation(param_index);
}

DUSKARA_FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  try {
    return new Filter(width, height, duskara::parts::UsableProcessors());
  } catch (...) {
    return nullptr;
  }
}

DUSKARA_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
  delete static_cast<Filter*>(instance);
}

DUSKARA_FREI0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param,
                                               int param_index) {
  if (instance == nullptr) return;
  try {
    static_cast<Filter*>(instance)->Set(param_index, param);
  } catch (...) {  // out of memory for a warning: the value is left as it was
  }
}

DUSKARA_FREI0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param,
                                               int param_index) {
  if (instance == nullptr) return;
  static_cast<const Filter*>(instance)->Get(param_index, param);
}

DUSKARA_FREI0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                                      uint32_t* outframe) {
  (void)time;  // hosts animate the parameters themselves
  if (instance == nullptr) return;
  try {
    static_cast<Filter*>(instance)->Update(inframe, outframe);
  } catch (...) {  // nothing in a render throws; no exception may reach the host
  }
}

DUSKARA_FREI0R_EXPORT void f0r_update2(f0r_instance_t instance, double time,
                                       const uint32_t* inframe1, const uint32_t* inframe2,
                                       const uint32_t* inframe3, uint32_t* outframe) {
  (void)inframe2;  // a filter has one input
  (void)inframe3;
  f0r_update(instance, time, inframe1, outframe);
}
