#include "cli/files/ExrInput.h"

#include <OpenEXR/ImfAttribute.h>
#include <OpenEXR/ImfBoxAttribute.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfChromaticitiesAttribute.h>
#include <OpenEXR/ImfCompressionAttribute.h>
#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfLineOrderAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfRationalAttribute.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <OpenEXR/ImfTileDescriptionAttribute.h>
#include <OpenEXR/ImfTiledInputFile.h>
#include <OpenEXR/ImfTiledInputPart.h>
#include <OpenEXR/ImfTimeCodeAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>
#include <OpenEXR/ImfVersion.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/files/ExrLibrary.h"
#include "cli/files/Formats.h"
#include "cli/files/PixelMaps.h"

namespace duskara::cli {
namespace {

using TypeDesc = ValueType;

// The bytes the tool opened, read where OpenEXR asks; it reads past the end
// only of a damaged file, which it is told as OpenEXR's own streams tell it.
class Source : public Imf::IStream {
 public:
  // OpenEXR names the file by `name` in its messages.
  Source(InputBytes& bytes, const std::string& name) : IStream(name.c_str()), bytes_(bytes) {}
  bool read(char c[], int n) override {
    const auto wanted = static_cast<std::size_t>(std::max(n, 0));
    const std::size_t got = bytes_.pread(c, wanted, static_cast<std::int64_t>(at_));
    at_ += got;
    if (got != wanted) throw Iex::InputExc("unexpected end of file");
    return at_ < bytes_.size();
  }
  std::uint64_t tellg() override { return at_; }
  void seekg(std::uint64_t at) override { at_ = at; }
  std::uint64_t size() const { return bytes_.size(); }

 private:
  InputBytes& bytes_;
  std::uint64_t at_ = 0;
};

// The input's bytes: the ones the tool opened, else the file by name (only
// in the tool's own process).
class Bytes {
 public:
  explicit Bytes(const OpenedInput& input) : proxy_(input.bytes) {
    if (!proxy_) {
      own_ = std::make_unique<InputBytes>(input.path);
      if (own_->opened()) proxy_ = own_.get();
    }
  }
  InputBytes* get() const { return proxy_; }

