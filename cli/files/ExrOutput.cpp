/*
 * Writes float pixels to an OpenEXR file through the library's scanline or tile writer, stored as
 * half or float. Build turns the wanted header into an Imf::Header or gives a reason not to, and
 * both ExrWriterRefuses and the ExrWriter constructor rest on it. The caller then repeats Room and
 * Filled in pairs, from the top row down; State keeps the rows between calls and passes them on to
 * OpenEXR, whose bytes reach the CheckedFile through Target. Finish comes after the last Filled,
 * as closing the writer completes the file.
 */
#include "cli/files/ExrOutput.h"

#include <Imath/half.h>
#include <OpenEXR/ImfBoxAttribute.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfChromaticitiesAttribute.h>
#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfRationalAttribute.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <OpenEXR/ImfTileDescriptionAttribute.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <OpenEXR/ImfTimeCodeAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/files/CheckedFile.h"
#include "cli/files/ExrLibrary.h"

namespace duskara::cli {
namespace {

using TypeDesc = ValueType;

// The compressions written directly, by OpenImageIO's names.
std::optional<Imf::Compression> CompressionNamed(std::string_view name) {
  // The match is exact and takes the whole text: "zip" is found, but "ZIP", "zip:4" or "dwaa"
  // gives nothing, and Build then refuses the header.
  constexpr std::array<std::pair<std::string_view, Imf::Compression>, 8> kNames{{
      {"none", Imf::NO_COMPRESSION},
      {"rle", Imf::RLE_COMPRESSION},
      {"zips", Imf::ZIPS_COMPRESSION},
      {"zip", Imf::ZIP_COMPRESSION},
      {"piz", Imf::PIZ_COMPRESSION},
      {"pxr24", Imf::PXR24_COMPRESSION},
      {"b44", Imf::B44_COMPRESSION},
      {"b44a", Imf::B44A_COMPRESSION},
  }};
  for (const auto& [named, compression] : kNames)
    if (named == name) return compression;
  return std::nullopt;
}

// Attributes OpenImageIO writes under the file's standard name, with the
// type they must have.
struct Renamed {
  std::string_view name;
  std::string_view file;
};
constexpr std::array kRenamed{
    Renamed{"DateTime", "capDate"},        Renamed{"ImageDescription", "comments"},
    Renamed{"Copyright", "owner"},         Renamed{"FNumber", "aperture"},
    Renamed{"ExposureTime", "expTime"},    Renamed{"PixelAspectRatio", "pixelAspectRatio"},
    Renamed{"smpte:TimeCode", "timeCode"},
};

// Attributes OpenImageIO's writer turns into something else (other names,
// units or several attributes), or that tell it how to write; such a
// header goes to it.
constexpr std::array<std::string_view, 21> kLeftToOiio{
    "XResolution", "YResolution",   "ResolutionUnit", "Orientation",    "textureformat",
    "ICCProfile",  "worldtocamera", "worldtoscreen",  "worldtoNDC",     "envmap",
    "keyCode",     "xDensity",      "multiView",      "deepImageState", "name",
    "type",        "tiles",         "chunkCount",     "version",        "view",
    "lineOrder"};
// What OpenImageIO's writer leaves out of the file.
constexpr std::array<std::string_view, 3> kNotWritten{"oiio:ColorSpace", "oiio:subimages",
                                                      "oiio:UnassociatedAlpha"};

// Reads the attribute's bytes as T without a check, so Put compares the type, and with it the
// number of values, before each use.
template <typename T>
const T* Values(const Attribute& value) {
  return static_cast<const T*>(value.data());
}

// Puts `value` into `header` as OpenImageIO's writer does; false for one
// this writer does not write.
bool Put(const Attribute& value, Imf::Header& header) {
  const std::string name = value.name();
  const TypeDesc type = value.type();
  std::string to = name;
  for (const Renamed& r : kRenamed)
    if (r.name == name) to = r.file;
  const bool standard = to != name;
  // Channels and windows come from the header's own fields in Build; an attribute of the same name
  // would overwrite them.
  if (name.starts_with("oiio:") || name.starts_with("openexr:") ||
      std::find(kLeftToOiio.begin(), kLeftToOiio.end(), name) != kLeftToOiio.end() ||
      name == "channels" || name == "dataWindow" || name == "displayWindow")
    return false;
  // Metadata of other formats' own blocks, but their text.
  if ((name.starts_with("Exif:") || name.starts_with("GPS:") || name.starts_with("IPTC:") ||
       name.starts_with("XMP:")) &&
      type != TypeDesc::STRING)
    return false;
  // Eight floats are four x, y pairs, in the order red, green, blue, white that
  // Imf::Chromaticities takes.
  if (name == "chromaticities") {
    if (type != TypeDesc(TypeDesc::FLOAT, 8)) return false;
    const float* c = Values<float>(value);
    header.insert(to, Imf::ChromaticitiesAttribute(Imf::Chromaticities(
                          {c[0], c[1]}, {c[2], c[3]}, {c[4], c[5]}, {c[6], c[7]})));
    return true;
  }
  if (name == "smpte:TimeCode") {
    if (type != kTypeTimeCode) return false;
    const unsigned* code = Values<unsigned>(value);
    header.insert(to, Imf::TimeCodeAttribute(Imf::TimeCode(code[0], code[1])));
    return true;
  }
  if (standard && type != TypeDesc::STRING && type != TypeDesc::FLOAT) return false;
  if (name == "PixelAspectRatio" && type != TypeDesc::FLOAT) return false;
  if ((name == "screenWindowCenter" && type != TypeDesc(TypeDesc::FLOAT, TypeDesc::VEC2)) ||
      (name == "screenWindowWidth" && type != TypeDesc::FLOAT))
    return false;

  if (type == TypeDesc::STRING) {
    if (value.strings().size() != 1) return false;
    header.insert(to, Imf::StringAttribute(value.strings().front()));
  } else if (type == TypeDesc::INT) {
    header.insert(to, Imf::IntAttribute(*Values<int>(value)));
  } else if (type == TypeDesc::FLOAT) {
    header.insert(to, Imf::FloatAttribute(*Values<float>(value)));
  } else if (type == TypeDesc::DOUBLE) {
    header.insert(to, Imf::DoubleAttribute(*Values<double>(value)));
  } else if (type == TypeDesc(TypeDesc::INT, TypeDesc::VEC2)) {
    const int* v = Values<int>(value);
    header.insert(to, Imf::V2iAttribute(Imath::V2i(v[0], v[1])));
  } else if (type == TypeDesc(TypeDesc::FLOAT, TypeDesc::VEC2)) {
    const float* v = Values<float>(value);
    header.insert(to, Imf::V2fAttribute(Imath::V2f(v[0], v[1])));
  } else if (type == TypeDesc(TypeDesc::INT, TypeDesc::VEC3, TypeDesc::VECTOR)) {
    const int* v = Values<int>(value);
    header.insert(to, Imf::V3iAttribute(Imath::V3i(v[0], v[1], v[2])));
  } else if (type == TypeDesc(TypeDesc::FLOAT, TypeDesc::VEC3, TypeDesc::VECTOR)) {
    const float* v = Values<float>(value);
    header.insert(to, Imf::V3fAttribute(Imath::V3f(v[0], v[1], v[2])));
  } else if (type == TypeDesc(TypeDesc::FLOAT, TypeDesc::MATRIX33)) {
    Imath::M33f m;
    std::memcpy(&m.x[0][0], value.data(), sizeof m.x);
    header.insert(to, Imf::M33fAttribute(m));
  } else if (type == kTypeMatrix44) {
    Imath::M44f m;
    std::memcpy(&m.x[0][0], value.data(), sizeof m.x);
    header.insert(to, Imf::M44fAttribute(m));
  } else if (type == TypeDesc(TypeDesc::DOUBLE, TypeDesc::MATRIX44)) {
    Imath::M44d m;
    std::memcpy(&m.x[0][0], value.data(), sizeof m.x);
    header.insert(to, Imf::M44dAttribute(m));
  } else if (type == TypeDesc(TypeDesc::INT, TypeDesc::VEC2, TypeDesc::NOXFORM, 2)) {
    // Four ints are the low corner, then the high one: 0, 0, 99, 49 is a box 100 wide and 50 high,
    // as both corners lie inside it.
    const int* v = Values<int>(value);
    header.insert(to, Imf::Box2iAttribute(Imath::Box2i({v[0], v[1]}, {v[2], v[3]})));
  } else if (type == TypeDesc(TypeDesc::FLOAT, TypeDesc::VEC2, TypeDesc::NOXFORM, 2)) {
    const float* v = Values<float>(value);
    header.insert(to, Imf::Box2fAttribute(Imath::Box2f({v[0], v[1]}, {v[2], v[3]})));
  } else if (type.basetype == TypeDesc::STRING && type.aggregate == TypeDesc::SCALAR &&
             type.arraylen >= 2) {
    Imf::StringVector strings;
    for (const std::string& text : value.strings()) strings.push_back(text);
    header.insert(to, Imf::StringVectorAttribute(strings));
  } else if (type == kTypeRational) {
    const int* v = Values<int>(value);
    // OpenEXR keeps the denominator unsigned, so -2 would turn into 4294967294; a negative one is
    // refused instead.
    if (v[1] < 0) return false;
    header.insert(to, Imf::RationalAttribute(Imf::Rational(v[0], static_cast<unsigned>(v[1]))));
  } else {
    return false;
  }
  return true;
}

// The local time as an image's DateTime gives it.
std::string Now() {
  // localtime_r fills a struct of the caller's, not one shared between threads. The text looks
  // like 2031:04:09 07:05:00, each part padded with zeros.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y:%m:%d %H:%M:%S", &local);
  return text.data();
}

// The file's header for `wanted`, or why it is left to OpenImageIO.
std::string Build(const Header& wanted, Depth depth, Imf::Header& header) {
  // An empty string means success. After any other result `header` may be half filled and must not
  // be used.
  if (depth != Depth::kFloat) return "a render depth other than float";
  if (wanted.tile_width < 0 || wanted.tile_height < 0 ||
      (wanted.tile_width == 0) != (wanted.tile_height == 0) || wanted.tile_depth != 1)
    return "tiles";
  if (wanted.deep || wanted.depth != 1 || wanted.z != 0) return "a deep or volume image";
  if (wanted.format != TypeDesc::HALF && wanted.format != TypeDesc::FLOAT)
    return "a stored type other than half or float";
  for (const TypeDesc& type : wanted.channelformats)
    if (type != wanted.format) return "channels of several types";
  if (wanted.nchannels < 1 || wanted.nchannels > 4 ||
      wanted.channelnames.size() != static_cast<std::size_t>(wanted.nchannels))
    return "its channels";
  // OpenEXR finds channels by name, so two alike would become one in the file; the set is smaller
  // than the list when a name repeats.
  const std::set<std::string> names(wanted.channelnames.begin(), wanted.channelnames.end());
  if (names.size() != wanted.channelnames.size() || names.contains("")) return "its channels";
  if (wanted.width < 1 || wanted.height < 1 || wanted.full_width < 1 || wanted.full_height < 1)
    return "its windows";
  // OpenEXR's windows include their last pixel, hence the - 1: x = 10 with a width of 100 runs
  // from 10 to 109.
  const Imath::Box2i display(
      {wanted.full_x, wanted.full_y},
      {wanted.full_x + wanted.full_width - 1, wanted.full_y + wanted.full_height - 1});
  const Imath::Box2i data({wanted.x, wanted.y},
                          {wanted.x + wanted.width - 1, wanted.y + wanted.height - 1});
  header = Imf::Header(display, data);
  // One level of tiles, as OpenImageIO writes an image with no mip levels.
  if (wanted.tile_width > 0)
    header.setTileDescription(Imf::TileDescription(static_cast<unsigned>(wanted.tile_width),
                                                   static_cast<unsigned>(wanted.tile_height)));
  const Imf::PixelType type = wanted.format == TypeDesc::HALF ? Imf::HALF : Imf::FLOAT;
  // The channel list is kept sorted by name, so the file's order may differ from the wanted one;
  // State::Write ties each channel to its values by name.
  for (const std::string& name : wanted.channelnames)
    header.channels().insert(name, Imf::Channel(type));
  for (const Attribute& value : wanted.extra_attribs) {
    const std::string name = value.name();
    // This comes before Put, which would refuse any name starting with "oiio:" and so the whole
    // header.
    if (std::find(kNotWritten.begin(), kNotWritten.end(), name) != kNotWritten.end()) continue;
    // Imf::Header already has a compression, so it is set in place. Without this attribute the one
    // it starts with stays.
    if (name == "compression") {
      const std::optional<Imf::Compression> compression =
          value.type() == TypeDesc::STRING ? CompressionNamed(value.get_string()) : std::nullopt;
      if (!compression) return "its attribute compression";
      header.compression() = *compression;
      continue;
    }
    try {
      if (!Put(value, header)) return "its attribute " + name;
    } catch (const std::exception&) {  // a name OpenEXR holds with another type
      return "its attribute " + name;
    }
  }
  // OpenImageIO's writer dates a file that has no date.
  if (!wanted.find_attribute("DateTime")) header.insert("capDate", Imf::StringAttribute(Now()));
  try {
    header.sanityCheck(wanted.tile_width > 0);
  } catch (const std::exception&) {
    return "a header OpenEXR does not take";
  }
  return "";
}

// The output's bytes, written where OpenEXR asks, every write checked.
class Target : public Imf::OStream {
 public:
  Target(CheckedFile& file, const std::string& shown) : OStream(shown.c_str()), file_(file) {}
  void write(const char c[], int n) override {
    file_.pwrite(c, static_cast<std::size_t>(std::max(n, 0)), static_cast<std::int64_t>(at_));
    at_ += static_cast<std::uint64_t>(std::max(n, 0));
  }
  std::uint64_t tellp() override { return at_; }
  // Only moves the place of the next write. OpenEXR goes back this way at the end to fill in the
  // table of chunk offsets it left room for after the header.
  void seekp(std::uint64_t at) override { at_ = at; }

