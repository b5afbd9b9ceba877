// The look designer's work, apart from HTTP: the images of the command line
// scaled once to the size a preview asks for, previews rendered from them
// as `duskara render` renders a file, which colours a tone mode greys out
// as the effect tells its host, and presets, LUTs and renders made by the
// same code as the commands that make them.
//
// Controls arrive as the command line's texts, by option name ("tones",
// "highlights", ..., "blend"), and are checked by the same code as the
// options; a value the options refuse is refused here with their message.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cli/colour/ColorManagement.h"
#include "cli/files/InputFile.h"
#include "cli/looks/ControlOptions.h"
#include "cli/render/Session.h"

namespace duskara::cli {

struct StudioOptions {
  std::vector<std::string> images;  // files, in the order the page lists them
  std::string outputDir;            // where renders go; empty: the page renders nothing
  ColorOptions color;
  SessionOptions session;  // the library, the preset the page starts from
  std::vector<std::string> presetFiles;
};

// An image fitted into a preview: 8-bit RGBA, alpha 255, row after row.
// The bytes are shared so that a reply sends them without a copy, and the
// studio takes them again for a later preview once nobody holds them.
struct Picture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::shared_ptr<std::vector<std::uint8_t>> rgba;
  double renderMs = 0;  // the render, with its colour conversions
  double encodeMs = 0;  // its conversion to 8 bits
};

// The 8-bit values OpenImageIO's conversion gives floats (scaled by 255,
// rounded half away from zero, clamped), as the writer stores a render at
// --data-type uint8: `count` values, a whole number of pixels of 4.
void FloatsTo8Bit(const float* values, std::uint8_t* out, std::size_t count);

// How the page shows a colour control in a tone mode.
struct ControlShown {
  std::string option;
  bool greyed = false;
};

// A stop of the ramp: the colour control it takes, and where on the strip
// from black (0) to white (1) it lies.
struct RampStop {
  std::string option;
  double position = 0;
};

// The largest preview side the page may ask for, and the smallest.
inline constexpr std::int32_t kMaxPreviewSide = 4096;
inline constexpr std::int32_t kMinPreviewSide = 8;
// Points a side of the ramp's strip.
inline constexpr std::int32_t kRampWidth = 256;

// A render of the page's current look into --output-dir, and how far it is.
struct RenderProgress {
  int done = 0;
  int total = 0;
  bool running = false;
  std::string error;  // why it stopped, one line; empty when it did not
};

// Thrown for a request the studio refuses: a bad value or a bad index.
class StudioRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The images the command line names: files as they are, a sequence
// pattern's frames that exist in frame order, a folder's image files by
// name. Throws UsageError for a name that gives no image.
std::vector<std::string> ExpandImages(const std::vector<std::string>& names);

class Studio {
 public:
  // Loads the effect and checks the colour options and the images' headers;
  // throws UsageError or Failure as the render command would.
  explicit Studio(StudioOptions options);
  ~Studio();
  Studio(const Studio&) = delete;
  Studio& operator=(const Studio&) = delete;

  const StudioOptions& options() const { return options_; }
  std::size_t ImageCount() const { return images_.size(); }
  const InputHeader& Header(std::size_t index) const;

  // The effect's Tones choices, and the controls' starting values as the
  // options take them (the preset's, else the effect's defaults).
  std::vector<std::string> ToneChoices();
  std::map<std::string, std::string> StartingControls();

  // A page numbers its previews in the order it asks for them (requests
  // may arrive in another); a preview whose number is below the highest
  // seen when its turn to render comes is dropped, and one rendering stops
  // when a higher number is seen. Gives false when it is below already.
  bool SeePreview(std::uint64_t number);
  // The preview of image `index` fitted into width x height, with the
  // controls; nothing when a preview numbered above `number` was asked for
  // before it was done (none: never dropped). `effect` false: the image as
  // read, without the effect. An input in a linear space is shown as a
  // picture for a person is (DisplayEncoded).
  std::optional<Picture> Preview(std::size_t index, std::int32_t width, std::int32_t height,
                                 const ControlRequests& controls, bool effect,
                                 std::optional<std::uint64_t> number);
  // The scaled image a preview renders from, as a file (TIFF, or OpenEXR
  // for float images): what `duskara render` of it must match.
  std::string ScaledFile(std::size_t index, std::int32_t width, std::int32_t height,
                         std::string& name);