 private:
  std::unique_ptr<InputBytes> own_;
  InputBytes* proxy_;
};

// The name OpenImageIO gives each compression it reads; nothing for the
// others (and for ones newer than it knows).
const char* CompressionName(Imf::Compression compression) {
  switch (compression) {
    case Imf::NO_COMPRESSION:
      return "none";
    case Imf::RLE_COMPRESSION:
      return "rle";
    case Imf::ZIPS_COMPRESSION:
      return "zips";
    case Imf::ZIP_COMPRESSION:
      return "zip";
    case Imf::PIZ_COMPRESSION:
      return "piz";
    case Imf::PXR24_COMPRESSION:
      return "pxr24";
    case Imf::B44_COMPRESSION:
      return "b44";
    case Imf::B44A_COMPRESSION:
      return "b44a";
    case Imf::DWAA_COMPRESSION:
      return "dwaa";
    case Imf::DWAB_COMPRESSION:
      return "dwab";
    default:
      return nullptr;
  }
}

// The scanlines of one chunk of a compression's file.
int ChunkRows(Imf::Compression compression) {
  switch (compression) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION:
      return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION:
      return 32;
    case Imf::DWAB_COMPRESSION:
      return 256;
    default:
      return 1;
  }
}

// Standard attributes OpenImageIO gives under a name of its own, with the
// type they must have.
struct Renamed {
  std::string_view file;
  std::string_view type;
  const char* name;
};
constexpr std::array kRenamed{
    Renamed{"capDate", "string", "DateTime"},
    Renamed{"comments", "string", "ImageDescription"},
    Renamed{"owner", "string", "Copyright"},
    Renamed{"aperture", "float", "FNumber"},
    Renamed{"expTime", "float", "ExposureTime"},
    Renamed{"pixelAspectRatio", "float", "PixelAspectRatio"},
    Renamed{"dwaCompressionLevel", "float", "openexr:dwaCompressionLevel"},
    Renamed{"timeCode", "timecode", "smpte:TimeCode"},
    Renamed{"chromaticities", "chromaticities", "chromaticities"},
};

// Attributes OpenImageIO turns into something else (several attributes,
// other units) or that say the file is not one part of scanlines: such a
// file goes to it.
constexpr std::array<std::string_view, 12> kLeftToOiio{
    "envmap", "keyCode", "xDensity",   "multiView", "deepImageState", "name",
    "type",   "tiles",   "chunkCount", "version",   "view",           "idManifest"};

// Copies one attribute of the file into `made` as OpenImageIO's reader
// does; false for one the direct reader does not carry.
bool Carry(const char* fileName, const Imf::Attribute& attribute, Header& made) {
  const std::string_view name = fileName;
  const std::string_view type = attribute.typeName();
  if (name.starts_with("oiio:") || name.starts_with("openexr:")) return false;
  if (std::find(kLeftToOiio.begin(), kLeftToOiio.end(), name) != kLeftToOiio.end()) return false;
  std::string to(name);
  for (const Renamed& r : kRenamed)
    if (r.file == name) {
      if (r.type != type) return false;
      to = r.name;
    }

  if (const auto* a = dynamic_cast<const Imf::StringAttribute*>(&attribute)) {
    made.attribute(to, a->value());
  } else if (const auto* a = dynamic_cast<const Imf::IntAttribute*>(&attribute)) {
    made.attribute(to, a->value());
  } else if (const auto* a = dynamic_cast<const Imf::FloatAttribute*>(&attribute)) {
    made.attribute(to, a->value());
  } else if (const auto* a = dynamic_cast<const Imf::DoubleAttribute*>(&attribute)) {
    const double value = a->value();
    made.attribute(to, TypeDesc(TypeDesc::DOUBLE), &value);
  } else if (const auto* a = dynamic_cast<const Imf::V2iAttribute*>(&attribute)) {
    made.attribute(to, TypeDesc(TypeDesc::INT, TypeDesc::VEC2), &a->value().x);
  } else if (const auto* a = dynamic_cast<const Imf::V2fAttribute*>(&attribute)) {
    made.attribute(to, TypeDesc(TypeDesc::FLOAT, TypeDesc::VEC2), &a->value().x);
  } else if (const auto* a = dynamic_cast<const Imf::V3iAttribute*>(&attribute)) {
    made.attribute(to, TypeDesc(TypeDesc::INT, TypeDesc::VEC3, TypeDesc::VECTOR), &a->value().x);
  } else if (const auto* a = dynamic_cast<const Imf::V3fAttribute*>(&attribute)) {
    made.attribute(to, TypeDesc(TypeDesc::FLOAT, TypeDesc::VEC3, TypeDesc::VECTOR), &a->value().x);
  } else if (const auto* a = dynamic_cast<const Imf::M33fAttribute*>(&attribute)) {
    made.attribute(to, TypeDesc(TypeDesc::FLOAT, TypeDesc::MATRIX33), &a->value().x[0][0]);
  } else if (const auto* a = dynamic_cast<const Imf::M44fAttribute*>(&attribute)) {
    made.attribute(to, kTypeMatrix44, &a->value().x[0][0]);
  } else if (const auto* a = dynamic_cast<const Imf::M44dAttribute*>(&attribute)) {
    made.attribute(to, TypeDesc(TypeDesc::DOUBLE, TypeDesc::MATRIX44), &a->value().x[0][0]);
  } else if (const auto* a = dynamic_cast<const Imf::Box2iAttribute*>(&attribute)) {
    const std::array<int, 4> box{a->value().min.x, a->value().min.y, a->value().max.x,
                                 a->value().max.y};
    made.attribute(to, TypeDesc(TypeDesc::INT, TypeDesc::VEC2, TypeDesc::NOXFORM, 2), box.data());
  } else if (const auto* a = dynamic_cast<const Imf::Box2fAttribute*>(&attribute)) {
    const std::array<float, 4> box{a->value().min.x, a->value().min.y, a->value().max.x,
                                   a->value().max.y};
    made.attribute(to, TypeDesc(TypeDesc::FLOAT, TypeDesc::VEC2, TypeDesc::NOXFORM, 2), box.data());
  } else if (const auto* a = dynamic_cast<const Imf::StringVectorAttribute*>(&attribute)) {
    const Imf::StringVector& strings = a->value();
    if (strings.size() < 2 || strings.size() > std::size_t{std::numeric_limits<int>::max()})
      return false;
    made.attribute(Attribute(to, TypeDesc(TypeDesc::STRING, static_cast<int>(strings.size())), 1,
                             Attribute::INTERP_CONSTANT, strings));
  } else if (const auto* a = dynamic_cast<const Imf::RationalAttribute*>(&attribute)) {
    if (a->value().d > static_cast<unsigned>(std::numeric_limits<int>::max())) return false;
    const std::array<int, 2> ratio{a->value().n, static_cast<int>(a->value().d)};
    made.attribute(to, kTypeRational, ratio.data());
  } else if (const auto* a = dynamic_cast<const Imf::TimeCodeAttribute*>(&attribute)) {
    const std::array<unsigned, 2> code{a->value().timeAndFlags(), a->value().userData()};
    made.attribute(to, kTypeTimeCode, code.data());
  } else if (const auto* a = dynamic_cast<const Imf::ChromaticitiesAttribute*>(&attribute)) {
    const Imf::Chromaticities& c = a->value();
    const std::array<float, 8> values{c.red.x,  c.red.y,  c.green.x, c.green.y,
                                      c.blue.x, c.blue.y, c.white.x, c.white.y};
    made.attribute(to, TypeDesc(TypeDesc::FLOAT, 8), values.data());
  } else {
    return false;
  }
  return true;
}

// The channels of the files read directly, as OpenEXR lists them (by name)
// and as OpenImageIO orders them, with the channel it calls alpha.
struct Layout {
  std::vector<std::string_view> file;
  std::vector<std::string_view> ordered;
  int alpha;
};
const std::array<Layout, 5> kLayouts{{
    {{"Y"}, {"Y"}, -1},
    {{"A", "Y"}, {"Y", "A"}, 1},
    {{"G", "R"}, {"R", "G"}, -1},
    {{"B", "G", "R"}, {"R", "G", "B"}, -1},
    {{"A", "B", "G", "R"}, {"R", "G", "B", "A"}, 3},
}};

// A file's header, read and checked, and where its chunks' offsets start.
struct Parsed {
  Imf::Header header;  // of the first part, the one read
  bool tiled = false;
  // The chunks of each part of a file of several, the first's first; none
  // for a file of one.
  std::vector<std::uint64_t> partChunks;
  std::uint64_t offsets = 0;
  InputHeader input;
};

// The levels of a tiled file as OpenEXR counts them: the full image, then
// each halved (rounded as the file says) down to one pixel, along both
// axes at once (mipmaps) or each on its own (ripmaps).
int Log2(std::int64_t size, Imf::LevelRoundingMode rounding) {
  int log = 0;
  bool rest = false;
  for (; size > 1; size >>= 1, ++log) rest = rest || (size & 1) != 0;
  return log + (rounding == Imf::ROUND_UP && rest ? 1 : 0);
}

std::int64_t LevelSize(std::int64_t size, int level, Imf::LevelRoundingMode rounding) {
  const std::int64_t scale = std::int64_t{1} << level;
  std::int64_t levelSize = size / scale;
  if (rounding == Imf::ROUND_UP && levelSize * scale < size) ++levelSize;
  return std::max<std::int64_t>(levelSize, 1);
}

// The tiles' count along one axis at each level.
std::vector<std::int64_t> TilesAlong(std::int64_t size, std::int64_t tile, int levels,
                                     Imf::LevelRoundingMode rounding) {
  std::vector<std::int64_t> tiles;
  for (int level = 0; level < levels; ++level)
    tiles.push_back((LevelSize(size, level, rounding) + tile - 1) / tile);
  return tiles;
}

std::optional<Parsed> Parse(const OpenedInput& input, Source& source) {
  if (FormatOfExtension(input.path) != "openexr") return std::nullopt;
  std::array<char, 8> start{};
  if (source.size() < start.size()) return std::nullopt;
  source.read(start.data(), static_cast<int>(start.size()));
  int version = 0;
  std::memcpy(&version, start.data() + 4, sizeof version);
  if (!Imf::isImfMagic(start.data()) || Imf::getVersion(version) != Imf::EXR_VERSION ||
      !Imf::supportsFlags(Imf::getFlags(version)) || Imf::isNonImage(version))
    return std::nullopt;

  Parsed parsed;
  Imf::Header& header = parsed.header;
  const bool multi = Imf::isMultiPart(version);
  header.readFrom(source, version);
  if (multi) {
    // Of several parts, the first is read, as OpenImageIO reads its first
    // image; the others' headers give the sizes of their tables.
    if (!header.hasType() ||
        (header.type() != Imf::SCANLINEIMAGE && header.type() != Imf::TILEDIMAGE))
      return std::nullopt;
    parsed.tiled = header.type() == Imf::TILEDIMAGE;
    for (;;) {
      if (!header.hasChunkCount() || header.chunkCount() < 0) return std::nullopt;
      char end = 0;
      const std::uint64_t at = source.tellg();
      source.read(&end, 1);
      if (end == 0) break;
      source.seekg(at);
      Imf::Header next;
      next.readFrom(source, version);
      if (!next.hasChunkCount() || next.chunkCount() < 0) return std::nullopt;
      parsed.partChunks.push_back(static_cast<std::uint64_t>(next.chunkCount()));
    }
    parsed.partChunks.insert(parsed.partChunks.begin(),
                             static_cast<std::uint64_t>(header.chunkCount()));
  } else {
    parsed.tiled = Imf::isTiled(version);
  }
  header.sanityCheck(parsed.tiled, multi);
  if (parsed.tiled != header.hasTileDescription()) return std::nullopt;
  parsed.offsets = source.tellg();

  const Imath::Box2i& data = header.dataWindow();
  const Imath::Box2i& display = header.displayWindow();
  const std::int64_t width = std::int64_t{data.max.x} - data.min.x + 1;
  const std::int64_t height = std::int64_t{data.max.y} - data.min.y + 1;
  const std::int64_t fullWidth = std::int64_t{display.max.x} - display.min.x + 1;
  const std::int64_t fullHeight = std::int64_t{display.max.y} - display.min.y + 1;
  constexpr std::int64_t kMaxInt = std::numeric_limits<int>::max();
  if (width > kMaxInt || height > kMaxInt || fullWidth > kMaxInt || fullHeight > kMaxInt)
    return std::nullopt;
  // Tiles may be stored in any order; scanlines only top-down or bottom-up.
  if (header.lineOrder() != Imf::INCREASING_Y && header.lineOrder() != Imf::DECREASING_Y &&
      !(parsed.tiled && header.lineOrder() == Imf::RANDOM_Y))
    return std::nullopt;
  std::optional<Imf::TileDescription> tiles;
  if (parsed.tiled) {
    tiles = header.tileDescription();
    if (tiles->xSize < 1 || tiles->ySize < 1 || tiles->xSize > kMaxInt || tiles->ySize > kMaxInt ||
        (tiles->mode != Imf::ONE_LEVEL && tiles->mode != Imf::MIPMAP_LEVELS &&
         tiles->mode != Imf::RIPMAP_LEVELS) ||
        (tiles->roundingMode != Imf::ROUND_DOWN && tiles->roundingMode != Imf::ROUND_UP))
      return std::nullopt;
  }
  const char* compression = CompressionName(header.compression());
  if (!compression) return std::nullopt;

  // The channels.
  std::vector<std::string_view> names;
  std::optional<Imf::PixelType> type;
  for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
    const Imf::Channel& channel = c.channel();
    if (channel.xSampling != 1 || channel.ySampling != 1) return std::nullopt;
    if (channel.type != Imf::HALF && channel.type != Imf::FLOAT) return std::nullopt;
    if (type && *type != channel.type) return std::nullopt;
    type = channel.type;
    names.emplace_back(c.name());
  }
  const auto layout = std::find_if(kLayouts.begin(), kLayouts.end(),
                                   [&](const Layout& l) { return l.file == names; });
  if (layout == kLayouts.end()) return std::nullopt;

