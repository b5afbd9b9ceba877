#include "cli/render/Sheet.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/base/Interrupts.h"
#include "cli/base/QuietLibraries.h"
#include "cli/base/Terminal.h"
#include "cli/files/BufferOutput.h"
#include "cli/files/WriteProbe.h"
#include "cli/files/ImageLibrary.h"
#include "cli/files/InputFile.h"
#include "cli/files/OutputPlan.h"
#include "cli/files/PendingFile.h"
#include "cli/files/PixelMaps.h"
#include "cli/looks/PresetControls.h"

namespace duskara::cli {
namespace {

// fonts-dejavu-core; OpenImageIO finds it among the system's fonts.
constexpr const char* kLabelFont = "DejaVuSans";
constexpr int kLabelSize = 16;
constexpr int kLabelHeight = SheetLayout::kLabelHeight;
constexpr float kBackground[3] = {0.13f, 0.13f, 0.14f};
constexpr float kLabelColour[3] = {0.92f, 0.92f, 0.92f};
// Transparency shows as a checkerboard of these greys.
constexpr int kCheckerSize = 8;
constexpr float kCheckerGreys[2] = {0.42f, 0.58f};

struct Tile {
  std::string label;
  std::unique_ptr<LibraryPicture> picture;
};

// A render as an RGB picture: alpha over a checkerboard, scaled down to the
// tile width.
std::unique_ptr<LibraryPicture> Picture(const hostsim::Image& image, int tileWidth) {
  const std::vector<float> rgba = NormalisedRgba(image);
  std::vector<float> rgb(static_cast<std::size_t>(image.width()) *
                         static_cast<std::size_t>(image.height()) * 3);
  for (std::int32_t y = 0; y < image.height(); ++y) {
    for (std::int32_t x = 0; x < image.width(); ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width()) +
                            static_cast<std::size_t>(x);
      const float back = kCheckerGreys[(x / kCheckerSize + y / kCheckerSize) % 2];
      const float alpha = std::clamp(rgba[i * 4 + 3], 0.0f, 1.0f);
      for (std::size_t c = 0; c < 3; ++c)
        rgb[i * 3 + c] = rgba[i * 4 + c] * alpha + back * (1.0f - alpha);
    }
  }
  const ImageLibrary& images = Images();
  auto flat = images.MakePicture(image.width(), image.height(), 3, ValueType::FLOAT, rgb.data());
  if (image.width() <= tileWidth) return flat;
  const int height = std::max(
      1, static_cast<int>(static_cast<long long>(image.height()) * tileWidth / image.width()));
  return images.Resized(*flat, tileWidth, height);
}

// The type of a host image's values, seen as four channels (A, R, G, B,
// which a resize treats alike).
ValueType ValuesOf(const hostsim::Image& image) {
  const PixelFormat format = image.format();
  return format == kPixelFormatArgb8    ? ValueType::UINT8
         : format == kPixelFormatArgb16 ? ValueType::UINT16
                                        : ValueType::FLOAT;
}

// The input at the tile's size, before anything renders, so that each tile
// is a render and not a render shrunk: an image wider than `tileWidth` is
// scaled down to it by averaging the pixels each new one covers, at the
// depth it renders at. 16-bit values stay within the host's 0..32768, as
// averages of them do.
void ScaleToTile(std::optional<hostsim::Image>& image, int tileWidth) {
  if (!image || image->width() <= tileWidth) return;
  const int height = std::max(
      1, static_cast<int>(static_cast<long long>(image->height()) * tileWidth / image->width()));
  hostsim::Image scaled(image->format(), tileWidth, height);
  const QuietLibraries quiet;
  std::string error;
  if (!Images().ScaleByAverage(image->Row<std::byte>(0), image->width(), image->height(),
                               static_cast<std::ptrdiff_t>(image->buffer().rowBytes),
                               scaled.Row<std::byte>(0), scaled.width(), scaled.height(),
                               static_cast<std::ptrdiff_t>(scaled.buffer().rowBytes), 4,
                               ValuesOf(*image), error))
    throw Failure("cannot scale the input to the tile's size: " + OneLine(error));
  image = std::move(scaled);
}

// The label as it fits under a tile `width` wide: whole, or cut short with
// an ellipsis (three dots), so that no label reaches past its tile into the next one's.
std::string FittedLabel(const std::string& label, int width) {
  const auto fits = [&](const std::string& text) {
    const int size = Images().TextWidth(text, kLabelSize, kLabelFont);
    return size >= 0 && size <= width;
  };
  if (fits(label)) return label;
  // Three dots: OpenImageIO 2.4's text drawing shows no "\u2026".
  static const std::string kEllipsis = "...";
  for (std::size_t keep = label.size(); keep-- > 0;) {
    // Whole UTF-8 characters only.
    if ((static_cast<unsigned char>(label[keep]) & 0xC0) == 0x80) continue;
    const std::string shortened = label.substr(0, keep) + kEllipsis;
    if (keep == 0 || fits(shortened)) return keep == 0 && !fits(kEllipsis) ? "" : shortened;
  }
  return "";
}

}  // namespace

