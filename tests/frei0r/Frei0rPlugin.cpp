/*
 * Loads the built frei0r plugin, wraps its instance calls for the tests, and renders the same
 * frames through the effect library for comparison. A test typically makes a frame, sets values on
 * an Instance, calls Update and holds the result against EffectRender with SameFrame. The Instance
 * calls go through the one function table that Plugin() returns, so the first of them loads the
 * library and runs f0r_init. Frames hold R, G, B, A bytes while the effect's pixels put alpha
 * first, so EffectRender reorders the channels on the way in and on the way out.
 */
#include "tests/frei0r/Frei0rPlugin.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include "core/ControlSet.h"
#include "hostsim/Host.h"
#include "hostsim/Image.h"
#include "hostsim/Renderer.h"
#include "tests/support/Effect.h"

namespace duskara::testing {
namespace {

// Takes the function type from the table member it fills. The cast is unchecked, so the signatures
// in Frei0rPlugin must match the plugin's own.
template <typename F>
void Find(void* library, const char* name, F& function) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) throw std::runtime_error(std::string("no ") + name + " in the plugin");
  function = reinterpret_cast<F>(symbol);
}

Frei0rPlugin Load() {
  // RTLD_NOW resolves the plugin's symbols here, so a missing one fails the load and not some
  // later call. RTLD_LOCAL keeps its names from being used to resolve other libraries.
  void* library = dlopen(DUSKARA_FREI0R_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw std::runtime_error(dlerror());
  Frei0rPlugin plugin{};
  Find(library, "f0r_init", plugin.init);
  Find(library, "f0r_deinit", plugin.deinit);
  Find(library, "f0r_get_plugin_info", plugin.getPluginInfo);
  Find(library, "f0r_get_param_info", plugin.getParamInfo);
  Find(library, "f0r_construct", plugin.construct);
  Find(library, "f0r_destruct", plugin.destruct);
  Find(library, "f0r_set_param_value", plugin.setParamValue);
  Find(library, "f0r_get_param_value", plugin.getParamValue);
  Find(library, "f0r_update", plugin.update);
  Find(library, "f0r_update2", plugin.update2);
  // Runs after every lookup, so a plugin that lacks an entry point is refused before it is
  // initialised. Any result but 1 counts as failure.
  if (plugin.init() != 1) throw std::runtime_error("f0r_init failed");
  return plugin;
}

Pixel8 ArgbOf(const std::uint8_t* rgba) { return {rgba[3], rgba[0], rgba[1], rgba[2]}; }

}  // namespace

const Frei0rPlugin& Plugin() {
  // The language runs this initialiser once, even when several threads arrive together. If Load
  // throws, the next call tries again.
  static const Frei0rPlugin plugin = Load();
  return plugin;
}

Frame NoiseFrame(unsigned width, unsigned height, std::uint32_t seed) {
  Frame frame(width, height);
  // The standard fixes this generator's sequence, so a seed gives the same words on every run.
  // Whole words are filled, which makes alpha random too.
  std::mt19937 random(seed);
  for (std::uint32_t& word : frame.words) word = static_cast<std::uint32_t>(random());
  return frame;
}

Frame EffectRender(const Frame& frame, const Controls& controls) {
  const auto w = static_cast<std::int32_t>(frame.width);
  const auto h = static_cast<std::int32_t>(frame.height);
  hostsim::Image input(kPixelFormatArgb8, w, h);
  hostsim::Image output(kPixelFormatArgb8, w, h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      input.At<Pixel8>(x, y) = ArgbOf(frame.bytes() + (std::size_t(y) * frame.width + x) * 4);

  // A new host for each render, so no control value carries over from an earlier one.
  hostsim::Host host(Effect());
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. After
  // a failure the render still goes on.
  EXPECT_EQ(host.Setup(), kErrorSuccess);
  auto& store = host.controls();
  const auto index = [](ControlIndex i) { return static_cast<std::int32_t>(i); };
  store.SetPopup(index(ControlIndex::Tones), controls.tones);
  store.SetColor8(index(ControlIndex::Highlights), controls.highlights);
  store.SetColor8(index(ControlIndex::Brights), controls.brights);
  store.SetColor8(index(ControlIndex::Midtones), controls.midtones);
  store.SetColor8(index(ControlIndex::Darktones), controls.darktones);
  store.SetColor8(index(ControlIndex::Shadows), controls.shadows);
  store.SetFixed(index(ControlIndex::Blend), controls.blend);
  EXPECT_EQ(hostsim::RenderImage(host, input, output, 0), kErrorSuccess);

  Frame result(frame.width, frame.height);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      const Pixel8& p = output.At<Pixel8>(x, y);
      // Rows follow each other without padding: at width 37, pixel (2, 1) starts at byte (37 + 2)
      // * 4 = 156.
      std::uint8_t* rgba = result.bytes() + (std::size_t(y) * frame.width + x) * 4;
      rgba[0] = p.red;
      rgba[1] = p.green;
      rgba[2] = p.blue;
      rgba[3] = p.alpha;
    }
  return result;
}

