#include "frei0r/Filter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/ToneJob.h"
#include "core/ToneKernels.h"
#include "core/ToneRamp.h"

extern "C" {
#include <frei0r.h>
}

namespace duskara::frei0r {
namespace {

// A frame is handed out to the threads in parts of this many pixels: enough
// that taking one costs nothing beside rendering it, few enough that the
// threads of a busy machine share a frame evenly. A multiple of the 16
// pixels of a 64-byte line, so that no two threads write into one line.
constexpr std::size_t kPartPixels = std::size_t{1} << 15;

using RowFunction = void (*)(const ToneJob8&, const std::uint8_t*, std::uint8_t*, std::size_t);

// A host's text as one line can show it: quoted, control characters and
// other bytes outside printable ASCII as \xNN, cut after 64 bytes.
std::string Quoted(const char* text) {
  if (text == nullptr) return "(null)";
  std::string quoted = "\"";
  std::size_t i = 0;
  for (; text[i] != '\0' && i < 64; ++i) {
    // Unsigned first: a negative char would reach the format sign-extended, so byte E9 would print
    // as FFFFFFE9.
    const auto c = static_cast<unsigned char>(text[i]);
    // The quote and the backslash are escaped too, so the closing quote and each \x stay
    // unambiguous.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      quoted += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      quoted += escaped;
    }
  }
  quoted += '"';
  // The dots stand outside the quotes, so they cannot be taken for part of the text.
  if (text[i] != '\0') quoted += "...";
  return quoted;
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Alpha is left out; the buffer holds exactly the hash sign, six digits and the terminator.
std::string Hex(const Pixel8& color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", color.red, color.green, color.blue);
  return text;
}

}  // namespace

// The width is widened before the multiplication, so with a 64-bit size_t 65536 x 65536 does not
// wrap to 0. Members initialise in declaration order: tones_ must stay declared before tonesText_,
// whose text is made from it.
Filter::Filter(unsigned width, unsigned height, unsigned threads)
    : pixels_(std::size_t{width} * height),
      tones_(SettingsOf(ControlIndex::Tones).popup.defaultChoice),
      tonesText_(ChoiceText(tones_)),
      blend_(SettingsOf(ControlIndex::Blend).slider.defaultValue),
      pool_(threads) {
  for (const ControlSettings& control : kControlTable)
    if (control.kind == ControlKind::Color) colors_[Slot(control.index)] = control.color;
}

// For tones, `value` can be valid while the char* it points to is null; SetTones deals with that
// case.
void Filter::Set(int parameter, const void* value) {
  if (parameter < 0 || parameter >= kParameterCount || value == nullptr) return;
  const ControlSettings& control = ControlOf(parameter);
  switch (control.kind) {
    case ControlKind::Popup:
      SetTones(*static_cast<const char* const*>(value));
      break;
    case ControlKind::Color: {
      const auto& color = *static_cast<const f0r_param_color_t*>(value);
      SetColor(control.index, color.r, color.g, color.b);
      break;
    }
    case ControlKind::FixedSlider:
      SetBlend(*static_cast<const double*>(value));
      break;
  }
}

void Filter::Get(int parameter, void* value) const {
  if (parameter < 0 || parameter >= kParameterCount || value == nullptr) return;
  const ControlSettings& control = ControlOf(parameter);
  switch (control.kind) {
    // After a preset was chosen this is the preset's name, not its mode, so setting the text again
    // names the same preset.
    case ControlKind::Popup:
      // frei0r's string type is not const; the host must not write it.
      *static_cast<char**>(value) = const_cast<char*>(tonesText_.c_str());
      break;
    case ControlKind::Color: {
      const Pixel8& color = colors_[Slot(control.index)];
      *static_cast<f0r_param_color_t*>(value) = {ColorChannel(color.red), ColorChannel(color.green),
                                                 ColorChannel(color.blue)};
      break;
    }
    case ControlKind::FixedSlider:
      *static_cast<double*>(value) = static_cast<double>(blend_) / kFixedOne;
      break;
  }
}

// Tone modes are tried before presets: a preset named like a mode cannot be reached here, and the
// user's file stays unread until a text is no mode.
void Filter::SetTones(const char* text) {
  const auto choice = text != nullptr ? ParseChoice(text) : std::nullopt;
  if (choice) {
    tones_ = *choice;
    tonesText_ = ChoiceText(tones_);
    // Colours and blend keep what the preset gave them; only the special treatment of defaults in
    // SetColor and SetBlend ends.
    preset_.reset();
    Accepted(ControlIndex::Tones);
    return;
  }
  const presets::Preset* preset = text != nullptr ? Presets().Find(text) : nullptr;
  if (preset == nullptr) {
    Warn(ControlIndex::Tones, Quoted(text),
         "tones " + Quoted(text) + " is not a tone mode or a preset; keeping " + tonesText_ + " (" +
             Expected(text != nullptr ? text : "") + ")");
    return;
  }
  // The same preset again, as melt sets it for every frame, keeps what
  // the other parameters changed of it.
  if (!preset_ || !presets::SameName(*preset_, preset->name)) Apply(*preset);
  Accepted(ControlIndex::Tones);
}

std::string Filter::Expected(const std::string& text) {
  if (const auto refusal = Presets().Refusal(text)) return *refusal;
  const std::vector<std::string> nearest = Presets().Nearest(text, 3, true);
  return "expected " + ChoicesExpected() + ", or a preset's name" +
         (nearest.empty() ? "" : "; the nearest: " + presets::Listed(nearest));
}

const presets::Library& Filter::Presets() {
  if (!presets_) {
    // Made whole before it is kept: a failure on the way (out of memory)
    // leaves the next call to read again, never an empty library.
    presets::Library library;
    library.Add(presets::BuiltIn());
    if (const auto file = presets::UserFile()) {
      // Nothing the file holds throws or recurses: a damaged file is its
      // problems, said here once, and the built-in presets stand.
      const presets::Reading user = presets::ReadFile(*file, true);
      for (const std::string& problem : user.problems) {
        const std::string line = "duskara: " + problem + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
      std::fflush(stderr);
      library.Add(user);
    }
    presets_ = std::move(library);
  }
  return *presets_;
}

// Overwrites colours and blend set earlier, so order matters: blend 0.5 followed by a new preset
// leaves the preset's blend, while the preset followed by 0.5 leaves 0.5, unless that is the
// default.
void Filter::Apply(const presets::Preset& preset) {
  tones_ = preset.tones;
  for (const ControlSettings& control : kControlTable)
    if (control.kind == ControlKind::Color)
      colors_[Slot(control.index)] = preset.Color(control.index);
  blend_ = preset.blend;
  tonesText_ = preset.name;
  preset_ = preset.name;
}

// One channel that is not a number refuses the whole colour, so no half-changed colour is stored.
void Filter::SetColor(ControlIndex index, float red, float green, float blue) {
  const auto r = StopChannel(red);
  const auto g = StopChannel(green);
  const auto b = StopChannel(blue);
  if (!r || !g || !b) {
    char value[96];
    std::snprintf(value, sizeof value, "(%.9g, %.9g, %.9g)", static_cast<double>(red),
                  static_cast<double>(green), static_cast<double>(blue));
    Warn(index, value,
         std::string(ParameterName(ParameterOf(index))) + " " + value +
             " is not a colour; keeping " + Hex(colors_[Slot(index)]));
    return;
  }
  // Comes before the preset test: a default that changes nothing is still a good value and lets
  // the next bad one be reported.
  Accepted(index);
  const Pixel8 color{255, *r, *g, *b};
  // Compared as rounded bytes, so a default that passed through floats still matches: a channel of
  // 128 arrives as about 0.50196 and rounds back to 128.
  const Pixel8& fallback = SettingsOf(index).color;
  if (preset_ && color.red == fallback.red && color.green == fallback.green &&
      color.blue == fallback.blue)
    return;  // a host's default, set again: the preset's colour stays
  colors_[Slot(index)] = color;
}

void Filter::SetBlend(double value) {
  const auto fixed = SliderValue(SettingsOf(ControlIndex::Blend).slider, value);
  if (!fixed) {
    Warn(ControlIndex::Blend, Number(value),
         std::string(ParameterName(ParameterOf(ControlIndex::Blend))) + " " + Number(value) +
             " is not a number; keeping " + Number(static_cast<double>(blend_) / kFixedOne));
    return;
  }
  Accepted(ControlIndex::Blend);
  // Compared in 16.16, where tiny differences vanish: 0.5 and 0.500001 both become 32768.
  if (preset_ && *fixed == SettingsOf(ControlIndex::Blend).slider.defaultValue) return;
  blend_ = *fixed;
}

// Remembers one value per control, so two different bad values set in turn print each time.
void Filter::Warn(ControlIndex index, const std::string& what, const std::string& line) {
  std::string& warned = warned_[Slot(index)];
  if (warned == what) return;  // hosts that set every parameter for every frame
  warned = what;
  const std::string text = "duskara: " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void Filter::Update(const std::uint32_t* in, std::uint32_t* out) {
  if (in == nullptr || out == nullptr || pixels_ == 0) return;
  // The blend as the effect reads its slider: 16.16 to double, exactly, then float.
  const float blend = static_cast<float>(static_cast<double>(blend_) / kFixedOne);
  const BlendPath path = BlendPathOf(blend);
  if (path == BlendPath::Copy) {
    // memcpy must not be given overlapping memory, and a frame rendered onto itself already holds
    // the result.
    if (in != out) std::memcpy(out, in, pixels_ * 4);
    return;
  }
  // The parts share this job and only read it. It lives on this stack, so Run has to finish every
  // part before it returns.
  ToneJob8 job{};
  const RampStops& ramp = StopsForMode(tones_);
  FillToneJob(job, ramp, ToneRampShape8(ramp.count), blend,
              [&](ControlIndex index) { return colors_[Slot(index)]; });
  const RowFunction row = path == BlendPath::Plain ? ToneRowRgba8 : ToneBlendRowRgba8;

  const auto* source = reinterpret_cast<const std::uint8_t*>(in);
  auto* target = reinterpret_cast<std::uint8_t*>(out);
  // Rounded up so that the remainder gets a part: 1920 x 1080 is 2073600 pixels, 63 full parts and
  // a 64th of 9216.
  const std::size_t parts = (pixels_ + kPartPixels - 1) / kPartPixels;
  pool_.Run(parts, [&](std::size_t part) {
    // Parts are cut by pixel count and may begin in the middle of a row, which works because rows
    // have no padding between them.
    const std::size_t begin = part * kPartPixels;
    const std::size_t count = std::min(kPartPixels, pixels_ - begin);
    row(job, source + begin * 4, target + begin * 4, count);
  });
}

}  // namespace duskara::frei0r
