// Colour management around the effect: the colour spaces of a pipeline and
// premultiplied alpha, through OpenColorIO, with the names and the
// conversions oiiotool has: a configuration's own processors, and without
// one the spaces OpenImageIO falls back on (BuiltInSpaces.h).
//
// Without the options (or with --colorconfig alone, which is only checked)
// files reach the effect exactly as InputFile.h says. With them, a frame is
// read as float as the file stores it, and for each frame, once, in float:
//
//   1. with --unpremult, colour is divided by alpha (where alpha is not 0);
//   2. the colour is converted from the input's space into the working
//      space, and brought to the render depth by OpenImageIO's conversion
//      (16-bit mapped as in Depth.h);
//   3. the effect renders it;
//   4. the result, as float again, gets the alpha that was read, bit for
//      bit, and is converted from the working space into the output space;
//   5. with --unpremult, colour is multiplied by alpha again, and pixels of
//      alpha 0 get the colour they were read with (a glow stays a glow).
//
// The writer then stores the result as OutputFile.h says (the stored type
// follows --depth and --data-type as without colour management), and the
// output's header names the space it is in.
//
// A conversion is made for each space an input is in and shared by every
// frame and worker; the steps of a frame use buffers the worker keeps.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/files/Depth.h"
#include "cli/files/InputFile.h"
#include "hostsim/Image.h"

namespace duskara::cli {

// What the command line asks for; an option not given is empty.
struct ColorOptions {
  std::optional<std::string> config;        // --colorconfig; else $OCIO, else the built-in spaces
  std::optional<std::string> workingSpace;  // --working-space: the space the effect renders in
  std::optional<std::string> inputSpace;    // --input-space; else what OpenImageIO reports
  std::optional<std::string> outputSpace;   // --output-space; else the input's space
  bool unpremult = false;                   // --unpremult
};

// Buffers a worker keeps from frame to frame, beside its FrameBuffers.
struct ColorBuffers {
  std::optional<hostsim::Image> source;  // the working-space pixels at 8 or 16 bits
  std::optional<hostsim::Image> result;  // what the effect rendered
  int threads = 1;                       // the conversions use up to this many
};

// The images the effect renders a frame from and into.
struct RenderImages {
  hostsim::Image& source;
  hostsim::Image& result;
};

// The conversion of inputs in one colour space.
class ColorConversion {
 public:
  struct Space {
    std::string name;       // as given or reported, which a written file records
    std::string canonical;  // the configuration's own name of it
  };
  // One step is one OpenColorIO processor or one built-in curve; none when
  // the spaces are one.
  struct Step;
  using Steps = std::vector<std::shared_ptr<const Step>>;

  ColorConversion(std::optional<Space> input, std::optional<Space> working,
                  std::optional<Space> output, Steps toWorking, Steps toOutput, bool unpremult);

  // Steps 1 and 2 above: `frame.source` holds the file's pixels as float
  // (ReadPixels at Depth::kFloat), which stay as they are; `frame.result`
  // and `buffers` become the images the effect renders at `depth` from and
  // into. Throws Failure.
  RenderImages Enter(FrameBuffers& frame, Depth depth, ColorBuffers& buffers) const;
  // Steps 4 and 5, after the effect rendered into the result of Enter: the
  // float image to write, in `frame` or `buffers`. May be called again after
  // another render into the same result. Throws Failure.
  const hostsim::Image& Leave(FrameBuffers& frame, ColorBuffers& buffers) const;

  // What the buffers of a frame at `depth` hold per pixel, FrameBuffers'
  // and ColorBuffers' together.
  static std::size_t BytesPerPixel(Depth depth);

  // Makes an output's header name the space it is in; where that is not the
  // input's, attributes describing the input's colour go (its ICC profile,
  // Exif colour space, chromaticities, gamma, DPX transfer and colorimetry).
  void Describe(Header& header) const;

  // What is done, for the run's summary, such as ", colour Linear, rendered
  // in sRGB, unpremultiplied"; empty when nothing is.
  std::string Summary() const;

 private:
  std::optional<Space> input_;
  std::optional<Space> working_;
  std::optional<Space> output_;
  Steps toWorking_;
  Steps toOutput_;
  bool unpremult_;
};

// A colour configuration as a run loads it: --colorconfig's file, else the
// one $OCIO names, else the built-in spaces.
struct LoadedColorConfig {
  struct Config;                         // OpenColorIO's
  std::shared_ptr<const Config> config;  // none for the built-in spaces
  std::string name;                      // for messages: "the configuration FILE"
  std::string option;                    // "--colorconfig FILE" when the option named it
  bool builtIn = false;
};
// Throws UsageError for a file that cannot be read or parsed.
LoadedColorConfig LoadColorConfig(const std::optional<std::string>& option);

// A space of a configuration, with what points at it.
struct ColorSpaceInfo {
  std::string name;
  std::string family;
  std::vector<std::string> aliases;
  std::vector<std::string> roles;  // the roles that name it
};
// In the configuration's order.
std::vector<ColorSpaceInfo> ColorSpacesOf(const LoadedColorConfig& loaded);

// The space of a picture shown to a person, such as a sheet.
inline constexpr const char* kDisplaySpace = "sRGB";

// For a picture shown to a person: the options with which an input known
// to be linear (by --input-space, by the space its file reports, or a float
// file that reports none) is written display-encoded in sRGB. Nothing when
// --output-space is given, the input is not known to be linear, or the
// configuration has no sRGB space.
std::optional<ColorOptions> DisplayEncoded(const ColorOptions& options, const Header& header);

// How many names an unknown space's message offers.
inline constexpr std::size_t kNearestSpaces = 5;

// A run's colour management: the configuration loaded and the names given
// checked once, and a conversion for each space inputs are in.
class ColorManagement {
 public:
  // Loads the configuration when a colour space is named. Throws UsageError
  // for a configuration that cannot be read or parsed, a name that is none
  // of its spaces, or spaces it cannot convert between.
  explicit ColorManagement(const ColorOptions& options);
  ~ColorManagement();
  ColorManagement(const ColorManagement&) = delete;
  ColorManagement& operator=(const ColorManagement&) = delete;

  // False when no option asks for anything: files go through unchanged.
  bool Active() const { return active_; }

  // The conversion of an input with this header (of a file at `path` in
  // `format`; pixels of no file have an empty header), or nothing when not
  // Active. From any thread. Throws UsageError when a space is needed and
  // none is given or reported, or the configuration has no space of the
  // name the file reports.
  const ColorConversion* For(const Header& header, const std::string& format,
                             const std::string& path) const;

 private:
  std::optional<ColorConversion::Space> Find(const std::string& name) const;
  ColorConversion::Space Resolve(const char* option, const std::string& name) const;
  ColorConversion::Steps StepsBetween(const ColorConversion::Space& from,
                                      const ColorConversion::Space& to) const;
  std::unique_ptr<ColorConversion> Make(const std::optional<ColorConversion::Space>& input) const;
  std::string NeedsInputSpace() const;
  std::string Lister() const;  // the command that lists the spaces

  ColorOptions options_;
  bool active_ = false;
  LoadedColorConfig config_;  // when a space is named
  std::optional<ColorConversion::Space> input_;
  std::optional<ColorConversion::Space> working_;
  std::optional<ColorConversion::Space> output_;
  mutable std::mutex mutex_;
  // By the input space's name as given or reported ("" for none).
  mutable std::map<std::string, std::unique_ptr<ColorConversion>> conversions_;
};

}  // namespace duskara::cli