  Header made;
  made.x = data.min.x;
  made.y = data.min.y;
  made.z = 0;
  made.width = static_cast<int>(width);
  made.height = static_cast<int>(height);
  made.depth = 1;
  made.full_x = display.min.x;
  made.full_y = display.min.y;
  made.full_z = 0;
  made.full_width = static_cast<int>(fullWidth);
  made.full_height = static_cast<int>(fullHeight);
  made.full_depth = 1;
  made.tile_width = tiles ? static_cast<int>(tiles->xSize) : 0;
  made.tile_height = tiles ? static_cast<int>(tiles->ySize) : 0;
  made.tile_depth = 1;
  made.format = TypeDesc(*type == Imf::HALF ? TypeDesc::HALF : TypeDesc::FLOAT);
  made.nchannels = static_cast<int>(layout->ordered.size());
  made.channelnames.assign(layout->ordered.begin(), layout->ordered.end());
  made.alpha_channel = layout->alpha;
  made.z_channel = -1;

  made.attribute("oiio:ColorSpace", "Linear");
  // Levels are read as OpenImageIO's mip levels, of which the tool reads
  // the first, the full image.
  if (tiles && tiles->mode != Imf::ONE_LEVEL)
    made.attribute("openexr:roundingmode", static_cast<int>(tiles->roundingMode));
  if (tiles && tiles->mode == Imf::MIPMAP_LEVELS) made.attribute("textureformat", "Plain Texture");
  made.attribute("compression", compression);
  std::string partName;
  for (auto a = header.begin(); a != header.end(); ++a) {
    const std::string_view name = a.name();
    if (name == "channels" || name == "compression" || name == "dataWindow" ||
        name == "displayWindow" || name == "lineOrder" || (parsed.tiled && name == "tiles") ||
        (multi && name == "type"))
      continue;
    // What names a part of several, as OpenImageIO gives it.
    if (multi && name == "chunkCount") {
      made.attribute("openexr:chunkCount", header.chunkCount());
      continue;
    }
    if (multi && (name == "name" || name == "view")) {
      const auto* text = dynamic_cast<const Imf::StringAttribute*>(&a.attribute());
      if (!text) return std::nullopt;
      made.attribute(std::string(name), text->value());
      if (name == "name") partName = text->value();
      continue;
    }
    if (!Carry(a.name(), a.attribute(), made)) return std::nullopt;
  }
  if (multi) made.attribute("oiio:subimagename", partName);
  made.attribute(
      "oiio:subimages",
      multi ? static_cast<int>(std::min<std::size_t>(parsed.partChunks.size(), kMaxInt)) : 1);