 private:
  CheckedFile& file_;
  std::uint64_t at_ = 0;
};

}  // namespace

// Runs the whole of Build on a header that is then dropped, so nothing is opened or written. The
// constructor takes no depth and builds as for float, so a render depth is tested only here.
std::string ExrWriterRefuses(const Header& header, Depth depth) {
  Imf::Header file;
  return Build(header, depth, file);
}

struct ExrWriter::State {
  State(CheckedFile& checked, const std::string& shown) : target(checked, shown) {}
  std::string cannot;
  // Declared before the two writers so that it is destroyed after them: they hold a reference to
  // it and still write through it as they close.
  Target target;
  // Just one of `file` and `tiles` is opened, chosen by tile_width; after Finish neither is.
  std::optional<Imf::OutputFile> file;
  std::optional<Imf::TiledOutputFile> tiles;
  Header wanted;
  // The pending rows, then the band that Room made space for; float even when the file stores
  // halves.
  std::vector<float> values;
  std::vector<half> halves;
  std::int32_t row = 0;      // the first row not yet written
  std::int32_t pending = 0;  // rows held for a row of tiles not yet whole

  std::size_t RowValues() const {
    return static_cast<std::size_t>(wanted.width) * static_cast<std::size_t>(wanted.nchannels);
  }
  // Writes `rows` rows of `values` from `row` on.
  void Write(std::int32_t rows);
};

ExrWriter::ExrWriter(CheckedFile& file, const Header& header, const std::string& shown)
    : state_(std::make_unique<State>(file, shown)) {
  state_->cannot = "cannot write " + shown;
  state_->wanted = header;
  Imf::Header made;
  const std::string refused = Build(header, Depth::kFloat, made);
  if (!refused.empty()) throw Failure(state_->cannot + ": " + refused);
  try {
    if (header.tile_width > 0)
      state_->tiles.emplace(state_->target, made, ExrThreads());
    else
      state_->file.emplace(state_->target, made, ExrThreads());
  } catch (const std::exception& error) {
    throw Failure(state_->cannot + ": " + OneLineOr(error.what(), "write error"));
  }
}

ExrWriter::~ExrWriter() {
  try {
    state_->file.reset();
    state_->tiles.reset();
  } catch (...) {  // a writer left unfinished by a failure; its file is not kept
  }
}

// Gives the caller space for `rows` rows behind the pending ones, which resize keeps. With 5 rows
// of 100 pixels and 3 channels pending, the pointer is 1500 floats in. It holds until the next
// Room, as resize may move the buffer.
std::byte* ExrWriter::Room(std::int32_t rows) {
  const std::size_t held = state_->RowValues() * static_cast<std::size_t>(state_->pending);
  state_->values.resize(held + state_->RowValues() * static_cast<std::size_t>(rows));
  return reinterpret_cast<std::byte*>(state_->values.data() + held);
}

void ExrWriter::Filled(std::int32_t rows) {
  State& state = *state_;
  const std::int32_t held = state.pending + rows;
  // Tiles are written a whole row of them at a time (the last row as it
  // ends); the rows of one not yet whole wait for the next band.
  std::int32_t ready = held;
  // Take tiles 64 high, an image of 150 rows and bands of 50. The first band has 50 held and
  // writes none; the second has 100 and writes 64, leaving 36. The third makes 86, which reach the
  // image's end, so all are written.
  if (state.tiles && state.row + held < state.wanted.height)
    ready = held / state.wanted.tile_height * state.wanted.tile_height;
  if (ready > 0) state.Write(ready);
  const std::size_t rowValues = state.RowValues();
  // What is left moves to the front, where Room expects it: of 100 rows held and 64 written, rows
  // 64 to 99 become 0 to 35.
  std::copy(state.values.begin() + static_cast<std::ptrdiff_t>(rowValues * ready),
            state.values.begin() + static_cast<std::ptrdiff_t>(rowValues * held),
            state.values.begin());
  state.pending = held - ready;
  state.row += ready;
}

void ExrWriter::State::Write(std::int32_t rows) {
  const auto channels = static_cast<std::size_t>(wanted.nchannels);
  const bool halved = wanted.format == TypeDesc::HALF;
  const std::size_t count = RowValues() * static_cast<std::size_t>(rows);
  // OpenEXR converts only on reading: halves are made here, rounded to the
  // nearest as OpenImageIO rounds them.
  if (halved) {
    // Only the rows being written are converted; `values` stays float, so rows left pending are
    // not touched.
    halves.resize(count);
    std::transform(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count),
                   halves.begin(), [](float value) { return half(value); });
  }
  const std::size_t valueBytes = halved ? sizeof(half) : sizeof(float);
  char* base =
      halved ? reinterpret_cast<char*>(halves.data()) : reinterpret_cast<char*>(values.data());
  const std::size_t pixelBytes = channels * valueBytes;
  Imf::FrameBuffer frame;
  // Values lie pixel by pixel, so each channel starts c values in and steps a whole pixel: for
  // three halves, offsets 0, 2 and 4 and a step of 6 bytes. Make is given the block's first pixel
  // in data window coordinates, so the buffer need only hold this block.
  for (std::size_t c = 0; c < channels; ++c)
    frame.insert(wanted.channelnames[c],
                 Imf::Slice::Make(halved ? Imf::HALF : Imf::FLOAT, base + c * valueBytes,
                                  Imath::V2i(wanted.x, wanted.y + row), wanted.width, rows,
                                  pixelBytes, pixelBytes * static_cast<std::size_t>(wanted.width)));
  try {
    if (tiles) {
      tiles->setFrameBuffer(frame);
      const int tileRows = wanted.tile_height;
      // Tile indices include both ends. `row` is a multiple of the tile height, as Filled writes a
      // partial row of tiles only at the image's end: row 64 with 86 rows and tiles 64 high gives
      // tile rows 1 to 2.
      tiles->writeTiles(0, tiles->numXTiles() - 1, row / tileRows, (row + rows - 1) / tileRows);
    } else {
      file->setFrameBuffer(frame);
      // Writes the next `rows` scanlines after those already written, so blocks must come in order
      // from the top.
      file->writePixels(rows);
    }
  } catch (const std::exception& error) {
    throw Failure(cannot + ": " + OneLineOr(error.what(), "write error"));
  }
}

// Call it once the last Filled has brought the rows to the full height, as it writes no pending
// pixels itself.
void ExrWriter::Finish() {
  try {
    state_->file.reset();  // writes the table of chunks
    state_->tiles.reset();
  } catch (const std::exception& error) {
    throw Failure(state_->cannot + ": " + OneLineOr(error.what(), "write error"));
  }
}

}  // namespace duskara::cli
