#include "cli/colour/ColorManagement.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imagebufalgo_util.h>
#include <OpenImageIO/strutil.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "cli/base/Errors.h"
#include "cli/base/Nearest.h"
#include "cli/base/QuietLibraries.h"
#include "cli/colour/ColorConfigChecks.h"

namespace duskara::cli {
namespace {

using hostsim::Image;
using OIIO::ImageBuf;
using OIIO::ImageSpec;
using OIIO::TypeDesc;
namespace algo = OIIO::ImageBufAlgo;

// The attribute in which OpenImageIO reports and writers record a file's
// colour space.
constexpr const char* kColorSpace = "oiio:ColorSpace";
// Attributes that describe the input's colour, which no longer hold for an
// output in another space: writers would store them beside the new one.
constexpr const char* kInputColorAttributes[] = {"ICCProfile",     "Exif:ColorSpace",
                                                 "chromaticities", "oiio:Gamma",
                                                 "dpx:Transfer",   "dpx:Colorimetric"};
// The space OpenImageIO's built-in configuration converts every other one
// from and to.
constexpr const char* kBuiltInLinear = "linear";

void Ensure(std::optional<Image>& image, PixelFormat format, std::int32_t width,
            std::int32_t height) {
  if (!image || image->format() != format || image->width() != width || image->height() != height)
    image.emplace(format, width, height);
}

// The channel values of one of the image's rows.
int RowValues(const Image& image) { return image.width() * 4; }

// A float ARGB image as OpenImageIO sees it: four channels, alpha first.
ImageBuf Argb(Image& image) {
  ImageSpec header(image.width(), image.height(), 4, TypeDesc::FLOAT);
  header.channelnames = {"A", "R", "G", "B"};
  header.alpha_channel = 0;
  return ImageBuf(header, image.buffer().data, sizeof(PixelF32), image.buffer().rowBytes);
}

void Check(bool done, const ImageBuf& buffer, const char* what) {
  if (!done) {
    const std::string why = OneLine(buffer.geterror());
    throw Failure(std::string("cannot ") + what + (why.empty() ? "" : ": " + why));
  }
}

// A float image's values at the depth of `out`, by OpenImageIO's conversion
// (as a file's are read at a requested depth), 16-bit ones mapped onto the
// host's range.
void ToDepth(const Image& in, Image& out) {
  const Depth depth = DepthOfFormat(out.format());
  for (std::int32_t y = 0; y < in.height(); ++y) {
    const auto* from = in.Row<PixelF32>(y);
    if (depth == Depth::k8) {
      OIIO::convert_pixel_values(TypeDesc::FLOAT, from, TypeDesc::UINT8, out.Row<Pixel8>(y),
                                 RowValues(in));
    } else {
      auto* to = out.Row<Pixel16>(y);
      OIIO::convert_pixel_values(TypeDesc::FLOAT, from, TypeDesc::UINT16, to, RowValues(in));
      for (std::int32_t x = 0; x < in.width(); ++x) {
        Pixel16& p = to[x];
        p = {HostFromFile16(p.alpha), HostFromFile16(p.red), HostFromFile16(p.green),
             HostFromFile16(p.blue)};
      }
    }
  }
}

// An 8- or 16-bit image's values as float, as the file values they write
// as would be read.
void ToFloat(const Image& in, Image& out) {
  std::vector<Pixel16> row(static_cast<std::size_t>(in.width()));
  for (std::int32_t y = 0; y < in.height(); ++y) {
    auto* to = out.Row<PixelF32>(y);
    if (in.format() == kPixelFormatArgb8) {
      OIIO::convert_pixel_values(TypeDesc::UINT8, in.Row<Pixel8>(y), TypeDesc::FLOAT, to,
                                 RowValues(in));
    } else {
      const auto* from = in.Row<Pixel16>(y);
      for (std::int32_t x = 0; x < in.width(); ++x) {
        const Pixel16& p = from[x];
        row[static_cast<std::size_t>(x)] = {FileFromHost16(p.alpha), FileFromHost16(p.red),
                                            FileFromHost16(p.green), FileFromHost16(p.blue)};
      }
      OIIO::convert_pixel_values(TypeDesc::UINT16, row.data(), TypeDesc::FLOAT, to, RowValues(in));
    }
  }
}

// Converts the colour of a float ARGB image in place, rows on up to
// `threads` threads; each processor sees whole rows with the pixels' own
// strides, as OpenColorIO applies its SIMD arithmetic to them.
void Convert(const ColorConversion::Steps& steps, Image& image, int threads) {
  if (steps.empty()) return;
  const OIIO::ROI all(0, image.width(), 0, image.height());
  OIIO::ImageBufAlgo::parallel_image(all, OIIO::paropt(threads), [&](OIIO::ROI rows) {
    float* first = &image.Row<PixelF32>(rows.ybegin)->red;
    for (const OIIO::ColorProcessorHandle& step : steps)
      step->apply(first, image.width(), rows.height(), 3, sizeof(float), sizeof(PixelF32),
                  image.buffer().rowBytes);
  });
}

// OpenColorIO's reason, without OpenImageIO's words around it.
std::string ReasonOf(std::string text, const std::string& file) {
  text = OneLine(std::move(text));
  for (const std::string& prefix :
       {"Error reading OCIO config \"" + file + "\": ", std::string("Error: ")})
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return text.empty() ? "not a configuration OpenColorIO can load" : ShortReason(text);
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
    ImageBuf argb = Argb(working);
    Check(algo::unpremult(argb, argb, {}, buffers.threads), argb, "divide colour by alpha");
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
    ImageBuf argb = Argb(out);
    Check(algo::premult(argb, argb, {}, buffers.threads), argb, "multiply colour by alpha");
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

void ColorConversion::Describe(ImageSpec& header) const {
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
  const QuietLibraries quiet;
  if (file.empty()) {
    loaded.builtIn = true;
    loaded.name = "OpenImageIO's built-in configuration";
    loaded.config = std::make_unique<OIIO::ColorConfig>("");
    loaded.config->geterror();  // that no file is named, which is why it is the built-in one
  } else {
    CheckColorConfig(file, label);
    loaded.config = std::make_unique<OIIO::ColorConfig>(file);
    if (loaded.config->has_error())
      throw UsageError(
          label + ": OpenColorIO cannot load it: " + ReasonOf(loaded.config->geterror(), file));
    loaded.name = "the configuration " + file;
  }
  return loaded;
}

std::vector<ColorSpaceInfo> ColorSpacesOf(const LoadedColorConfig& loaded) {
  const OIIO::ColorConfig& config = *loaded.config;
  std::vector<ColorSpaceInfo> spaces;
  for (const std::string& name : config.getColorSpaceNames()) {
    ColorSpaceInfo space{name, {}, {}, {}};
    // OpenImageIO's built-in spaces have no families, aliases or roles.
    if (!loaded.builtIn) {
      if (const char* family = config.getColorSpaceFamilyByName(name)) space.family = family;
      space.aliases = config.getAliases(name);
      for (const std::string& role : config.getRoles())
        if (const char* target = config.getColorSpaceNameByRole(role); target && target == name)
          space.roles.push_back(role);
    }
    spaces.push_back(std::move(space));
  }
  return spaces;
}

ColorManagement::ColorManagement(const ColorOptions& options)
    : options_(options),
      active_(options.workingSpace || options.inputSpace || options.outputSpace ||
              options.unpremult) {
  if (!options.config && !options.workingSpace && !options.inputSpace && !options.outputSpace)
    return;
  LoadedColorConfig loaded = LoadColorConfig(options.config);
  config_ = std::move(loaded.config);
  configName_ = loaded.name;
  configOption_ = loaded.option;
  builtIn_ = loaded.builtIn;
  if (options.inputSpace) input_ = Resolve("--input-space", *options.inputSpace);
  if (options.workingSpace) working_ = Resolve("--working-space", *options.workingSpace);
  if (options.outputSpace) output_ = Resolve("--output-space", *options.outputSpace);
  // A conversion the configuration cannot make is refused before any file
  // is read.
  if (input_) conversions_.emplace(std::string(), Make(input_));
}

ColorManagement::~ColorManagement() = default;

std::optional<std::string> FindSpace(const OIIO::ColorConfig& config, bool builtIn,
                                     const std::string& name) {
  using OIIO::Strutil::iequals;
  // As OpenColorIO finds a space: by its name or an alias, in any case, or
  // by a role.
  for (const std::string& space : config.getColorSpaceNames()) {
    if (iequals(space, name)) return space;
    if (!builtIn)
      for (const std::string& alias : config.getAliases(space))
        if (iequals(alias, name)) return space;
  }
  if (!builtIn)
    for (const std::string& role : config.getRoles())
      if (iequals(role, name))
        if (const char* space = config.getColorSpaceNameByRole(role)) return std::string(space);
  return std::nullopt;
}

std::optional<ColorOptions> DisplayEncoded(const ColorOptions& options,
                                           const OIIO::ImageSpec& header) {
  if (options.outputSpace) return std::nullopt;
  try {
    const LoadedColorConfig loaded = LoadColorConfig(options.config);
    const OIIO::ColorConfig& config = *loaded.config;
    ColorOptions shown = options;
    const std::string named = options.inputSpace
                                  ? *options.inputSpace
                                  : std::string(header.get_string_attribute(kColorSpace));
    if (named.empty()) {
      // A float file that names no space (a float TIFF) holds scene values.
      if (header.format.basetype != OIIO::TypeDesc::FLOAT &&
          header.format.basetype != OIIO::TypeDesc::HALF)
        return std::nullopt;
      const auto linear = FindSpace(config, loaded.builtIn,
                                    loaded.builtIn ? kBuiltInLinear : std::string("scene_linear"));
      if (!linear) return std::nullopt;
      shown.inputSpace = *linear;
    } else {
      const auto space = FindSpace(config, loaded.builtIn, named);
      if (!space || !config.isColorSpaceLinear(*space)) return std::nullopt;
    }
    if (!FindSpace(config, loaded.builtIn, kDisplaySpace)) return std::nullopt;
    shown.outputSpace = kDisplaySpace;
    return shown;
  } catch (const UsageError&) {
    // A configuration that cannot be read is reported where a space is
    // asked for; here nothing is known of the input.
    return std::nullopt;
  }
}

std::optional<ColorConversion::Space> ColorManagement::Find(const std::string& name) const {
  if (const auto space = FindSpace(*config_, builtIn_, name))
    return ColorConversion::Space{name, *space};
  return std::nullopt;
}

std::string ColorManagement::Lister() const {
  return "duskara colorspaces" + (configOption_.empty() ? "" : " " + configOption_);
}

ColorConversion::Space ColorManagement::Resolve(const char* option, const std::string& name) const {
  if (auto space = Find(name)) return *space;
  // A configuration may hold hundreds of spaces: the nearest few, and the
  // command that lists them all.
  std::vector<std::string> names;
  for (const std::string& space : config_->getColorSpaceNames()) {
    names.push_back(space);
    if (!builtIn_)
      for (const std::string& alias : config_->getAliases(space)) names.push_back(alias);
  }
  if (!builtIn_)
    for (const std::string& role : config_->getRoles()) names.push_back(role);
  const std::vector<std::string> nearest = NearestNames(name, names, kNearestSpaces);
  throw UsageError(std::string(option) + ": \"" + name + "\" is not a colour space of " +
                   configName_ +
                   (nearest.empty() ? "" : "; did you mean " + Alternatives(nearest) + "?") + " (" +
                   Lister() + " lists them)");
}

ColorConversion::Steps ColorManagement::StepsBetween(const ColorConversion::Space& from,
                                                     const ColorConversion::Space& to) const {
  if (from.canonical == to.canonical) return {};
  const QuietLibraries quiet;
  ColorConversion::Steps steps;
  const auto step = [&](const std::string& a, const std::string& b) {
    if (a == b) return;
    OIIO::ColorProcessorHandle processor = config_->createColorProcessor(a, b);
    // OpenImageIO falls back on its built-in conversions, and says so, when
    // the configuration cannot convert: that would not be this
    // configuration's.
    const std::string why = ShortReason(config_->geterror());
    if (!processor || !why.empty())
      throw UsageError("cannot convert colour from " + from.name + " to " + to.name + " with " +
                       configName_ +
                       (builtIn_      ? ", which converts only between linear and sRGB or Rec709"
                        : why.empty() ? ""
                                      : ": " + why));
    steps.push_back(std::move(processor));
  };
  if (builtIn_) {
    step(from.canonical, kBuiltInLinear);
    step(kBuiltInLinear, to.canonical);
  } else {
    step(from.canonical, to.canonical);
  }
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

const ColorConversion* ColorManagement::For(const ImageSpec& header, const std::string& format,
                                            const std::string& path) const {
  if (!active_) return nullptr;
  // The space a file reports matters only when it is converted.
  const bool converts = working_ || output_;
  const std::string reported =
      input_ || !converts ? std::string() : std::string(header.get_string_attribute(kColorSpace));
  // Held while a conversion is made, too: the configuration's error state
  // is shared.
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
                       " (" + format + "), which is not a space of " + configName_ +
                       "; give it with --input-space NAME (" + Lister() + " lists them)");
  }
  return conversions_.emplace(reported, Make(input)).first->second.get();
}

}  // namespace duskara::cli
