#include "cli/ImageFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "cli/Errors.h"
#include "cli/PendingFile.h"

namespace duskara::cli {
namespace {

using hostsim::Image;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// Stops a reader or writer from (un)premultiplying colour by alpha.
constexpr const char* kUnassociatedAlpha = "oiio:UnassociatedAlpha";

// Tags that say how to show the stored values; they stay true of the
// output because the values are not converted.
constexpr const char* kKeptTags[] = {"oiio:ColorSpace", "oiio:Gamma", "Orientation",
                                     "PixelAspectRatio"};
// Only meaningful for colour data, so not carried from a grey input.
constexpr const char* kColourTags[] = {"ICCProfile"};

TypeDesc FileTypeOf(Depth depth) {
  switch (depth) {
    case Depth::k8:
      return TypeDesc::UINT8;
    case Depth::k16:
      return TypeDesc::UINT16;
    case Depth::kFloat:
      break;
  }
  return TypeDesc::FLOAT;
}

Depth DepthOfFileType(TypeDesc type) {
  if (type == TypeDesc::UINT8) return Depth::k8;
  if (type == TypeDesc::UINT16) return Depth::k16;
  return Depth::kFloat;
}

std::string ErrorOf(const std::string& text, const char* fallback) {
  const std::string line = OneLine(text);
  return line.empty() ? fallback : line;
}

// File values of one depth as host channels, and back.
struct Map8 {
  using File = std::uint8_t;
  using Pixel = Pixel8;
  static constexpr std::uint8_t kFull = 255;
  static std::uint8_t ToHost(File v) { return v; }
  static File ToFile(std::uint8_t h) { return h; }
};
struct Map16 {
  using File = std::uint16_t;
  using Pixel = Pixel16;
  static constexpr std::uint16_t kFull = kHostFull16;
  static std::uint16_t ToHost(File v) { return HostFromFile16(v); }
  static File ToFile(std::uint16_t h) { return FileFromHost16(h); }
};
struct MapF32 {
  using File = float;
  using Pixel = PixelF32;
  static constexpr float kFull = 1.0f;
  static float ToHost(File v) { return v; }
  static File ToFile(float h) { return h; }
};

template <typename Map>
void Fill(Image& image, const std::vector<typename Map::File>& data, int channels) {
  const bool grey = channels < 3;
  const bool alpha = channels == 2 || channels == 4;
  const auto* v = data.data();
  for (std::int32_t y = 0; y < image.height(); ++y) {
    auto* row = image.Row<typename Map::Pixel>(y);
    for (std::int32_t x = 0; x < image.width(); ++x, v += channels) {
      auto& p = row[x];
      p.red = Map::ToHost(v[0]);
      p.green = grey ? p.red : Map::ToHost(v[1]);
      p.blue = grey ? p.red : Map::ToHost(v[2]);
      p.alpha = alpha ? Map::ToHost(v[channels - 1]) : Map::kFull;
    }
  }
}

template <typename Map>
void Read(OIIO::ImageInput& in, Image& image, int channels, const std::string& path) {
  std::vector<typename Map::File> data(static_cast<std::size_t>(image.width()) *
                                       static_cast<std::size_t>(image.height()) *
                                       static_cast<std::size_t>(channels));
  if (!in.read_image(0, 0, 0, channels, OIIO::BaseTypeFromC<typename Map::File>::value,
                     data.data()))
    throw Failure("cannot read " + path + ": " + ErrorOf(in.geterror(), "read error"));
  // What the reader complained of and read past, such as a JPEG cut short.
  WarnAbout(path, in.geterror());
  Fill<Map>(image, data, channels);
}

template <typename Map>
std::vector<typename Map::File> FileValues(const Image& image, int channels) {
  std::vector<typename Map::File> data;
  data.reserve(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) *
               static_cast<std::size_t>(channels));
  for (std::int32_t y = 0; y < image.height(); ++y) {
    const auto* row = image.Row<typename Map::Pixel>(y);
    for (std::int32_t x = 0; x < image.width(); ++x) {
      const auto& p = row[x];
      data.push_back(Map::ToFile(p.red));
      data.push_back(Map::ToFile(p.green));
      data.push_back(Map::ToFile(p.blue));
      if (channels == 4) data.push_back(Map::ToFile(p.alpha));
    }
  }
  return data;
}

template <typename Map>
bool Write(OIIO::ImageOutput& out, const Image& image, int channels) {
  const auto data = FileValues<Map>(image, channels);
  return out.write_image(OIIO::BaseTypeFromC<typename Map::File>::value, data.data());
}

ImageSpec OutputHeader(const Image& image, Depth depth, int channels, const ImageSpec& like) {
  ImageSpec header(image.width(), image.height(), channels, FileTypeOf(depth));
  header.x = like.x;
  header.y = like.y;
  header.full_x = like.full_x;
  header.full_y = like.full_y;
  header.full_width = like.full_width > 0 ? like.full_width : image.width();
  header.full_height = like.full_height > 0 ? like.full_height : image.height();
  header.alpha_channel = channels == 4 ? 3 : -1;
  header.attribute(kUnassociatedAlpha, 1);
  const auto keep = [&](const char* name) {
    if (const OIIO::ParamValue* tag = like.find_attribute(name))
      header.attribute(name, tag->type(), tag->data());
  };
  for (const char* name : kKeptTags) keep(name);
  if (like.nchannels >= 3)
    for (const char* name : kColourTags) keep(name);
  return header;
}

}  // namespace