  parsed.input = {std::move(made), "openexr", Depth::kFloat,
                  layout->ordered.size() == 2 || layout->ordered.size() == 4};
  return parsed;
}

// The chunk a table's entry should name: its first row, for scanlines;
// its tile and level, for tiles.
using ChunkName = std::array<std::int32_t, 4>;

// Calls `chunk` with the name of each chunk of the file in the order of its
// table, while it returns true and the table has at most `most` entries;
// false when it stopped.
template <typename F>
bool EachChunk(const Parsed& parsed, std::uint64_t most, F&& chunk) {
  const Header& made = parsed.input.header;
  if (!parsed.tiled) {
    const int rows = ChunkRows(parsed.header.compression());
    const std::uint64_t chunks = (static_cast<std::uint64_t>(made.height) + rows - 1) / rows;
    if (chunks > most) return false;
    for (std::uint64_t c = 0; c < chunks; ++c)
      if (!chunk(ChunkName{
              static_cast<std::int32_t>(std::int64_t{made.y} + static_cast<std::int64_t>(c) * rows),
              0, 0, 0}))
        return false;
    return true;
  }
  const Imf::TileDescription& tiles = parsed.header.tileDescription();
  const Imf::LevelRoundingMode rounding = tiles.roundingMode;
  int xLevels = 1, yLevels = 1;
  if (tiles.mode == Imf::MIPMAP_LEVELS)
    xLevels = yLevels = Log2(std::max(made.width, made.height), rounding) + 1;
  if (tiles.mode == Imf::RIPMAP_LEVELS) {
    xLevels = Log2(made.width, rounding) + 1;
    yLevels = Log2(made.height, rounding) + 1;
  }
  // A level's scale must stay a whole number of pixels.
  if (xLevels > 31 || yLevels > 31) return false;
  const std::vector<std::int64_t> across = TilesAlong(made.width, tiles.xSize, xLevels, rounding);
  const std::vector<std::int64_t> down = TilesAlong(made.height, tiles.ySize, yLevels, rounding);
  // Mipmaps pair each level across with the same level down.
  std::vector<std::pair<int, int>> levels;
  for (int ly = 0; ly < yLevels; ++ly)
    for (int lx = 0; lx < xLevels; ++lx)
      if (tiles.mode == Imf::RIPMAP_LEVELS || lx == ly) levels.emplace_back(lx, ly);
  std::uint64_t count = 0;
  for (const auto& [lx, ly] : levels) {
    count += static_cast<std::uint64_t>(across[static_cast<std::size_t>(lx)]) *
             static_cast<std::uint64_t>(down[static_cast<std::size_t>(ly)]);
    if (count > most) return false;
  }
  for (const auto& [lx, ly] : levels)
    for (std::int64_t dy = 0; dy < down[static_cast<std::size_t>(ly)]; ++dy)
      for (std::int64_t dx = 0; dx < across[static_cast<std::size_t>(lx)]; ++dx)
        if (!chunk(ChunkName{static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy), lx, ly}))
          return false;
  return true;
}

