#include "cli/colour/ColorManagement.h"

#include <OpenColorIO/OpenColorIO.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <thread>
#include <utility>
#include <variant>

#include "cli/base/Errors.h"
#include "cli/base/Nearest.h"
#include "cli/base/QuietLibraries.h"
#include "cli/colour/BuiltInSpaces.h"
#include "cli/colour/ColorConfigChecks.h"

namespace duskara::cli {

namespace OCIO = OCIO_NAMESPACE;

struct LoadedColorConfig::Config {
  OCIO::ConstConfigRcPtr ocio;
};

// OpenColorIO's processor as OpenImageIO made and applied it (its default
// optimisation, float pixels), or one of the built-in curves.
struct ColorConversion::Step {
  std::variant<OCIO::ConstCPUProcessorRcPtr, BuiltInCurve> how;
};

namespace {

using hostsim::Image;

// The attribute in which OpenImageIO reports and writers record a file's
// colour space.
constexpr const char* kColorSpace = "oiio:ColorSpace";
// Attributes that describe the input's colour, which no longer hold for an
// output in another space: writers would store them beside the new one.
constexpr const char* kInputColorAttributes[] = {"ICCProfile",     "Exif:ColorSpace",
                                                 "chromaticities", "oiio:Gamma",
                                                 "dpx:Transfer",   "dpx:Colorimetric"};
// What the built-in spaces are called in messages: the spaces are
// OpenImageIO's, as a run without a configuration has always had them.
constexpr const char* kBuiltInName = "OpenImageIO's built-in configuration";

void Ensure(std::optional<Image>& image, PixelFormat format, std::int32_t width,
            std::int32_t height) {
  if (!image || image->format() != format || image->width() != width || image->height() != height)
    image.emplace(format, width, height);
}

// A float as the integer file value OpenImageIO makes of it: scaled,
// rounded half away from zero and clamped, NaN as 0.
template <typename T>
T FileValue(float value) {
  constexpr float kFull = std::numeric_limits<T>::max();
  const float scaled = std::round(value * kFull);
  return scaled == scaled ? static_cast<T>(std::clamp(scaled, 0.0f, kFull)) : T{0};
}

// An integer file value as float, as OpenImageIO reads it.
template <typename T>
float FloatValue(T value) {
  return static_cast<float>(value) * (1.0f / std::numeric_limits<T>::max());
}

// A float image's values at the depth of `out`, by OpenImageIO's conversion
// (as a file's are read at a requested depth), 16-bit ones mapped onto the
// host's range.
void ToDepth(const Image& in, Image& out) {
  const bool eight = DepthOfFormat(out.format()) == Depth::k8;
  for (std::int32_t y = 0; y < in.height(); ++y) {
    const auto* from = in.Row<PixelF32>(y);
    for (std::int32_t x = 0; x < in.width(); ++x) {
      const PixelF32& p = from[x];
      if (eight) {
        out.Row<Pixel8>(y)[x] = {FileValue<std::uint8_t>(p.alpha), FileValue<std::uint8_t>(p.red),
                                 FileValue<std::uint8_t>(p.green), FileValue<std::uint8_t>(p.blue)};
      } else {
        const auto host = [](float v) { return HostFromFile16(FileValue<std::uint16_t>(v)); };
        out.Row<Pixel16>(y)[x] = {host(p.alpha), host(p.red), host(p.green), host(p.blue)};
      }
    }
  }
}

// An 8- or 16-bit image's values as float, as the file values they write
// as would be read.
void ToFloat(const Image& in, Image& out) {
  for (std::int32_t y = 0; y < in.height(); ++y) {
    auto* to = out.Row<PixelF32>(y);
    for (std::int32_t x = 0; x < in.width(); ++x) {
      if (in.format() == kPixelFormatArgb8) {
        const Pixel8& p = in.Row<Pixel8>(y)[x];
        to[x] = {FloatValue(p.alpha), FloatValue(p.red), FloatValue(p.green), FloatValue(p.blue)};
      } else {
        const Pixel16& p = in.Row<Pixel16>(y)[x];
        const auto file = [](std::uint16_t v) { return FloatValue(FileFromHost16(v)); };
        to[x] = {file(p.alpha), file(p.red), file(p.green), file(p.blue)};
      }
    }
  }
}

// Runs `band(begin, end)` over bands of a few rows handed out in turn to up
// to `threads` threads, so that a slow thread holds up no one.
template <typename Band>
void InBands(std::int32_t height, int threads, const Band& band) {
  constexpr std::int32_t kBandRows = 16;
  const std::int32_t bands = (height + kBandRows - 1) / kBandRows;
  std::atomic<std::int32_t> next{0};
  const auto work = [&] {
    for (std::int32_t i; (i = next.fetch_add(1)) < bands;)
      band(i * kBandRows, std::min(height, (i + 1) * kBandRows));
  };
  std::vector<std::jthread> helpers;
  for (std::int32_t t = 1; t < std::min(threads, bands); ++t) helpers.emplace_back(work);
  work();
}

// Colour divided by alpha as OpenImageIO divides it: where alpha is
// neither 0 nor 1.
void Unpremultiply(Image& image, int threads) {
  InBands(image.height(), threads, [&](std::int32_t begin, std::int32_t end) {
    for (std::int32_t y = begin; y < end; ++y)
      for (PixelF32* p = image.Row<PixelF32>(y); p != image.Row<PixelF32>(y) + image.width(); ++p)
        if (p->alpha != 0.0f && p->alpha != 1.0f) {
          p->red /= p->alpha;
          p->green /= p->alpha;
          p->blue /= p->alpha;
        }
  });
}

// Colour multiplied by alpha as OpenImageIO multiplies it: where alpha is
// not 1.
void Premultiply(Image& image, int threads) {
  InBands(image.height(), threads, [&](std::int32_t begin, std::int32_t end) {
    for (std::int32_t y = begin; y < end; ++y)
      for (PixelF32* p = image.Row<PixelF32>(y); p != image.Row<PixelF32>(y) + image.width(); ++p)
        if (p->alpha != 1.0f) {
          p->red *= p->alpha;
          p->green *= p->alpha;
          p->blue *= p->alpha;
        }
  });
}

// Converts the colour of a float ARGB image in place, bands of rows on up
// to `threads` threads; each step sees whole rows of the three colour
// channels with the pixels' own strides, as OpenImageIO handed them to
// OpenColorIO (whose SIMD arithmetic runs along a row).
void Convert(const ColorConversion::Steps& steps, Image& image, int threads) {
  if (steps.empty()) return;
  const int width = image.width();
  const std::ptrdiff_t rowBytes = image.buffer().rowBytes;
  const auto band = [&](std::int32_t begin, std::int32_t end) {
    float* first = &image.Row<PixelF32>(begin)->red;
    const int rows = end - begin;
    for (const auto& step : steps) {
      if (const auto* curve = std::get_if<BuiltInCurve>(&step->how)) {
        ApplyCurve(*curve, first, width, rows, sizeof(PixelF32), rowBytes);
      } else {
        OCIO::PackedImageDesc pixels(first, width, rows, 3, OCIO::BIT_DEPTH_F32, sizeof(float),
                                     sizeof(PixelF32), rowBytes);
        std::get<OCIO::ConstCPUProcessorRcPtr>(step->how)->apply(pixels);
      }
    }
  };
  InBands(image.height(), threads, band);
}

// OpenImageIO's comparison of names: ASCII letters in either case.
bool SameName(const std::string& a, const std::string& b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The names of the configuration's (active) spaces, in its order.
std::vector<std::string> SpaceNames(const LoadedColorConfig& loaded) {
  if (loaded.builtIn) return {std::begin(kBuiltInSpaces), std::end(kBuiltInSpaces)};
  const OCIO::Config& config = *loaded.config->ocio;
  std::vector<std::string> names;
  for (int i = 0; i < config.getNumColorSpaces(); ++i)
    names.emplace_back(config.getColorSpaceNameByIndex(i));
  return names;
}

std::vector<std::string> AliasesOf(const LoadedColorConfig& loaded, const std::string& space) {
  std::vector<std::string> aliases;
  if (loaded.builtIn) return aliases;
  if (const auto found = loaded.config->ocio->getColorSpace(space.c_str()))
    for (std::size_t i = 0; i < found->getNumAliases(); ++i)
      aliases.emplace_back(found->getAlias(i));
  return aliases;
}

std::vector<std::string> RolesOf(const LoadedColorConfig& loaded) {
  std::vector<std::string> roles;
  if (loaded.builtIn) return roles;
  const OCIO::Config& config = *loaded.config->ocio;
  for (int i = 0; i < config.getNumRoles(); ++i) roles.emplace_back(config.getRoleName(i));
  return roles;
}

// The space a role names, as OpenColorIO finds it.
std::optional<std::string> SpaceOfRole(const LoadedColorConfig& loaded, const std::string& role) {
  if (const auto space = loaded.config->ocio->getColorSpace(role.c_str()))
    return std::string(space->getName());
  return std::nullopt;
}

// As OpenImageIO judges a space linear: by its name alone.
bool IsLinear(const std::string& space) {
  return SameName(space, "linear") || SameName(space, "scene_linear");
}

// OpenColorIO's reason, as one short line without the "Error: " its
// exceptions start with.
std::string ReasonOf(const std::string& text) {
  std::string line = OneLine(text);
  if (constexpr std::string_view kPrefix = "Error: "; line.starts_with(kPrefix))
    line.erase(0, kPrefix.size());
  return line.empty() ? "not a configuration OpenColorIO can load" : ShortReason(line);
}

}  // namespace

ColorConversion::ColorConversion(std::optional<Space> input, std::optional<Space> working,
                                 std::optional<Space> output, Steps toWorking, Steps toOutput,
                                 bool unpremult)
    : input_(std::move(input)),
      working_(std::move(working)),
      output_(std::move(output)),
      toWorking_(std::move(toWorking)),
      toOutput_(std::move(toOutput)),
      unpremult_(unpremult) {}

std::size_t ColorConversion::BytesPerPixel(Depth depth) {
  // The file's pixels and the working ones as float; the render's two
  // images at its depth.
  return 2 * sizeof(PixelF32) +
         (depth == Depth::kFloat ? sizeof(PixelF32) : 2 * hostsim::PixelBytes(FormatOf(depth)));
}

RenderImages ColorConversion::Enter(FrameBuffers& frame, Depth depth, ColorBuffers& buffers) const {
  const Image& read = *frame.source;
  const std::int32_t width = read.width();
  const std::int32_t height = read.height();
  Ensure(frame.result, kPixelFormatArgbF32, width, height);
  Image& working = *frame.result;
  std::copy(read.bytes().begin(), read.bytes().end(), working.bytes().begin());
  if (unpremult_) {
    Unpremultiply(working, buffers.threads);
  }
  Convert(toWorking_, working, buffers.threads);
  if (depth == Depth::kFloat) {
    Ensure(buffers.result, kPixelFormatArgbF32, width, height);
    return {working, *buffers.result};
  }
  Ensure(buffers.source, FormatOf(depth), width, height);
  Ensure(buffers.result, FormatOf(depth), width, height);
  ToDepth(working, *buffers.source);
  return {*buffers.source, *buffers.result};
}

const Image& ColorConversion::Leave(FrameBuffers& frame, ColorBuffers& buffers) const {
  const Image& read = *frame.source;
  Image& rendered = *buffers.result;
  Image& out = rendered.format() == kPixelFormatArgbF32 ? rendered : *frame.result;
  if (&out != &rendered) ToFloat(rendered, out);
  // Alpha as read: at 8 and 16 bits the render holds it rounded.
  for (std::int32_t y = 0; y < out.height(); ++y) {
    const auto* from = read.Row<PixelF32>(y);
    auto* to = out.Row<PixelF32>(y);
    for (std::int32_t x = 0; x < out.width(); ++x) to[x].alpha = from[x].alpha;
  }
  Convert(toOutput_, out, buffers.threads);
  if (unpremult_) {
    Premultiply(out, buffers.threads);
    // Nothing was divided there, and multiplying would make it black.
    for (std::int32_t y = 0; y < out.height(); ++y) {
      const auto* from = read.Row<PixelF32>(y);
      auto* to = out.Row<PixelF32>(y);
      for (std::int32_t x = 0; x < out.width(); ++x)
        if (from[x].alpha == 0.0f) to[x] = from[x];
    }
  }
  return out;
}

void ColorConversion::Describe(Header& header) const {
  if (!output_) return;
  if (input_ && output_->canonical != input_->canonical)
    for (const char* name : kInputColorAttributes) header.erase_attribute(name);
  header.attribute(kColorSpace, output_->name);
}

std::string ColorConversion::Summary() const {
  std::string text;
  // As the configuration spells them, whatever case or alias named them.
  if (input_) {
    text = ", colour " + input_->canonical;
    if (working_ && working_->canonical != input_->canonical)
      text += ", rendered in " + working_->canonical;
    if (output_ && output_->canonical != input_->canonical)
      text += ", written in " + output_->canonical;
  }
  if (unpremult_) text += ", unpremultiplied";
  return text;
}

LoadedColorConfig LoadColorConfig(const std::optional<std::string>& option) {
  LoadedColorConfig loaded;
  std::string file;
  std::string label;
  if (option) {
    file = *option;
    label = "--colorconfig " + file;
    loaded.option = "--colorconfig " + file;
  } else if (const char* variable = std::getenv("OCIO"); variable != nullptr && *variable) {
    file = variable;
    label = "OCIO=" + file;
  }
  if (file.empty()) {
    loaded.builtIn = true;
    loaded.name = kBuiltInName;
    return loaded;
  }
  CheckColorConfig(file, label);
  const QuietLibraries quiet;
  std::string why;
  try {
    loaded.config = std::make_shared<const LoadedColorConfig::Config>(
        LoadedColorConfig::Config{OCIO::Config::CreateFromFile(file.c_str())});
  } catch (const OCIO::Exception& error) {
    why = error.what();
  } catch (const std::exception& error) {
    why = error.what();
  }
  if (!loaded.config || !loaded.config->ocio)
    throw UsageError(label + ": OpenColorIO cannot load it: " + ReasonOf(why));
  loaded.name = "the configuration " + file;
  return loaded;
}

std::vector<ColorSpaceInfo> ColorSpacesOf(const LoadedColorConfig& loaded) {
  std::vector<ColorSpaceInfo> spaces;
  const std::vector<std::string> roles = RolesOf(loaded);
  for (const std::string& name : SpaceNames(loaded)) {
    ColorSpaceInfo space{name, {}, AliasesOf(loaded, name), {}};
    // The built-in spaces have no families, aliases or roles.
    if (!loaded.builtIn) {
      if (const auto found = loaded.config->ocio->getColorSpace(name.c_str()))
        space.family = found->getFamily();
      for (const std::string& role : roles)
        if (SpaceOfRole(loaded, role) == name) space.roles.push_back(role);
    }
    spaces.push_back(std::move(space));
  }
  return spaces;
}

// The space `name` is, as the configuration spells it: as OpenColorIO finds
// a space, by its name or an alias, in any case, or by a role.
std::optional<std::string> FindSpace(const LoadedColorConfig& loaded, const std::string& name) {
  for (const std::string& space : SpaceNames(loaded)) {
    if (SameName(space, name)) return space;
    for (const std::string& alias : AliasesOf(loaded, space))
      if (SameName(alias, name)) return space;
  }
  for (const std::string& role : RolesOf(loaded))
    if (SameName(role, name)) return SpaceOfRole(loaded, role);
  return std::nullopt;
}

std::optional<ColorOptions> DisplayEncoded(const ColorOptions& options, const Header& header) {
  if (options.outputSpace) return std::nullopt;
  try {
    const LoadedColorConfig loaded = LoadColorConfig(options.config);
    ColorOptions shown = options;
    const std::string named = options.inputSpace
                                  ? *options.inputSpace
                                  : std::string(header.get_string_attribute(kColorSpace));
    if (named.empty()) {
      // A float file that names no space (a float TIFF) holds scene values.
      if (header.format.basetype != ValueType::FLOAT && header.format.basetype != ValueType::HALF)
        return std::nullopt;
      const auto linear =
          FindSpace(loaded, loaded.builtIn ? kBuiltInLinear : std::string("scene_linear"));
      if (!linear) return std::nullopt;
      shown.inputSpace = *linear;
    } else {
      const auto space = FindSpace(loaded, named);
      if (!space || !IsLinear(*space)) return std::nullopt;
    }
    if (!FindSpace(loaded, kDisplaySpace)) return std::nullopt;
    shown.outputSpace = kDisplaySpace;
    return shown;
  } catch (const UsageError&) {
    // A configuration that cannot be read is reported where a space is
    // asked for; here nothing is known of the input.
    return std::nullopt;
  }
}

ColorManagement::ColorManagement(const ColorOptions& options)
    : options_(options),
      active_(options.workingSpace || options.inputSpace || options.outputSpace ||
              options.unpremult) {
  if (!options.config && !options.workingSpace && !options.inputSpace && !options.outputSpace)
    return;
  config_ = LoadColorConfig(options.config);
  if (options.inputSpace) input_ = Resolve("--input-space", *options.inputSpace);
  if (options.workingSpace) working_ = Resolve("--working-space", *options.workingSpace);
  if (options.outputSpace) output_ = Resolve("--output-space", *options.outputSpace);
  // A conversion the configuration cannot make is refused before any file
  // is read.
  if (input_) conversions_.emplace(std::string(), Make(input_));
}

ColorManagement::~ColorManagement() = default;

std::optional<ColorConversion::Space> ColorManagement::Find(const std::string& name) const {
  if (const auto space = FindSpace(config_, name)) return ColorConversion::Space{name, *space};
  return std::nullopt;
}

std::string ColorManagement::Lister() const {
  return "duskara colorspaces" + (config_.option.empty() ? "" : " " + config_.option);
}

ColorConversion::Space ColorManagement::Resolve(const char* option, const std::string& name) const {
  if (auto space = Find(name)) return *space;
  // A configuration may hold hundreds of spaces: the nearest few, and the
  // command that lists them all.
  std::vector<std::string> names;
  for (const std::string& space : SpaceNames(config_)) {
    names.push_back(space);
    for (const std::string& alias : AliasesOf(config_, space)) names.push_back(alias);
  }
  for (const std::string& role : RolesOf(config_)) names.push_back(role);
  const std::vector<std::string> nearest = NearestNames(name, names, kNearestSpaces);
  throw UsageError(std::string(option) + ": \"" + name + "\" is not a colour space of " +
                   config_.name +
                   (nearest.empty() ? "" : "; did you mean " + Alternatives(nearest) + "?") + " (" +
                   Lister() + " lists them)");
}

ColorConversion::Steps ColorManagement::StepsBetween(const ColorConversion::Space& from,
                                                     const ColorConversion::Space& to) const {
  if (from.canonical == to.canonical) return {};
  ColorConversion::Steps steps;
  // `why` follows the configuration's name: ", which ..." or ": REASON".
  const auto refuse = [&](const std::string& why) {
    throw UsageError("cannot convert colour from " + from.name + " to " + to.name + " with " +
                     config_.name + why);
  };
  if (config_.builtIn) {
    // Through the linear space, a curve each way.
    for (const auto& [a, b] : {std::pair<std::string, std::string>(from.canonical, kBuiltInLinear),
                               std::pair<std::string, std::string>(kBuiltInLinear, to.canonical)}) {
      if (a == b) continue;
      const auto curve = BuiltInCurveBetween(a, b);
      if (!curve) refuse(", which converts only between linear and sRGB or Rec709");
      steps.push_back(std::make_shared<const ColorConversion::Step>(ColorConversion::Step{*curve}));
    }
    return steps;
  }
  const QuietLibraries quiet;
  std::string why;
  try {
    const OCIO::ConstConfigRcPtr& config = config_.config->ocio;
    const OCIO::ConstProcessorRcPtr processor = config->getProcessor(
        config->getCurrentContext(), from.canonical.c_str(), to.canonical.c_str());
    // Spaces that are one in all but name convert by doing nothing.
    if (processor->isNoOp()) return steps;
    steps.push_back(std::make_shared<const ColorConversion::Step>(
        ColorConversion::Step{processor->getDefaultCPUProcessor()}));
    return steps;
  } catch (const OCIO::Exception& error) {
    why = error.what();
  } catch (const std::exception& error) {
    why = error.what();
  }
  const std::string reason = ShortReason(OneLine(why));
  refuse(reason.empty() ? "" : ": " + reason);
  return steps;
}

std::unique_ptr<ColorConversion> ColorManagement::Make(
    const std::optional<ColorConversion::Space>& input) const {
  if (!input)
    return std::make_unique<ColorConversion>(std::nullopt, std::nullopt, std::nullopt,
                                             ColorConversion::Steps(), ColorConversion::Steps(),
                                             options_.unpremult);
  const ColorConversion::Space working = working_.value_or(*input);
  const ColorConversion::Space output = output_.value_or(*input);
  ColorConversion::Steps toWorking = StepsBetween(*input, working);
  ColorConversion::Steps toOutput = StepsBetween(working, output);
  return std::make_unique<ColorConversion>(input, working, output, std::move(toWorking),
                                           std::move(toOutput), options_.unpremult);
}

std::string ColorManagement::NeedsInputSpace() const {
  return std::string(working_ ? "--working-space" : "--output-space") +
         " needs the input's colour space: ";
}

const ColorConversion* ColorManagement::For(const Header& header, const std::string& format,
                                            const std::string& path) const {
  if (!active_) return nullptr;
  // The space a file reports matters only when it is converted.
  const bool converts = working_ || output_;
  const std::string reported =
      input_ || !converts ? std::string() : std::string(header.get_string_attribute(kColorSpace));
  // Held while a conversion is made, too: one is made for each space.
  std::lock_guard lock(mutex_);
  if (const auto known = conversions_.find(reported); known != conversions_.end())
    return known->second.get();
  std::optional<ColorConversion::Space> input = input_;
  if (converts && !input) {
    if (reported.empty())
      throw UsageError(NeedsInputSpace() + "OpenImageIO reports none for " + path + " (" + format +
                       "); give it with --input-space NAME (" + Lister() + " lists them)");
    input = Find(reported);
    if (!input)
      throw UsageError(NeedsInputSpace() + "OpenImageIO reports \"" + reported + "\" for " + path +
                       " (" + format + "), which is not a space of " + config_.name +
                       "; give it with --input-space NAME (" + Lister() + " lists them)");
  }
  return conversions_.emplace(reported, Make(input)).first->second.get();
}

}  // namespace duskara::cli
