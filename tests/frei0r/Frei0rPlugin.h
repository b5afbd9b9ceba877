// The built frei0r filter, loaded with dlopen and looked up by the names a
// host uses, and what its tests share: frames of RGBA bytes, the same
// frames as the effect's pixels, and renders through the effect library
// driven by the stand-in host for comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/Types.h"

extern "C" {
#include <frei0r.h>
}

namespace duskara::testing {

struct Frei0rPlugin {
  int (*init)();
  void (*deinit)();
  void (*getPluginInfo)(f0r_plugin_info_t*);
  void (*getParamInfo)(f0r_param_info_t*, int);
  f0r_instance_t (*construct)(unsigned, unsigned);
  void (*destruct)(f0r_instance_t);
  void (*setParamValue)(f0r_instance_t, f0r_param_t, int);
  void (*getParamValue)(f0r_instance_t, f0r_param_t, int);
  void (*update)(f0r_instance_t, double, const std::uint32_t*, std::uint32_t*);
  void (*update2)(f0r_instance_t, double, const std::uint32_t*, const std::uint32_t*,
                  const std::uint32_t*, std::uint32_t*);
};

// The plugin in the build's frei0r folder, loaded and initialised once.
const Frei0rPlugin& Plugin();

// A frame as frei0r has it: width * height pixels of R, G, B, A bytes, 16
// bytes aligned.
struct Frame {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint32_t> words;

  Frame(unsigned w, unsigned h) : width(w), height(h), words(std::size_t{w} * h) {}
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(words.data()); }
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(words.data()); }
};

Frame NoiseFrame(unsigned width, unsigned height, std::uint32_t seed);

// The controls one render uses, as the effect holds them.
struct Controls {
  std::int32_t tones = 2;
  Pixel8 highlights{255, 255, 255, 255};
  Pixel8 brights{255, 192, 170, 120};
  Pixel8 midtones{255, 128, 100, 70};
  Pixel8 darktones{255, 64, 50, 10};
  Pixel8 shadows{255, 0, 0, 0};
  std::int32_t blend = 0;  // 16.16
};

// `frame` rendered by the effect library at 8-bit through the stand-in
// host with `controls`.
Frame EffectRender(const Frame& frame, const Controls& controls);

// Byte for byte; names the first pixel that differs.
::testing::AssertionResult SameFrame(const Frame& actual, const Frame& expected);

// An instance with RAII.
class Instance {
 public:
  Instance(unsigned width, unsigned height);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  f0r_instance_t get() const { return instance_; }
  void SetTones(const char* text);
  void SetColor(int parameter, float r, float g, float b);
  void SetDouble(int parameter, double value);
  std::string Tones() const;
  f0r_param_color_t Color(int parameter) const;
  double Double(int parameter) const;
  // Every parameter from `controls`, colours as c / 255.
  void SetAll(const Controls& controls);
  Frame Update(const Frame& in) const;

 private:
  f0r_instance_t instance_;
};

}  // namespace duskara::testing