// Where a chunk's bytes lie in the file.
struct Extent {
  std::uint64_t start = 0, end = 0;
};

// Whether every chunk the offsets name is inside the file, for the rows or
// the tile it should hold: OpenEXR rebuilds a damaged table by its own
// rules, which are OpenImageIO's to follow. Gives where the first part's
// chunks lie.
bool ChunksInside(const Parsed& parsed, Source& source, std::vector<Extent>& extents) {
  const std::uint64_t size = source.size();
  if (parsed.offsets > size) return false;
  // The tables are inside the file, and read whole.
  const std::uint64_t most =
      std::min<std::uint64_t>((size - parsed.offsets) / 8, std::numeric_limits<int>::max() / 8);
  std::uint64_t chunks = 0;
  if (!EachChunk(parsed, most, [&](const ChunkName&) { return ++chunks, true; })) return false;
  // A file of several parts has the tables of all, the first's first, as
  // long as its headers say.
  std::uint64_t all = chunks;
  if (!parsed.partChunks.empty()) {
    if (parsed.partChunks.front() != chunks) return false;
    all = 0;
    for (const std::uint64_t count : parsed.partChunks) {
      if (count > most - all) return false;
      all += count;
    }
  }
  std::vector<std::uint64_t> offsets(all);
  source.seekg(parsed.offsets);
  source.read(reinterpret_cast<char*>(offsets.data()), static_cast<int>(all * 8));
  const std::uint64_t tableEnd = parsed.offsets + all * 8;
  // A chunk starts with its part (of several), its name (a row; a tile's
  // place and level) and the size of its data.
  const std::size_t part = parsed.partChunks.empty() ? 0 : 1;
  const std::size_t names = parsed.tiled ? 4 : 1;
  const std::size_t headBytes = (part + names + 1) * sizeof(std::int32_t);
  std::size_t chunk = 0;
  extents.resize(chunks);
  const bool first = EachChunk(parsed, most, [&](const ChunkName& name) {
    const std::uint64_t at = offsets[chunk];
    std::array<std::int32_t, 6> head{};
    if (at < tableEnd || at > size || size - at < headBytes) return false;
    source.seekg(at);
    source.read(reinterpret_cast<char*>(head.data()), static_cast<int>(headBytes));
    const std::int32_t bytes = head[part + names];
    extents[chunk++] = {at, at + headBytes + static_cast<std::uint64_t>(std::max(bytes, 0))};
    return (part == 0 || head[0] == 0) &&
           std::equal(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(names),
                      head.begin() + static_cast<std::ptrdiff_t>(part)) &&
           bytes > 0 && static_cast<std::uint64_t>(bytes) <= size - at - headBytes;
  });
  if (!first) return false;
  // Of the other parts, whose chunks are not read, each names its part.
  std::uint64_t at = chunks;
  for (std::size_t p = 1; p < parsed.partChunks.size(); ++p)
    for (std::uint64_t c = 0; c < parsed.partChunks[p]; ++c) {
      const std::uint64_t offset = offsets[at++];
      std::int32_t named = -1;
      if (offset < tableEnd || offset > size || size - offset < sizeof named) return false;
      source.seekg(offset);
      source.read(reinterpret_cast<char*>(&named), sizeof named);
      if (named < 0 || static_cast<std::size_t>(named) != p) return false;
    }
  return true;
}

}  // namespace