namespace {

// Opens a file whose first image the tool can render; throws Failure.
std::unique_ptr<OIIO::ImageInput> OpenInput(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    throw Failure("cannot read " + path + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw Failure("cannot read " + path + ": it is a folder");

  ImageSpec config;
  config.attribute(kUnassociatedAlpha, 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in)
    throw Failure("cannot read " + path + ": " +
                  ErrorOf(OIIO::geterror(), "not an image OpenImageIO can read"));
  const ImageSpec& header = HeaderOf(*in);
  if (header.deep) throw Failure("cannot render " + path + ": deep images are not supported");
  if (header.depth > 1)
    throw Failure("cannot render " + path + ": volume images are not supported");
  if (header.nchannels < 1 || header.nchannels > 4)
    throw Failure("cannot render " + path + ": it has " + std::to_string(header.nchannels) +
                  " channels; grey, grey and alpha, RGB and RGBA images can be rendered");
  // The host's rows are addressed with 32-bit byte counts.
  constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max() / sizeof(PixelF32);
  if (header.width < 1 || header.height < 1 || header.width > kMaxSide || header.height > kMaxSide)
    throw Failure("cannot render " + path + ": its size " + std::to_string(header.width) + "x" +
                  std::to_string(header.height) + " is not supported");
  return in;
}

bool HasAlpha(const ImageSpec& header) { return header.nchannels == 2 || header.nchannels == 4; }

}  // namespace

ImageInfo ReadImageInfo(const std::string& path) {
  const QuietLibraries quiet;
  const auto in = OpenInput(path);
  const ImageSpec& header = HeaderOf(*in);
  return {DepthOfFileType(header.format), HasAlpha(header), header.width, header.height};
}

LoadedImage ReadImage(const std::string& path, std::optional<Depth> depth) {
  const QuietLibraries quiet;
  const auto in = OpenInput(path);
  const ImageSpec& header = HeaderOf(*in);
  const Depth renderDepth = depth.value_or(DepthOfFileType(header.format));
  LoadedImage loaded{Image(FormatOf(renderDepth), header.width, header.height), renderDepth,
                     header.nchannels, HasAlpha(header), header};
  switch (loaded.depth) {
    case Depth::k8:
      Read<Map8>(*in, loaded.pixels, header.nchannels, path);
      break;
    case Depth::k16:
      Read<Map16>(*in, loaded.pixels, header.nchannels, path);
      break;
    case Depth::kFloat:
      Read<MapF32>(*in, loaded.pixels, header.nchannels, path);
      break;
  }
  return loaded;
}

int OutputChannels(const LoadedImage& image) { return image.alpha ? 4 : 3; }

void CheckWritable(const std::string& path, Depth depth, int channels) {
  const QuietLibraries quiet;
  auto out = OIIO::ImageOutput::create(path);
  if (!out) {
    OIIO::geterror();  // consumed, so it cannot show up in a later message
    throw UsageError("cannot write " + path + ": no image format is known by its extension");
  }
  const std::string format = out->format_name();
  if (channels == 4 && !out->supports("alpha"))
    throw UsageError("cannot write " + path + ": " + format +
                     " files cannot hold alpha; use --channels rgb or another format");

  PendingFile probe(path);
  ImageSpec header(1, 1, channels, FileTypeOf(depth));
  header.alpha_channel = channels == 4 ? 3 : -1;
  header.attribute(kUnassociatedAlpha, 1);
  if (!out->open(probe.temporaryPath(), header))
    throw UsageError("cannot write " + path + ": " +
                     ErrorOf(out->geterror(), "the format refuses these pixels"));
  const bool holds = HeaderOf(*out).format == header.format && HeaderOf(*out).nchannels == channels;
  // A complete image, so that the writer closes without complaint.
  const std::vector<float> pixel(static_cast<std::size_t>(channels), 0.0f);
  out->write_image(TypeDesc::FLOAT, pixel.data());
  out->close();
  if (!holds)
    throw UsageError("cannot write " + path + ": " + format + " files cannot hold " +
                     std::string(DepthName(depth)) + " pixels; use --depth or another format");
}

void WriteImage(const PendingFile& file, const Image& image, int channels, const ImageSpec& like) {
  const QuietLibraries quiet;
  const Depth depth = DepthOfFormat(image.format());
  const std::string& target = file.temporaryPath();
  const auto fail = [&](const std::string& why) {
    throw Failure("cannot write " + file.path() + ": " + why);
  };
  auto out = OIIO::ImageOutput::create(target);
  if (!out) fail(ErrorOf(OIIO::geterror(), "no image format is known by its extension"));
  const ImageSpec header = OutputHeader(image, depth, channels, like);
  if (!out->open(target, header)) fail(ErrorOf(out->geterror(), "cannot open"));
  // CheckWritable ran before the render; this only guards against a writer
  // that changed its mind.
  if (HeaderOf(*out).format != header.format || HeaderOf(*out).nchannels != channels) {
    out->close();
    fail(std::string("the format cannot hold ") + DepthName(depth) + " pixels");
  }
  bool written = false;
  switch (depth) {
    case Depth::k8:
      written = Write<Map8>(*out, image, channels);
      break;
    case Depth::k16:
      written = Write<Map16>(*out, image, channels);
      break;
    case Depth::kFloat:
      written = Write<MapF32>(*out, image, channels);
      break;
  }
  if (!written) {
    const std::string why = ErrorOf(out->geterror(), "write error");
    out->close();
    fail(why);
  }
  // A writer's messages after a good close are not shown: OpenImageIO 2.4's
  // TIFF writer leaves one about its Exif directory on every file.
  if (!out->close()) fail(ErrorOf(out->geterror(), "write error"));
}

std::vector<float> NormalisedRgba(const Image& image) {
  std::vector<float> rgba;
  rgba.reserve(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) *
               4);
  const auto add = [&](auto& p, float scale) {
    rgba.push_back(static_cast<float>(p.red) * scale);
    rgba.push_back(static_cast<float>(p.green) * scale);
    rgba.push_back(static_cast<float>(p.blue) * scale);
    rgba.push_back(static_cast<float>(p.alpha) * scale);
  };
  for (std::int32_t y = 0; y < image.height(); ++y) {
    for (std::int32_t x = 0; x < image.width(); ++x) {
      switch (image.format()) {
        case kPixelFormatArgb8:
          add(image.At<Pixel8>(x, y), 1.0f / 255.0f);
          break;
        case kPixelFormatArgb16:
          add(image.At<Pixel16>(x, y), 1.0f / kHostFull16);
          break;
        default:
          add(image.At<PixelF32>(x, y), 1.0f);
          break;
      }
    }
  }
  return rgba;
}

}  // namespace duskara::cli