::testing::AssertionResult SameFrame(const Frame& actual, const Frame& expected) {
  // Compared first, since the loop below uses one index for both frames.
  if (actual.width != expected.width || actual.height != expected.height)
    return ::testing::AssertionFailure() << "sizes differ";
  for (std::size_t i = 0; i < actual.words.size(); ++i) {
    const std::uint8_t* a = actual.bytes() + i * 4;
    const std::uint8_t* e = expected.bytes() + i * 4;
    // The unary plus in the message turns each byte into an int; without it the stream would print
    // characters.
    if (std::memcmp(a, e, 4) != 0)
      return ::testing::AssertionFailure()
             << "pixel " << i % actual.width << ", " << i / actual.width << " is RGBA (" << +a[0]
             << ", " << +a[1] << ", " << +a[2] << ", " << +a[3] << "), expected (" << +e[0] << ", "
             << +e[1] << ", " << +e[2] << ", " << +e[3] << ")";
  }
  return ::testing::AssertionSuccess();
}

Instance::Instance(unsigned width, unsigned height) : instance_(Plugin().construct(width, height)) {
  // Only records the failure; the object still exists with a null handle, which the destructor
  // then skips.
  EXPECT_NE(instance_, nullptr);
}

Instance::~Instance() {
  if (instance_ != nullptr) Plugin().destruct(instance_);
}

void Instance::SetTones(const char* text) {
  // A string parameter is passed as the address of a char pointer, not as the text itself. A null
  // text is allowed here, and the tests use it.
  const char* value = text;
  Plugin().setParamValue(instance_, &value, 0);
}

void Instance::SetColor(int parameter, float r, float g, float b) {
  f0r_param_color_t color{r, g, b};
  Plugin().setParamValue(instance_, &color, parameter);
}

void Instance::SetDouble(int parameter, double value) {
  Plugin().setParamValue(instance_, &value, parameter);
}

std::string Instance::Tones() const {
  char* text = nullptr;
  Plugin().getParamValue(instance_, &text, 0);
  // Building a std::string from a null pointer is undefined, so a null text is turned into a
  // visible word.
  return text != nullptr ? text : "(null)";
}

f0r_param_color_t Instance::Color(int parameter) const {
  // -1 lies outside the range of a colour channel, so a value the plugin did not write stands out.
  f0r_param_color_t color{-1, -1, -1};
  Plugin().getParamValue(instance_, &color, parameter);
  return color;
}

double Instance::Double(int parameter) const {
  double value = -1;
  Plugin().getParamValue(instance_, &value, parameter);
  return value;
}

void Instance::SetAll(const Controls& controls) {
  // The mode goes in as a choice number in text, such as "3", and not as a name.
  const std::string tones = std::to_string(controls.tones);
  SetTones(tones.c_str());
  const Pixel8* colors[] = {&controls.highlights, &controls.brights, &controls.midtones,
                            &controls.darktones, &controls.shadows};
  for (int i = 0; i < 5; ++i)
    SetColor(i + 1, colors[i]->red / 255.0f, colors[i]->green / 255.0f, colors[i]->blue / 255.0f);
  // The blend is 16.16 fixed point: 32768 becomes 0.5.
  SetDouble(6, controls.blend / 65536.0);
}

Frame Instance::Update(const Frame& in) const {
  // The output starts as zeros, so a pixel the plugin skips shows up as transparent black.
  Frame out(in.width, in.height);
  Plugin().update(instance_, 0.0, in.words.data(), out.words.data());
  return out;
}

}  // namespace duskara::testing