std::optional<InputHeader> ExrHeader(const OpenedInput& input) {
  if (FormatOfExtension(input.path) != "openexr") return std::nullopt;
  try {
    const Bytes bytes(input);
    if (!bytes.get()) return std::nullopt;
    Source source(*bytes.get(), input.path);
    std::optional<Parsed> parsed = Parse(input, source);
    if (!parsed) return std::nullopt;
    return std::move(parsed->input);
  } catch (...) {  // a header OpenEXR does not take; OpenImageIO has its say
    return std::nullopt;
  }
}

struct ExrPixels::State {
  explicit State(const OpenedInput& input) : bytes(input) {}
  Bytes bytes;
  std::optional<Source> source;
  // One of: scanlines or tiles of one part; of several, the first part's.
  std::optional<Imf::InputFile> file;
  std::optional<Imf::TiledInputFile> tiles;
  std::optional<Imf::MultiPartInputFile> parts;
  std::optional<Imf::InputPart> part;
  std::optional<Imf::TiledInputPart> tilePart;
  std::vector<float> tileRow;  // a row of tiles that only partly falls in a band
  Header made;
  std::int32_t band = 0;
  // The chunks of the full image in the order of its rows: a row of tiles,
  // or one chunk of scanlines, every `groupRows` rows.
  std::vector<Extent> extents;
  std::int32_t groupRows = 1;
  std::size_t groupChunks = 1;