void RunSheet(const SheetOptions& options) {
  RefuseOverwrite(options.input, options.output);
  CheckWritable(options.output, PlainPlan(options.output, ValueType::UINT8, 3));
  // A sheet is a picture for a person: a linear input is shown
  // display-encoded unless --output-space says otherwise.
  const std::optional<ColorOptions> shownOptions =
      DisplayEncoded(options.color, ReadHeader(options.input).header);
  const ColorManagement color(shownOptions ? *shownOptions : options.color);
  Session session(options.session);
  // Colour is converted in float, from the file's values as read.
  FrameBuffers frame;
  const InputHeader input =
      ReadPixels(options.input, color.Active() ? Depth::kFloat : options.depth, frame);
  ScaleToTile(frame.source, options.tileWidth);
  frame.result = frame.source;
  const ColorConversion* conversion = color.For(input.header, input.format, options.input);
  if (options.depth.value_or(input.depth) != Depth::kFloat)
    if (const auto warning = ChannelsAboveOneWarning(session.settings())) Warn(*warning);
  ColorBuffers buffers;
  buffers.threads = static_cast<int>(session.threads());
  const RenderImages images =
      conversion ? conversion->Enter(frame, options.depth.value_or(input.depth), buffers)
                 : RenderImages{*frame.source, *frame.result};
  // A render as the sheet shows it: in the output space.
  const auto shown = [&]() -> const hostsim::Image& {
    return conversion ? conversion->Leave(frame, buffers) : images.result;
  };

  std::vector<Tile> tiles;
  // The input, as a render that changed nothing.
  std::copy(images.source.bytes().begin(), images.source.bytes().end(),
            images.result.bytes().begin());
  tiles.push_back({"Input", Picture(shown(), options.tileWidth)});
  const std::int32_t time = TimeOfFrame(1);
  // `what` says which tile failed: " in Pentone".
  const auto render = [&](hostsim::Host& host, const std::string& what) {
    ThrowIfInterrupted();
    host.SetTime(time, kTimeStep, kTimeScale);
    hostsim::Image source = images.source;
    if (const ErrorCode code = session.Render(host, source, images.result, time))
      throw Failure("the effect failed to render " + options.input + what + ": error " +
                    std::to_string(code));
    return Picture(shown(), options.tileWidth);
  };
  int columns = 0;
  if (options.presets.empty()) {
    const auto tones = FindControl(session.host(), "tones");
    if (!tones) throw Failure("the effect has no Tones control");
    const auto choices = PopupChoices(session.host().controls().Record(*tones));
    auto host = session.MakeHost(session.threads());
    for (std::size_t i = 0; i < choices.size(); ++i) {
      if (choices[i] == kSeparatorChoice) continue;
      host->controls().SetPopup(*tones, static_cast<std::int32_t>(i + 1));
      tiles.push_back({choices[i], render(*host, " in " + choices[i])});
    }
    columns = static_cast<int>(tiles.size());
  } else {
    for (const presets::Preset& preset : options.presets) {
      auto host = session.MakeHost(session.threads());
      ApplyControls(*host, PresetSettings(*host, preset, session.settings()));
      tiles.push_back({preset.name, render(*host, " with preset " + preset.name)});
    }
    columns = SheetLayout::PresetColumns(static_cast<int>(tiles.size()));
  }

  const int tileWidth = tiles.front().picture->width();
  const int tileHeight = tiles.front().picture->height();
  const int count = static_cast<int>(tiles.size());
  const int rows = (count + columns - 1) / columns;
  const ImageLibrary& library = Images();
  const auto sheet =
      library.MakePicture(SheetLayout::TileLeft(columns, tileWidth),
                          SheetLayout::TileTop(rows - 1, tileHeight) + tileHeight + kLabelHeight, 3,
                          ValueType::FLOAT, nullptr);
  const QuietLibraries quiet;
  library.Fill(*sheet, kBackground);
  for (int i = 0; i < count; ++i) {
    const int x = SheetLayout::TileLeft(i % columns, tileWidth);
    const int y = SheetLayout::TileTop(i / columns, tileHeight);
    library.Paste(*sheet, x, y, *tiles[static_cast<std::size_t>(i)].picture);
    const std::string label = FittedLabel(tiles[static_cast<std::size_t>(i)].label, tileWidth);
    if (label.empty()) continue;
    if (!library.DrawText(*sheet, x + tileWidth / 2, y + tileHeight + kLabelHeight * 2 / 3, label,
                          kLabelSize, kLabelFont, kLabelColour))
      throw Failure("cannot draw the labels: " + OneLine(sheet->geterror()) +
                    " (the font comes with the package fonts-dejavu-core)");
  }

  if (conversion) {
    Header described = sheet->header();
    conversion->Describe(described);
    sheet->set_header(described);
  }
  PendingFile file(options.output);
  WriteBuffer(file, *sheet, ValueType::UINT8);
  file.Commit();

  std::string labels;
  for (const Tile& tile : tiles) labels += (labels.empty() ? "" : ", ") + tile.label;
  const std::string encoded =
      shownOptions ? std::string(", shown in ") + kDisplaySpace + " as the input is linear" : "";
  std::printf("wrote %s: %dx%d, %s%s\n", Printable(options.output).c_str(), sheet->width(),
              sheet->height(), labels.c_str(), encoded.c_str());
}

}  // namespace duskara::cli