  // The strip from black to white as the effect renders it.
  Picture Ramp(const ControlRequests& controls);

  // Sets Tones, sends ControlChanged as the host does when a user changes
  // it, and reads back how the effect has the colour controls shown; with
  // the ramp's stops of that mode.
  std::vector<ControlShown> Enabling(const std::string& tones, std::vector<RampStop>& stops);

  // The presets the page lists: built-in, the user's file, the files given.
  struct Listed {
    std::string name;
    std::string origin;
    std::map<std::string, std::string> controls;
  };
  std::vector<Listed> Presets();
  // Saves as `duskara presets --save NAME` does; gives its summary line.
  std::string SavePreset(const std::string& name, const ControlRequests& controls);

  // The LUT `duskara lut` writes for these controls: a .cube of `size`
  // points a side, or a Hald image of `level`. Gives the file's bytes.
  std::string ExportLut(bool cube, int sizeOrLevel, const ControlRequests& controls,
                        std::string& name);

  // Starts rendering the images (all for an empty list) into --output-dir
  // as `duskara render` does, one after another; refuses while one runs.
  void StartRender(std::vector<std::size_t> indices, const ControlRequests& controls);
  RenderProgress Progress();

  // The command lines of the look: `duskara render` of image `index`, and
  // the frei0r filter's string for ffmpeg.
  std::string RenderCommandLine(std::size_t index, const ControlRequests& controls);
  std::string Frei0rText(const ControlRequests& controls);

 private:
  struct Band;
  struct Scaled;
  Scaled& ScaledOf(std::size_t index, std::int32_t width, std::int32_t height);
  // The colour management an image's previews are shown with. Needs
  // renderMutex_.
  const ColorManagement& ShownColor(std::size_t index);
  // A buffer of `size` bytes that no reply holds any more.
  std::shared_ptr<std::vector<std::uint8_t>> PictureBytes(std::size_t size);
  // `image` in 8 bits, on OpenImageIO's threads.
  Picture ToPicture(const hostsim::Image& image);
  std::vector<ControlSetting> Resolve(hostsim::Host& host, const ControlRequests& controls);
  // The controls with every one of the look's seven given, as texts.
  ControlRequests Complete(const ControlRequests& controls);
  SessionOptions SessionFor(const ControlRequests& controls) const;

  StudioOptions options_;
  std::vector<std::string> images_;
  std::vector<InputHeader> headers_;
  ColorManagement color_;
  // How previews are shown, by image once asked; the colour management of
  // each set of options that DisplayEncoded gives, by its spaces.
  std::vector<const ColorManagement*> shown_;
  std::map<std::string, std::unique_ptr<ColorManagement>> shownColors_;
  Session session_;  // its host takes the previews' controls
  // The hosts that render the bands of a preview, one each.
  std::vector<std::unique_ptr<hostsim::Host>> bandHosts_;
  std::unique_ptr<hostsim::Host> controlsHost_;
  std::string scratch_;  // a private folder for the scaled files and LUTs

  std::atomic<std::uint64_t> latestPreview_{0};
  std::mutex stopMutex_;  // the preview rendering and its number
  std::stop_source rendering_;
  std::uint64_t renderingNumber_ = 0;
  std::mutex renderMutex_;  // the preview host and the scaled images
  std::mutex picturesMutex_;
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> pictures_;  // kept for reuse
  std::list<Scaled> scaled_;      // previews' images, the latest first, a few kept
  std::list<Scaled> thumbnails_;  // small ones, kept longer
  std::mutex controlsMutex_;      // the enabling host
  std::mutex lutMutex_;           // LUT exports and preset saves
  std::mutex progressMutex_;
  RenderProgress progress_;
  std::thread renderer_;
};

}  // namespace duskara::cli