  bool backwards = false;  // stored from the bottom up, or tiles in any order

  // Asks the kernel for the bytes of rows [first, end), where they lie
  // together, of a file whose chunks are read backwards or in jumps, which
  // the kernel does not read ahead as it reads ahead those read in order.
  void Prefetch(std::int32_t first, std::int32_t end) const;

  // Rows [first, end) of the image, `room` holding the first of them.
  Imf::FrameBuffer Frame(std::byte* room, std::int32_t first, std::int32_t end) const;
  template <typename Scanlines>
  void ReadScanlines(Scanlines& in, std::int32_t first, std::int32_t end, std::byte* room);
  // Tiles are decoded straight into the band, but those of a row of them
  // that the band cuts, which go through a row of their own.
  template <typename Tiles>
  void ReadTiles(Tiles& in, std::int32_t first, std::int32_t end, std::byte* room);
};

Imf::FrameBuffer ExrPixels::State::Frame(std::byte* room, std::int32_t first,
                                         std::int32_t end) const {
  const auto channels = static_cast<std::size_t>(made.nchannels);
  constexpr std::size_t kValueBytes = sizeof(float);
  const std::size_t rowBytes = static_cast<std::size_t>(made.width) * channels * kValueBytes;
  Imf::FrameBuffer frame;
  for (std::size_t c = 0; c < channels; ++c)
    frame.insert(made.channelnames[c],
                 Imf::Slice::Make(Imf::FLOAT, room + c * kValueBytes,
                                  Imath::V2i(made.x, made.y + first), std::int64_t{made.width},
                                  std::int64_t{end - first}, channels * kValueBytes, rowBytes));
  return frame;
}

template <typename Scanlines>
void ExrPixels::State::ReadScanlines(Scanlines& in, std::int32_t first, std::int32_t end,
                                     std::byte* room) {
  in.setFrameBuffer(Frame(room, first, end));
  in.readPixels(made.y + first, made.y + end - 1);
}

template <typename Tiles>
void ExrPixels::State::ReadTiles(Tiles& in, std::int32_t first, std::int32_t end, std::byte* room) {
  const std::int32_t tile = made.tile_height;
  const std::size_t rowBytes = static_cast<std::size_t>(made.width) *
                               static_cast<std::size_t>(made.nchannels) * sizeof(float);
  const int across = in.numXTiles(0) - 1;
  // The first row of the next row of tiles after `y`'s, never past `end`
  // (which a large tile's row would overflow).
  const auto next = [&](std::int32_t y) {
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(end, (std::int64_t{y} / tile + 1) * tile));
  };
  // The rows of whole rows of tiles, the last row of the image ending one.
  const std::int32_t wholeFirst = first % tile == 0 ? first : next(first);
  const std::int32_t wholeEnd = end == made.height ? end : end / tile * tile;
  if (wholeFirst < wholeEnd) {
    in.setFrameBuffer(Frame(room + static_cast<std::size_t>(wholeFirst - first) * rowBytes,
                            wholeFirst, wholeEnd));
    in.readTiles(0, across, wholeFirst / tile, (wholeEnd - 1) / tile);
  }
  // The rows of the rows of tiles cut at either end.
  const auto cut = [&](std::int32_t from, std::int32_t to) {
    if (from >= to) return;
    const std::int32_t top = from / tile * tile;
    const auto bottom =
        static_cast<std::int32_t>(std::min<std::int64_t>(made.height, std::int64_t{top} + tile));
    tileRow.resize(rowBytes / sizeof(float) * static_cast<std::size_t>(bottom - top));
    auto* row = reinterpret_cast<std::byte*>(tileRow.data());
    in.setFrameBuffer(Frame(row, top, bottom));
    in.readTiles(0, across, top / tile, top / tile);
    std::memcpy(room + static_cast<std::size_t>(from - first) * rowBytes,
                row + static_cast<std::size_t>(from - top) * rowBytes,
                static_cast<std::size_t>(to - from) * rowBytes);
  };
  if (wholeFirst >= wholeEnd) {
    // Within one row of tiles, or across the edge of two.
    for (std::int32_t from = first; from < end; from = next(from)) cut(from, next(from));
    return;
  }
  cut(first, wholeFirst);
  cut(wholeEnd, end);
}

