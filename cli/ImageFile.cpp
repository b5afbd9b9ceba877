#include "cli/ImageFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/CheckedFile.h"
#include "cli/Errors.h"
#include "cli/FatalPaths.h"
#include "cli/Formats.h"
#include "cli/JpegMarkers.h"
#include "cli/PendingFile.h"

namespace duskara::cli {
namespace {

using hostsim::Image;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// Stops a reader or writer from (un)premultiplying colour by alpha.
constexpr const char* kUnassociatedAlpha = "oiio:UnassociatedAlpha";
// The writing software, which an output names as itself.
constexpr const char* kSoftware = "Software";
constexpr const char* kSoftwareName = "duskara";
constexpr const char* kIccProfile = "ICCProfile";
// Lets the TIFF writer store half, which it otherwise turns into float.
constexpr const char* kTiffHalf = "tiff:half";
// The bits of the stored type a file really uses (10-bit DPX, 12-bit TIFF).
constexpr const char* kBitsPerSample = "oiio:BitsPerSample";
// The TIFF reader's strip height, which OpenImageIO's reading and writing
// of every format rounds its chunks of rows to.
constexpr const char* kRowsPerStrip = "tiff:RowsPerStrip";

// Attributes that describe the file as read, not the output as written: the
// writer derives them from what it is given, or they no longer hold.
constexpr const char* kNotKept[] = {
    "oiio:subimages",                  // one image is written
    "tiff:Compression",                // derived from "compression"
    "tiff:PhotometricInterpretation",  // derived from the channels
    "tiff:ColorSpace",                 // a CMYK or palette file is read as RGB
    "tiff:ExtraSamples",               // derived from the alpha channel
    "oiio:dither",                     // a writer's setting, which would add noise
};
// Prefixes of attributes that describe the pixels the render replaced, or
// that the reader decoded from another one (the ICC profile's fields, which
// writers that store any attribute would store beside the profile).
constexpr const char* kNotKeptPrefixes[] = {"thumbnail_", "ICCProfile:"};

// The stored types --data-type offers.
struct NamedType {
  const char* name;
  TypeDesc::BASETYPE type;
};
constexpr NamedType kDataTypes[] = {{"uint8", TypeDesc::UINT8},
                                    {"uint16", TypeDesc::UINT16},
                                    {"half", TypeDesc::HALF},
                                    {"float", TypeDesc::FLOAT}};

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

// Calls `f` with the map of a depth.
template <typename F>
decltype(auto) WithMap(Depth depth, F&& f) {
  switch (depth) {
    case Depth::k8:
      return f(Map8{});
    case Depth::k16:
      return f(Map16{});
    case Depth::kFloat:
      break;
  }
  return f(MapF32{});
}

std::size_t ValueCount(const Image& image, int channels) {
  return static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) *
         static_cast<std::size_t>(channels);
}

// Rows [first, end) of the image from file values that begin at row
// `first`.
template <typename Map>
void Fill(Image& image, const typename Map::File* v, int channels, std::int32_t first,
          std::int32_t end) {
  const bool grey = channels < 3;
  const bool alpha = channels == 2 || channels == 4;
  for (std::int32_t y = first; y < end; ++y) {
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

// File values of rows [first, end) of the image.
template <typename Map>
void Pack(const Image& image, int channels, std::int32_t first, std::int32_t end,
          typename Map::File* v) {
  for (std::int32_t y = first; y < end; ++y) {
    const auto* row = image.Row<typename Map::Pixel>(y);
    for (std::int32_t x = 0; x < image.width(); ++x) {
      const auto& p = row[x];
      *v++ = Map::ToFile(p.red);
      *v++ = Map::ToFile(p.green);
      *v++ = Map::ToFile(p.blue);
      if (channels == 4) *v++ = Map::ToFile(p.alpha);
    }
  }
}

// The rows read or written at a time. A band of a few megabytes stays in
// the processor's cache between the file's values and the host's pixels,
// where whole frames would be copied through memory; it holds whole blocks
// of the format's own rows (a TIFF strip, up to 256 lines of an OpenEXR
// chunk), so that none is decoded twice. Tiled images go whole.
std::int32_t BandRows(const ImageSpec& header, const std::string& format, std::size_t rowBytes) {
  if (header.tile_width > 0) return header.height;
  constexpr std::size_t kBandBytes = std::size_t{4} << 20;
  const std::int32_t block = format == "openexr" ? 256
                             : format == "tiff"
                                 ? std::max(1, header.get_int_attribute("tiff:RowsPerStrip", 1))
                                 : 1;
  const auto blocks = std::max<std::size_t>(
      1, kBandBytes / std::max<std::size_t>(1, rowBytes * static_cast<std::size_t>(block)));
  const std::size_t rows = blocks * static_cast<std::size_t>(block);
  return static_cast<std::int32_t>(
      std::min<std::size_t>(rows, static_cast<std::size_t>(header.height)));
}

// `values` as room for `count` values of T.
template <typename T>
T* Room(std::vector<std::byte>& values, std::size_t count) {
  values.resize(count * sizeof(T));
  return reinterpret_cast<T*>(values.data());
}

// Makes `image` one of `format` and the size given, keeping what it holds
// when it is one already.
void Ensure(std::optional<Image>& image, PixelFormat format, std::int32_t width,
            std::int32_t height) {
  if (!image || image->format() != format || image->width() != width || image->height() != height)
    image.emplace(format, width, height);
}

bool HasAlpha(const ImageSpec& header) { return header.nchannels == 2 || header.nchannels == 4; }

// Opens a file whose first image the tool can render; throws Failure.
std::unique_ptr<OIIO::ImageInput> OpenInput(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    throw Failure("cannot read " + path + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw Failure("cannot read " + path + ": it is a folder");

  ImageSpec config;
  config.attribute(kUnassociatedAlpha, 1);
  std::string error;
  auto in = OpenReadFormat(path, config, error);
  if (!in) throw Failure("cannot read " + path + ": " + ErrorOf(error, "not an image"));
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
  // OpenImageIO reads rows in chunks of whole strips, by this attribute of
  // any format's file: 0 would divide by zero, a huge count never end.
  // (A TIFF's strips may be taller than the image, up to the largest count
  // of its short form.)
  if (const OIIO::ParamValue* rows = header.find_attribute(kRowsPerStrip)) {
    constexpr int kMaxShortCount = 65535;
    const int count = rows->type() == TypeDesc::INT ? rows->get_int() : 0;
    if (count < 1 || count > std::max(header.height, kMaxShortCount))
      throw Failure("cannot read " + path + ": its " + kRowsPerStrip + " " + rows->get_string() +
                    " is not a count of rows");
  }
  return in;
}

InputHeader HeaderFrom(const OIIO::ImageInput& in) {
  const ImageSpec& header = HeaderOf(in);
  return {header, in.format_name(), DepthOfFileType(header.format), HasAlpha(header)};
}

// Erases the attributes whose names `drop` picks.
template <typename Drop>
void EraseWhere(ImageSpec& header, Drop drop) {
  auto& attributes = header.extra_attribs;
  attributes.erase(
      std::remove_if(attributes.begin(), attributes.end(),
                     [&](const OIIO::ParamValue& a) { return drop(a.name().string()); }),
      attributes.end());
}

void EraseIccProfile(ImageSpec& header) {
  EraseWhere(header, [](const std::string& name) { return name == kIccProfile; });
}

// The input's metadata as the output keeps it.
void KeepMetadata(ImageSpec& out, const InputHeader& input, const std::string& format) {
  const ImageSpec& in = input.header;
  const bool sameFormat = format == input.format;
  const std::string ownPrefix = input.format + ":";
  for (const OIIO::ParamValue& attribute : in.extra_attribs) {
    const std::string name = attribute.name().string();
    if (std::find(std::begin(kNotKept), std::end(kNotKept), name) != std::end(kNotKept)) continue;
    if (std::any_of(std::begin(kNotKeptPrefixes), std::end(kNotKeptPrefixes),
                    [&](const char* prefix) { return name.starts_with(prefix); }))
      continue;
    // Another format's own settings mean nothing to this writer, and a
    // file of another format holds this format's settings only as text
    // some program put there, not as the settings its reader found.
    if (!sameFormat && name.starts_with(ownPrefix)) continue;
    const auto colon = name.find(':');
    if (colon != std::string::npos && name.compare(0, colon, input.format) != 0 &&
        IsFormatName(name.substr(0, colon)))
      continue;
    out.extra_attribs.push_back(attribute);
  }
  if (sameFormat)
    KeepCompression(out);
  else
    DropCompression(out);
  // The bits a file really uses (10-bit DPX, 12-bit TIFF) hold for the same
  // stored type; a writer that cannot store them stores its type whole.
  if (out.format != in.format) out.erase_attribute(kBitsPerSample);
  out.attribute(kSoftware, kSoftwareName);
  // OpenImageIO writes IPTC's creator from Artist as well as from itself,
  // which would double it at every round trip.
  if (in.get_string_attribute("IPTC:Creator") == in.get_string_attribute("Artist"))
    out.erase_attribute("IPTC:Creator");
  // TIFF holds IPTC (and with it the keywords) only when asked.
  if (format == "tiff" && std::any_of(out.extra_attribs.begin(), out.extra_attribs.end(),
                                      [](const OIIO::ParamValue& a) {
                                        const std::string name = a.name().string();
                                        return name.starts_with("IPTC:") || name == "Keywords";
                                      }))
    out.attribute("tiff:write_iptc", 1);

  // A colour profile describes colour pixels: a grey input's does not fit
  // the colour output the render makes.
  if (in.nchannels < 3) EraseIccProfile(out);
}

// A one-pixel header with what decides whether a format can hold a plan.
ImageSpec ProbeHeader(const OutputPlan& plan) {
  const ImageSpec& header = plan.header;
  ImageSpec probe(1, 1, header.nchannels, header.format);
  probe.alpha_channel = header.alpha_channel;
  probe.attribute(kUnassociatedAlpha, 1);
  for (const char* name :
       {kCompressionAttribute, kQualityAttribute, kPngLevelAttribute, kTiffHalf, kBitsPerSample})
    if (const OIIO::ParamValue* value = header.find_attribute(name))
      probe.attribute(name, value->type(), value->data());
  return probe;
}

}  // namespace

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

std::optional<TypeDesc> DataTypeNamed(const std::string& name) {
  for (const NamedType& named : kDataTypes)
    if (name == named.name) return TypeDesc(named.type);
  return std::nullopt;
}

std::string DataTypeName(TypeDesc type) {
  if (type == TypeDesc::UINT8) return "8-bit";
  if (type == TypeDesc::UINT16) return "16-bit";
  if (type == TypeDesc::HALF) return "half";
  if (type == TypeDesc::FLOAT) return "float";
  return type.c_str();
}

namespace {

// Runs `read`, a library's exception (a damaged file can make a reader
// throw) becoming the file's Failure.
template <typename F>
decltype(auto) Reading(const std::string& cannot, F&& read) {
  try {
    return read();
  } catch (const Failure&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw Failure(cannot + ": out of memory");
  } catch (const std::exception& error) {
    throw Failure(cannot + ": " + ErrorOf(error.what(), "read error"));
  }
}

}  // namespace

InputHeader ReadHeader(const std::string& path) {
  const std::string cannot = "cannot read " + path;
  const LibraryWork work(cannot);
  const QuietLibraries quiet;
  return Reading(cannot, [&] {
    const auto in = OpenInput(path);
    InputHeader header = HeaderFrom(*in);
    in->geterror();  // messages about the header come again when the pixels are read
    return header;
  });
}

namespace {

// OpenImageIO's name of the format a path's extension names.
std::string FormatOfOutput(const std::string& output) {
  const QuietLibraries quiet;
  const auto writer = OIIO::ImageOutput::create(output);
  if (!writer) {
    OIIO::geterror();  // consumed, so it cannot show up in a later message
    throw UsageError("cannot write " + output + ": no image format is known by its extension");
  }
  const std::string format = writer->format_name();
  if (!IsWrittenFormat(format))
    throw UsageError("cannot write " + output + ": " + format + " files are not written; duskara " +
                     "writes " + FormatList(WrittenFormats()) + " files");
  return format;
}

}  // namespace

OutputPlan PlainPlan(const std::string& output, TypeDesc type, int channels) {
  OutputPlan plan;
  plan.format = FormatOfOutput(output);
  plan.depth = DepthOfFileType(type);
  plan.header = ImageSpec(1, 1, channels, type);
  plan.header.alpha_channel = channels == 4 ? 3 : -1;
  return plan;
}

OutputPlan PlanOutput(const InputHeader& input, const std::string& output,
                      const OutputOptions& options) {
  OutputPlan plan;
  plan.format = FormatOfOutput(output);
  plan.depth = options.depth.value_or(input.depth);
  // The stored type: as asked; else the depth's, when a depth is asked
  // for; else the input's.
  const TypeDesc stored = options.dataType ? *options.dataType
                          : options.depth  ? FileTypeOf(*options.depth)
                                           : input.header.format;
  const int channels = options.channels.value_or(input.alpha ? 4 : 3);

  const ImageSpec& in = input.header;
  ImageSpec& header = plan.header;
  header = ImageSpec(in.width, in.height, channels, stored);
  header.x = in.x;
  header.y = in.y;
  header.full_x = in.full_x;
  header.full_y = in.full_y;
  header.full_width = in.full_width > 0 ? in.full_width : in.width;
  header.full_height = in.full_height > 0 ? in.full_height : in.height;
  if (plan.format == input.format) {
    header.tile_width = in.tile_width;
    header.tile_height = in.tile_height;
  }
  header.alpha_channel = channels == 4 ? 3 : -1;
  KeepMetadata(header, input, plan.format);
  header.attribute(kUnassociatedAlpha, 1);
  if (stored == TypeDesc::HALF && plan.format == "tiff") header.attribute(kTiffHalf, 1);
  ApplyCompression(header, plan.format, output, options.compression, options.quality);
  return plan;
}

std::string WritableKey(const OutputPlan& plan) {
  const ImageSpec probe = ProbeHeader(plan);
  std::string key =
      plan.format + "/" + probe.format.c_str() + "/" + std::to_string(probe.nchannels);
  for (const OIIO::ParamValue& value : probe.extra_attribs)
    key += "/" + value.name().string() + "=" + value.get_string();
  return key;
}

void CheckWritable(const std::string& output, const OutputPlan& plan,
                   const OutputOptions& options) {
  const std::string work = "cannot write " + output;
  const LibraryWork during(work);
  const QuietLibraries quiet;
  const std::string cannot = work + ": ";
  auto out = OIIO::ImageOutput::create(output);
  if (!out) {
    OIIO::geterror();
    throw UsageError(cannot + "no image format is known by its extension");
  }
  const std::string& format = plan.format;
  const ImageSpec header = ProbeHeader(plan);
  const int channels = header.nchannels;
  if (channels == 4 && !out->supports("alpha"))
    throw UsageError(cannot + format +
                     " files cannot hold alpha; use --channels rgb or another format");

  PendingFile probe(output);
  CheckedFile file(probe.temporaryPath(), output);
  const bool byName = WritesByName(format);
  if (!byName) out->set_ioproxy(&file);
  // A write that failed (a full disk) is the file's failure, not the
  // format's refusal.
  if (!out->open(probe.temporaryPath(), header)) {
    if (byName) file.FindWhyWriterFailed();
    file.ThrowIfFailed();
    throw UsageError(cannot + ErrorOf(out->geterror(), "the format refuses these pixels"));
  }
  const bool holds = HeaderOf(*out).format == header.format && HeaderOf(*out).nchannels == channels;
  // A complete image, so that the writer closes without complaint.
  const std::vector<float> pixel(static_cast<std::size_t>(channels), 0.0f);
  out->write_image(TypeDesc::FLOAT, pixel.data());
  out->close();
  file.Finish();
  if (!holds)
    throw UsageError(cannot + format + " files cannot hold " + DataTypeName(header.format) +
                     " pixels; use --data-type or another format");
  // A writer falls back on its default for a compression it cannot apply to
  // these pixels (TIFF's jpeg to 16-bit ones); the file says what it got.
  if (options.compression) {
    const auto back = OIIO::ImageInput::open(probe.temporaryPath());
    const std::string got = back ? CompressionOf(HeaderOf(*back)) : std::string();
    if (!back) OIIO::geterror();
    if (!got.empty() && got != options.compression->name)
      throw UsageError(cannot + format + " files cannot hold " + DataTypeName(header.format) +
                       (channels == 4 ? " RGBA" : " RGB") + " pixels with " +
                       options.compression->name + " compression");
  }
}

namespace {
InputHeader ReadAll(const std::string& path, std::optional<Depth> depth, FrameBuffers& buffers);
}  // namespace

InputHeader ReadPixels(const std::string& path, std::optional<Depth> depth, FrameBuffers& buffers) {
  const std::string cannot = "cannot read " + path;
  const LibraryWork work(cannot);
  const QuietLibraries quiet;
  return Reading(cannot, [&] { return ReadAll(path, depth, buffers); });
}

namespace {

InputHeader ReadAll(const std::string& path, std::optional<Depth> depth, FrameBuffers& buffers) {
  const auto in = OpenInput(path);
  InputHeader input = HeaderFrom(*in);
  const ImageSpec& header = input.header;
  const Depth renderDepth = depth.value_or(input.depth);
  const PixelFormat format = FormatOf(renderDepth);
  WithMap(renderDepth, [&](auto map) {
    using Map = decltype(map);
    using File = typename Map::File;
    const int channels = header.nchannels;
    const std::size_t rowValues =
        static_cast<std::size_t>(header.width) * static_cast<std::size_t>(channels);
    const std::int32_t band = BandRows(header, input.format, rowValues * sizeof(File));
    File* values = Room<File>(buffers.values, rowValues * static_cast<std::size_t>(band));
    const TypeDesc type = OIIO::BaseTypeFromC<File>::value;
    for (std::int32_t y = 0; y < header.height; y += band) {
      const std::int32_t end = std::min(header.height, y + band);
      const bool read = band == header.height
                            ? in->read_image(0, 0, 0, channels, type, values)
                            : in->read_scanlines(0, 0, header.y + y, header.y + end, 0, 0, channels,
                                                 type, values);
      if (!read)
        throw Failure("cannot read " + path + ": " + ErrorOf(in->geterror(), "read error"));
      // The frame's buffers only once the file has pixels to fill them: a
      // header may claim any size.
      if (y == 0) {
        Ensure(buffers.source, format, header.width, header.height);
        Ensure(buffers.result, format, header.width, header.height);
      }
      Fill<Map>(*buffers.source, values, channels, y, end);
    }
    // What the reader complained of and read past, such as a JPEG cut short.
    WarnAbout(path, in->geterror());
  });
  return input;
}

}  // namespace

void WriteImage(const PendingFile& file, const Image& image, const OutputPlan& plan,
                std::vector<std::byte>& values) {
  const std::string cannot = "cannot write " + file.path();
  const LibraryWork work(cannot);
  const QuietLibraries quiet;
  const Depth depth = DepthOfFormat(image.format());
  const std::string& target = file.temporaryPath();
  CheckedFile checked(target, file.path());
  const bool byName = WritesByName(plan.format);
  // The reason a write failed comes before the writer's own account of it.
  const auto fail = [&](const std::string& why) {
    if (byName) checked.FindWhyWriterFailed();
    checked.ThrowIfFailed();
    throw Failure(cannot + ": " + why);
  };
  const auto open = [&](const ImageSpec& header) {
    auto out = OIIO::ImageOutput::create(target);
    if (!out) fail(ErrorOf(OIIO::geterror(), "no image format is known by its extension"));
    checked.Restart();
    if (!byName) out->set_ioproxy(&checked);
    const bool opened = out->open(target, header);
    return std::make_pair(std::move(out), opened);
  };
  ImageSpec header = plan.header;
  const int channels = header.nchannels;
  if (plan.format == "jpeg")
    for (const std::string& left : FitJpegMarkers(header))
      Warn(file.path() + ": written without the input's " + left + ", more than a JPEG file holds");
  auto [out, opened] = open(header);
  // A writer may refuse the input's colour profile (libpng checks it more
  // strictly than JPEG or TIFF do); the output goes without it, and says so.
  if (!opened && checked.failure() == 0 && header.find_attribute(kIccProfile)) {
    const std::string why = ErrorOf(out->geterror(), "refused");
    EraseIccProfile(header);
    std::tie(out, opened) = open(header);
    if (opened) Warn(file.path() + ": written without the input's ICC profile: " + why);
  }
  if (!opened) fail(ErrorOf(out->geterror(), "cannot open"));
  // CheckWritable ran before the render; this only guards against a writer
  // that changed its mind.
  if (HeaderOf(*out).format != header.format || HeaderOf(*out).nchannels != channels) {
    out->close();
    fail("the format cannot hold " + DataTypeName(header.format) + " pixels");
  }
  // The render's values as its depth's file type; the writer converts them
  // to the stored type, when that is another, once.
  const bool written = WithMap(depth, [&](auto map) {
    using Map = decltype(map);
    using File = typename Map::File;
    const std::size_t rowValues =
        static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(channels);
    const std::int32_t band = BandRows(header, plan.format, rowValues * sizeof(File));
    File* data = Room<File>(values, rowValues * static_cast<std::size_t>(band));
    const TypeDesc type = OIIO::BaseTypeFromC<File>::value;
    for (std::int32_t y = 0; y < image.height(); y += band) {
      const std::int32_t end = std::min(image.height(), y + band);
      Pack<Map>(image, channels, y, end, data);
      if (!(band == image.height()
                ? out->write_image(type, data)
                : out->write_scanlines(header.y + y, header.y + end, 0, type, data)))
        return false;
      // The file is lost with the first write that failed.
      if (checked.failure() != 0) return false;
    }
    return true;
  });
  if (!written) {
    const std::string why = ErrorOf(out->geterror(), "write error");
    out->close();
    fail(why);
  }
  // A writer's messages after a good close are not shown: OpenImageIO 2.4's
  // TIFF writer leaves one about its Exif directory on every file.
  if (!out->close()) fail(ErrorOf(out->geterror(), "write error"));
  checked.Finish();
}

LoadedImage ReadImage(const std::string& path, std::optional<Depth> depth) {
  FrameBuffers buffers;
  InputHeader input = ReadPixels(path, depth, buffers);
  return {std::move(*buffers.source), std::move(input)};
}

std::vector<float> NormalisedRgba(const Image& image) {
  std::vector<float> rgba;
  rgba.reserve(ValueCount(image, 4));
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