void ExrPixels::State::Prefetch(std::int32_t first, std::int32_t end) const {
  if (!backwards || first >= end || extents.empty()) return;
  const std::size_t from = static_cast<std::size_t>(first / groupRows) * groupChunks;
  const std::size_t to =
      std::min(extents.size(), static_cast<std::size_t>((end - 1) / groupRows + 1) * groupChunks);
  std::uint64_t low = std::numeric_limits<std::uint64_t>::max(), high = 0, held = 0;
  for (std::size_t c = from; c < to; ++c) {
    low = std::min(low, extents[c].start);
    high = std::max(high, extents[c].end);
    held += extents[c].end - extents[c].start;
  }
  // Chunks scattered over the file are left to be read as they come.
  if (high <= low || high - low > 2 * held) return;
  posix_fadvise(bytes.get()->fd(), static_cast<off_t>(low), static_cast<off_t>(high - low),
                POSIX_FADV_WILLNEED);
}

ExrPixels::ExrPixels(std::unique_ptr<State> state) : state_(std::move(state)) {}
ExrPixels::~ExrPixels() = default;

std::unique_ptr<ExrPixels> ExrPixels::Open(const OpenedInput& input, const InputHeader& header,
                                           Depth depth) {
  if (depth != Depth::kFloat || FormatOfExtension(input.path) != "openexr") return nullptr;
  auto state = std::make_unique<State>(input);
  if (!state->bytes.get()) return nullptr;
  Source& source = state->source.emplace(*state->bytes.get(), input.path);
  try {
    const std::optional<Parsed> parsed = Parse(input, source);
    if (!parsed || !ChunksInside(*parsed, source, state->extents)) return nullptr;
    state->backwards = parsed->header.lineOrder() != Imf::INCREASING_Y;
    if (parsed->tiled) {
      state->groupRows = parsed->input.header.tile_height;
      state->groupChunks = static_cast<std::size_t>(
          (std::int64_t{parsed->input.header.width} + parsed->input.header.tile_width - 1) /
          parsed->input.header.tile_width);
    } else {
      state->groupRows = ChunkRows(parsed->header.compression());
    }
    source.seekg(0);
    if (parsed->partChunks.empty()) {
      if (parsed->tiled)
        state->tiles.emplace(source, ExrThreads());
      else
        state->file.emplace(source, ExrThreads());
    } else {
      state->parts.emplace(source, ExrThreads());
      if (parsed->tiled)
        state->tilePart.emplace(*state->parts, 0);
      else
        state->part.emplace(*state->parts, 0);
    }
  } catch (...) {
    return nullptr;
  }
  state->made = header.header;
  const Header& made = state->made;
  const std::size_t rowBytes = static_cast<std::size_t>(made.width) *
                               static_cast<std::size_t>(made.nchannels) * sizeof(float);
  // Whole rows of tiles, which OpenEXR decodes at once: a band that ends
  // inside one would have it decoded again for the next.
  state->band = made.tile_height > 0 ? BlockBandRows(made.height, made.tile_height, rowBytes)
                                     : BandRows(made, header.format, rowBytes);
  return std::unique_ptr<ExrPixels>(new ExrPixels(std::move(state)));
}

std::int32_t ExrPixels::BandHeight() const { return state_->band; }

void ExrPixels::Decode(std::int32_t first, std::int32_t end, std::byte* room) {
  State& state = *state_;
  // This band's bytes, and the next band's, to come while this one is
  // rendered.
  state.Prefetch(first, std::min(state.made.height, end + (end - first)));
  if (state.file) state.ReadScanlines(*state.file, first, end, room);
  if (state.part) state.ReadScanlines(*state.part, first, end, room);
  if (state.tiles) state.ReadTiles(*state.tiles, first, end, room);
  if (state.tilePart) state.ReadTiles(*state.tilePart, first, end, room);
}

bool DecodeExr(const OpenedInput& input, const InputHeader& header, Depth depth, BandSink& sink) {
  const std::unique_ptr<ExrPixels> pixels = ExrPixels::Open(input, header, depth);
  if (!pixels) return false;
  const Header& made = header.header;
  const std::size_t rowBytes = static_cast<std::size_t>(made.width) *
                               static_cast<std::size_t>(made.nchannels) * sizeof(float);
  const std::int32_t band = pixels->BandHeight();
  sink.Start(header, depth, band, rowBytes * static_cast<std::size_t>(band));
  for (std::int32_t y = 0; y < made.height; y += band) {
    const std::int32_t end = std::min(made.height, y + band);
    pixels->Decode(y, end, sink.Room());
    sink.Filled(y, end);
  }
  return true;
}

}  // namespace duskara::cli
