// OpenEXR read through OpenEXR directly: the same header, attribute by
// attribute, and the same values as through OpenImageIO, over a table of
// files; the files left to OpenImageIO, one for each thing the direct path
// does not carry; damaged files; and the sandboxed decoder against the
// tool's own process.
#include <Imath/half.h>
#include <OpenEXR/ImfBoxAttribute.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDoubleAttribute.h>
#include <OpenEXR/ImfEnvmapAttribute.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIO.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfKeyCodeAttribute.h>
#include <OpenEXR/ImfMatrixAttribute.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfRationalAttribute.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <OpenEXR/ImfTiledOutputFile.h>
#include <OpenEXR/ImfTiledOutputPart.h>
#include <OpenEXR/ImfVecAttribute.h>
#include <OpenEXR/ImfVersion.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "cli/files/DataTypes.h"
#include "cli/files/Decoder.h"
#include "cli/files/ExrInput.h"
#include "cli/files/ExrOutput.h"
#include "cli/files/OutputFile.h"
#include "cli/files/OutputPlan.h"
#include "cli/files/PendingFile.h"
#include "cli/files/PixelMaps.h"
#include "tests/cli/support/CliSupport.h"
#include "tests/cli/support/DirectCodecs.h"

namespace duskara::testing {
namespace {

using OIIO::ImageSpec;
using OIIO::ParamValue;
using OIIO::TypeDesc;

// A header as lines: every field the tool reads, then each attribute in
// order with its type and its value's bytes.
std::vector<std::string> Described(const ImageSpec& h) {
  // The result is meant for EXPECT_EQ on two vectors, so a mismatch shows which line differs. The
  // order of the attributes counts too: two headers with the same attributes in another order come
  // out unequal.
  std::vector<std::string> lines;
  // A fold over the arguments: each number is followed by a space, so join(3, 2) gives "3 2 ". The
  // trailing space also parts the last number from the format name appended below.
  const auto join = [](auto... v) { return ((std::to_string(v) + " ") + ...); };
  lines.push_back(join(h.x, h.y, h.z, h.width, h.height, h.depth, h.full_x, h.full_y, h.full_z,
                       h.full_width, h.full_height, h.full_depth, h.tile_width, h.tile_height,
                       h.tile_depth, h.nchannels, h.alpha_channel, h.z_channel, int(h.deep)) +
                  h.format.c_str());
  // Channel names end in commas and channel types in semicolons, so the two lists cannot run into
  // each other. OpenImageIO leaves channelformats empty when all channels share one type, and the
  // line then stops after the names.
  std::string names;
  for (const std::string& name : h.channelnames) names += name + ",";
  for (const TypeDesc& type : h.channelformats) names += std::string(type.c_str()) + ";";
  lines.push_back(names);
  for (const ParamValue& value : h.extra_attribs) {
    std::string line =
        value.name().string() + " " + value.type().c_str() + " " + value.get_string(0);
    // The data of a string attribute is a pointer to its characters, so its bytes would be an
    // address and tell nothing about the value. The text already in the line is enough for
    // strings. For numbers the bytes catch what the printed text can hide, such as two floats that
    // print alike.
    if (value.type().basetype != TypeDesc::STRING) {
      const auto* bytes = static_cast<const unsigned char*>(value.data());
      line += " |";
      for (std::size_t i = 0; i < value.type().size(); ++i) {
        line += ' ';
        line += std::to_string(bytes[i]);
      }
    }
    lines.push_back(line);
  }
  return lines;
}

// Every value of a file's first image as OpenImageIO reads it as float,
// with its header.
std::vector<std::byte> OiioValues(const std::string& path, ImageSpec* header = nullptr) {
  // The hint has to be handed over when the file is opened. The other place in these tests that
  // reads reference values through OpenImageIO sets the same one, so both references are read on
  // equal terms.
  ImageSpec config;
  config.attribute(cli::kUnassociatedAlpha, 1);
  auto in = OIIO::ImageInput::open(path, &config);
  EXPECT_TRUE(in) << OIIO::geterror();
  // A failed EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
  // value, so this return keeps the null reader from being used. The caller gets no values, and
  // its header stays as it was.
  if (!in) return {};
  const ImageSpec& h = cli::HeaderOf(*in);
  if (header) *header = h;
  // The buffer holds interleaved floats whatever type the file stores. The default RawExr, 21 by
  // 37 with four channels, needs 777 * 4 * 4 = 12432 bytes.
  std::vector<std::byte> values(h.image_pixels() * static_cast<std::size_t>(h.nchannels) *
                                sizeof(float));
  EXPECT_TRUE(in->read_image(0, 0, 0, h.nchannels, TypeDesc::FLOAT, values.data()))
      << in->geterror();
  return values;
}

// What a raw OpenEXR file of the table holds.
struct RawExr {
  std::vector<std::string> channels = {"R", "G", "B", "A"};
  Imf::PixelType type = Imf::HALF;
  Imf::Compression compression = Imf::ZIP_COMPRESSION;
  Imf::LineOrder order = Imf::INCREASING_Y;
  // Both corners of an OpenEXR window belong to it, so these defaults describe an image of 21 by
  // 37 pixels and not 20 by 36.
  Imath::Box2i data{Imath::V2i(0, 0), Imath::V2i(20, 36)};
  Imath::Box2i display{Imath::V2i(0, 0), Imath::V2i(20, 36)};
  // The default does nothing but is not empty: RawHeader calls it without a check, and calling an
  // empty std::function throws.
  std::function<void(Imf::Header&)> attributes = [](Imf::Header&) {};
  // The values, channel after channel, as the bits of their type; noise
  // when empty.
  std::vector<std::uint32_t> bits;
  // Scanlines when none.
  std::optional<Imf::TileDescription> tiles;
};

// The channels of `raw` over `window`, each its own plane of values (of
// the first level, else noise of another seed), with the frame buffer
// that reads from them.
struct RawPlanes {
  RawPlanes(const RawExr& raw, const Imath::Box2i& window, std::uint32_t seed) {
    // The window includes its last column and row, hence the + 1: from -4 to 0 is five pixels.
    const int width = window.max.x - window.min.x + 1;
    const int height = window.max.y - window.min.y + 1;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    const std::size_t valueBytes = raw.type == Imf::HALF ? 2 : 4;
    for (std::size_t c = 0; c < raw.channels.size(); ++c) {
      std::vector<std::uint32_t> bits(count);
      // Each channel gets a seed of its own, so that swapped channels show up as different values.
      const std::vector<float> noise = NoiseF32(count, static_cast<std::uint32_t>(seed + c));
      for (std::size_t i = 0; i < count; ++i) {
        if (!raw.bits.empty()) {
          // The index runs on through the channels and wraps at the end of the list. With 777
          // pixels and the 12 edge floats, channel 1 starts at value 777 % 12 = 9, so the channels
          // do not hold the same value at the same pixel.
          bits[i] = raw.bits[(c * count + i) % raw.bits.size()];
        } else if (raw.type == Imf::HALF) {
          bits[i] = half(noise[i]).bits();
        } else {
          std::memcpy(&bits[i], &noise[i], 4);
        }
      }
      // Halves packed two to a word, as the slice reads them.
      std::vector<std::uint32_t> packed(count);
      if (raw.type == Imf::HALF) {
        auto* h = reinterpret_cast<std::uint16_t*>(packed.data());
        for (std::size_t i = 0; i < count; ++i) h[i] = static_cast<std::uint16_t>(bits[i]);
      } else {
        packed = bits;
      }
      // The plane is stored before its address is taken. When the outer vector grows later, the
      // inner vectors are moved and keep their buffers, so the slices made earlier still point at
      // live values.
      planes.push_back(std::move(packed));
      // Make takes the window's corner as the origin, so the pixel at window.min reads the first
      // value of the plane. This lets windows with negative or shifted corners use planes that
      // start at index zero.
      frame.insert(raw.channels[c],
                   Imf::Slice::Make(raw.type, planes.back().data(), window.min, width, height,
                                    valueBytes, valueBytes * static_cast<std::size_t>(width)));
    }
  }
  // The frame buffer holds bare pointers into these planes. They have to live until the write has
  // returned, and a copy of this struct would have a frame that still points into the original's
  // planes.
  std::vector<std::vector<std::uint32_t>> planes;
  Imf::FrameBuffer frame;
};

// The attributes are applied after the windows, line order and compression are set, so a case's
// function may overrule them. The tile description comes last and is set just for tiled cases.
// OpenEXR keeps channels sorted by name, so the order of raw.channels is not the order in the
// file; slices are matched by name.
Imf::Header RawHeader(const RawExr& raw) {
  Imf::Header header(raw.display, raw.data, 1, Imath::V2f(0, 0), 1, raw.order, raw.compression);
  for (const std::string& name : raw.channels)
    header.channels().insert(name, Imf::Channel(raw.type));
  raw.attributes(header);
  if (raw.tiles) header.setTileDescription(*raw.tiles);
  return header;
}

// Writes `raw` into `out` (a file or a part of one of scanlines) in one go.
template <typename Out>
void WriteScanlines(Out& out, const RawExr& raw) {
  const RawPlanes planes(raw, raw.data, 40);
  out.setFrameBuffer(planes.frame);
  // One call covers the whole height of the data window, 37 rows by default. OpenEXR takes the
  // rows from the bottom up when the header asks for decreasing rows, so the same call serves both
  // orders.
  out.writePixels(raw.data.max.y - raw.data.min.y + 1);
}

// Writes `raw` into `out` (of tiles), each level in one go.
template <typename Out>
void WriteTiles(Out& out, const RawExr& raw) {
  for (int ly = 0; ly < out.numYLevels(); ++ly)
    for (int lx = 0; lx < out.numXLevels(); ++lx) {
      // With mip levels only pairs with lx equal to ly exist, although both counts are the full
      // number of levels. With rip levels each pair exists, and with one level there is just (0,
      // 0).
      if (!out.isValidLevel(lx, ly)) continue;
      // The planes are made anew for the smaller window of each level. The factor 7 keeps the
      // seeds of levels apart: the widest case here, 37 pixels rounded up, has levels 0 to 6
      // across, so level (6, 0) gets 100 and level (0, 1) gets 110. Noise in a level thus differs
      // from the first, and reading the wrong one is noticed.
      const RawPlanes planes(raw, out.dataWindowForLevel(lx, ly),
                             static_cast<std::uint32_t>(40 + 10 * (lx + 7 * ly)));
      out.setFrameBuffer(planes.frame);
      // Tile ranges include both ends, hence the - 1.
      out.writeTiles(0, out.numXTiles(lx) - 1, 0, out.numYTiles(ly) - 1, lx, ly);
    }
}

// Writes `raw` with OpenEXR.
void WriteRaw(const std::string& path, const RawExr& raw) {
  const Imf::Header header = RawHeader(raw);
  // The file object lives just inside its branch. OpenEXR fills in the table of chunk offsets when
  // the object is destroyed, so the file is complete once this function returns.
  if (raw.tiles) {
    Imf::TiledOutputFile file(path.c_str(), header);
    WriteTiles(file, raw);
  } else {
    Imf::OutputFile file(path.c_str(), header);
    WriteScanlines(file, raw);
  }
}

// Writes `parts` as the parts of one file, named "part N" unless their
// attributes name them.
void WriteParts(const std::string& path, const std::vector<RawExr>& parts) {
  std::vector<Imf::Header> headers;
  for (const RawExr& raw : parts) {
    Imf::Header header = RawHeader(raw);
    // Parts of one file need names that differ. The number is the count of headers gathered so
    // far, so the first unnamed part is "part 0", and a part named by its attributes still uses up
    // its number.
    if (!header.hasName()) header.setName("part " + std::to_string(headers.size()));
    // A file of several parts has to state the type of each, while in a file of one part OpenEXR
    // can tell it from the header's tiles.
    header.setType(raw.tiles ? Imf::TILEDIMAGE : Imf::SCANLINEIMAGE);
    headers.push_back(std::move(header));
  }
  // OpenEXR throws here when the parts disagree on attributes they have to share, among them the
  // display window, the time code and the chromaticities.
  Imf::MultiPartOutputFile file(path.c_str(), headers.data(), static_cast<int>(headers.size()));
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (parts[p].tiles) {
      Imf::TiledOutputPart out(file, static_cast<int>(p));
      WriteTiles(out, parts[p]);
    } else {
      Imf::OutputPart out(file, static_cast<int>(p));
      WriteScanlines(out, parts[p]);
    }
  }
}

// A fixture for files written by the helpers above. Its one helper compares two readers on the
// same file, so the values written need not be known, and lossy compressions can be held to exact
// equality.
class ExrFilesTest : public CliTest {
 protected:
  // The header and values the tool's decoder gives (which must have gone
  // the direct way), against OpenImageIO's.
  void ExpectAsOpenImageIo(const std::string& name, bool throughBytes) const {
    const std::string path = Path(name);
    cli::InputBytes bytes(path);
    // With throughBytes the decoder is handed the bytes opened above; without, just the path.
    // Callers try both, since a file may reach the decoder either way.
    const cli::OpenedInput opened{path, throughBytes ? &bytes : nullptr};
    const std::optional<cli::InputHeader> direct = cli::ExrHeader(opened);
    // This ASSERT ends the helper and not the test that called it, so the remaining cases of a
    // table still run. It also guards the use of `direct` below.
    ASSERT_TRUE(direct);
    const cli::InputHeader input = cli::DecodeHeader(opened);
    ImageSpec oiio;
    const std::vector<std::byte> expected = OiioValues(path, &oiio);
    EXPECT_EQ(Described(cli::LibraryHeader(input.header)), Described(oiio));
    // The header from DecodeHeader and the one from ExrHeader are both held against OpenImageIO's.
    // Equal headers from the first alone would not show that the direct reader made them.
    EXPECT_EQ(Described(cli::LibraryHeader(direct->header)), Described(oiio));
    EXPECT_EQ(input.format, "openexr");
    EXPECT_EQ(input.depth, cli::DepthOfFileType(cli::ValueTypeOf(oiio.format)));
    // The expected alpha follows from the number of channels alone: Y A and RGBA have it, Y, R G
    // and RGB do not.
    EXPECT_EQ(input.alpha, oiio.nchannels == 2 || oiio.nchannels == 4);
    const std::unique_ptr<cli::ExrPixels> pixels = cli::ExrPixels::Open(opened, input, input.depth);
    ASSERT_TRUE(pixels);
    // Tiles are decoded a row at a time, never a tile row twice.
    if (const int tile = input.header.tile_height;
        tile > 0 && pixels->BandHeight() < input.header.height) {
      EXPECT_EQ(pixels->BandHeight() % tile, 0);
    }
    Capture sink;
    cli::DecodeImage(opened, std::nullopt, sink);
    // OiioValues reads as float, so half files arrive widened on both sides. The comparison is of
    // bytes and not of floats: it tells -0 from 0, and it lets equal NaNs match, which a
    // comparison of floats would not.
    EXPECT_TRUE(sink.values == expected);
    // The tool's bands need not hold whole rows of tiles: bands that end
    // inside a row of tiles, or hold parts of two.
    if (const int tile = input.header.tile_height; tile > 0) {
      // For tiles of 5 rows these are bands of 3 and 8: the first ends inside a row of tiles, the
      // second holds rows of two. For tiles of 16 they are 9 and 25.
      for (const int band : {tile / 2 + 1, 3 * tile / 2 + 1}) {
        SCOPED_TRACE(band);
        const std::size_t rowBytes = expected.size() / static_cast<std::size_t>(oiio.height);
        std::vector<std::byte> values(expected.size());
        // Rows are counted from the top of the image, not from the data window's corner, and the
        // last band is cut at the height. The same ExrPixels serves both band sizes, so it is also
        // asked to start again at the top after reaching the bottom.
        for (int y = 0; y < oiio.height; y += band)
          pixels->Decode(y, std::min(oiio.height, y + band),
                         values.data() + static_cast<std::size_t>(y) * rowBytes);
        EXPECT_TRUE(values == expected);
      }
    }
  }
};

// Every half value there is, NaNs and infinities among them.
std::vector<std::uint32_t> EveryHalf() {
  // There are 65536 patterns of 16 bits, just enough for one channel of 256 by 256 pixels, so that
  // case holds each pattern once.
  std::vector<std::uint32_t> bits(65536);
  for (std::uint32_t i = 0; i < bits.size(); ++i) bits[i] = i;
  return bits;
}

// Float values at the edges: zeros, denormals, infinities, NaNs with
// payloads.
std::vector<std::uint32_t> EdgeFloats() {
  // The values are given as bits, because a NaN's payload cannot be written as a plain float
  // literal and may change when a float is converted.
  return {0x00000000u, 0x80000000u, 0x00000001u, 0x807fffffu, 0x7f800000u, 0xff800000u,
          0x7fc00000u, 0x7f800001u, 0xffc12345u, 0x3f800000u, 0x7f7fffffu, 0x33800000u};
}

// Each case writes its file under the name it is given, and the loop at the end compares the
// readers on it. To cover another kind of file, add a case; it has to be one the direct reader
// takes, or the helper stops at its first ASSERT.
TEST_F(ExrFilesTest, TheDirectReaderGivesOpenImageIosHeaderAndValues) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> write;
  };
  const auto byOiio = [this](TypeDesc type, int channels, int width, int height, ImageSpec like) {
    return [=, this](const std::string& name) {
      const std::size_t count = static_cast<std::size_t>(width) * height * channels;
      WriteImage(name, FileImage<float>{width, height, channels, type, NoiseF32(count, 7)}, like);
    };
  };
  const auto raw = [this](RawExr r) {
    // The description is captured by value, as the ones made in the loops below are gone by the
    // time the cases are written.
    return [r, this](const std::string& name) { WriteRaw(Path(name), r); };
  };
  const auto parts = [this](std::vector<RawExr> p) {
    return [p, this](const std::string& name) { WriteParts(Path(name), p); };
  };
  ImageSpec compositor;
  compositor.attribute("compression", "piz");
  compositor.attribute("ImageDescription", "comments on the shot");
  compositor.attribute("Copyright", "an owner");
  const float chromaticities[8] = {0.708f, 0.292f, 0.170f,  0.797f,
                                   0.131f, 0.046f, 0.3127f, 0.3290f};
  compositor.attribute("chromaticities", TypeDesc(TypeDesc::FLOAT, 8), chromaticities);
  const int rate[2] = {25, 1};
  compositor.attribute("FramesPerSecond", TypeDesc::TypeRational, rate);
  const unsigned timeCode[2] = {0x01020304u, 0u};
  compositor.attribute("smpte:TimeCode", TypeDesc::TypeTimeCode, timeCode);
  const float camera[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
  compositor.attribute("worldToCamera", TypeDesc::TypeMatrix44, camera);
  compositor.attribute("studio:shot", "sh010");
  compositor.attribute("studio:take", 7);
  compositor.attribute("studio:focus", 2.5f);
  const float direction[3] = {1, 2, 3};
  compositor.attribute("studio:direction", TypeDesc::TypeVector, direction);
  compositor.attribute("DateTime", "2026:12:31 23:59:59");
  // The image is 37 by 29 pixels at (3, 2) in a display window of 48 by 40, so it ends at column
  // 40 and row 31 and leaves a margin on all sides. Data window and display window must therefore
  // be kept apart.
  compositor.x = 3;
  compositor.y = 2;
  compositor.full_x = 0;
  compositor.full_y = 0;
  compositor.full_width = 48;
  compositor.full_height = 40;
  ImageSpec dwa;
  dwa.attribute("compression", "dwaa:100");
  ImageSpec plain;
  plain.attribute("compression", "none");

  RawExr grey;
  grey.channels = {"Y"};
  grey.order = Imf::DECREASING_Y;
  grey.compression = Imf::NO_COMPRESSION;
  // Five by five pixels, of which only column 0 in rows 0 and 1 lies inside the display window.
  // The corners are negative, so a reader that takes coordinates for indexes goes wrong.
  grey.data = {Imath::V2i(-4, -3), Imath::V2i(0, 1)};
  grey.display = {Imath::V2i(0, 0), Imath::V2i(8, 8)};
  RawExr everyHalf;
  everyHalf.channels = {"Y"};
  // 256 by 256 pixels, to match the number of values from EveryHalf.
  everyHalf.data = everyHalf.display = {Imath::V2i(0, 0), Imath::V2i(255, 255)};
  everyHalf.bits = EveryHalf();
  RawExr edges;
  edges.channels = {"Y", "A"};
  edges.type = Imf::FLOAT;
  edges.compression = Imf::RLE_COMPRESSION;
  edges.bits = EdgeFloats();
  RawExr kinds;
  kinds.channels = {"R", "G"};
  kinds.type = Imf::FLOAT;
  kinds.compression = Imf::ZIPS_COMPRESSION;
  // This set is used again by the tiled part, the other parts and the files with levels, so an
  // attribute added here is tested in all of them and has to be one the direct reader carries.
  kinds.attributes = [](Imf::Header& h) {
    Imf::addOwner(h, "own");
    Imf::addComments(h, "com");
    Imf::addCapDate(h, "2020:01:02 03:04:05");
    Imf::addUtcOffset(h, 3600);
    Imf::addLongitude(h, 1.5f);
    Imf::addLatitude(h, 2.5f);
    Imf::addAltitude(h, 3.5f);
    Imf::addFocus(h, 4.5f);
    Imf::addExpTime(h, 0.01f);
    Imf::addAperture(h, 2.8f);
    Imf::addIsoSpeed(h, 100);
    Imf::addFramesPerSecond(h, Imf::Rational(24000, 1001));
    Imf::addTimeCode(h, Imf::TimeCode(1, 2, 3, 4, true));
    Imf::addChromaticities(h, Imf::Chromaticities());
    Imf::addWhiteLuminance(h, 100.f);
    Imf::addWorldToCamera(h, Imath::M44f(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1));
    Imf::addWorldToNDC(h, Imath::M44f());
    Imf::addWrapmodes(h, "clamp");
    Imf::addAdoptedNeutral(h, Imath::V2f(0.3f, 0.3f));
    Imf::addRenderingTransform(h, "rt");
    Imf::addLookModTransform(h, "lmt");
    h.insert("s:str", Imf::StringAttribute("x"));
    h.insert("s:int", Imf::IntAttribute(-7));
    h.insert("s:flt", Imf::FloatAttribute(1.1f));
    h.insert("s:dbl", Imf::DoubleAttribute(1.1));
    h.insert("s:v2i", Imf::V2iAttribute(Imath::V2i(1, -2)));
    h.insert("s:v2f", Imf::V2fAttribute(Imath::V2f(1.5f, 2)));
    h.insert("s:v3i", Imf::V3iAttribute(Imath::V3i(1, 2, 3)));
    h.insert("s:v3f", Imf::V3fAttribute(Imath::V3f(1, 2.25f, 3)));
    h.insert("s:m33f", Imf::M33fAttribute(Imath::M33f(1, 2, 3, 4, 5, 6, 7, 8, 9)));
    h.insert("s:m44d",
             Imf::M44dAttribute(Imath::M44d(0.1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)));
    h.insert("s:b2i", Imf::Box2iAttribute(Imath::Box2i(Imath::V2i(0, -1), Imath::V2i(4, 5))));
    h.insert("s:b2f", Imf::Box2fAttribute(Imath::Box2f(Imath::V2f(0, 0.5f), Imath::V2f(1, 1))));
    // Three strings and not one: a list of one string is among the files left to OpenImageIO,
    // which the next test checks.
    h.insert("s:sv", Imf::StringVectorAttribute({"a", "b", "c"}));
    h.insert("s:rat", Imf::RationalAttribute(Imf::Rational(-1, 3)));
    h.insert("Exif:Foo", Imf::StringAttribute("e"));
  };
  ImageSpec tiled;
  // For the 20 by 18 image this gives two by two tiles, of which just the first is full.
  tiled.tile_width = tiled.tile_height = 16;
  RawExr tall;
  tall.type = Imf::FLOAT;
  // 1000 by 1300 pixels in tiles of 64 by 48 make 16 by 28 tiles. The last column is 40 pixels
  // wide and the last row 4 high.
  tall.data = tall.display = {Imath::V2i(0, 0), Imath::V2i(999, 1299)};
  tall.tiles = Imf::TileDescription(64, 48);
  RawExr across = grey;
  // 51 by 50 pixels. OpenEXR lays the grid of tiles from the data window's corner at (-20, -9) and
  // not from zero, so tiles of 7 by 5 give eight columns, the last two pixels wide, and ten full
  // rows.
  across.data = {Imath::V2i(-20, -9), Imath::V2i(30, 40)};
  across.tiles = Imf::TileDescription(7, 5);
  // Parts of several.
  const auto named = [](const char* name) {
    RawExr r;
    r.channels = {"Y"};
    r.type = Imf::FLOAT;
    r.data = r.display = {Imath::V2i(0, 0), Imath::V2i(5, 4)};
    r.attributes = [name](Imf::Header& h) { h.setName(name); };
    return r;
  };
  RawExr viewed = kinds;
  viewed.tiles = Imf::TileDescription(8, 8);
  // The attributes of `kinds` are copied into this function and run first; the name and view come
  // on top. As the part then has a name, WriteParts leaves it alone.
  viewed.attributes = [kinds = kinds.attributes](Imf::Header& h) {
    kinds(h);
    h.setName("beauty");
    h.setView("left");
  };
  // Parts share their display window and the attributes of the shot.
  RawExr other = grey;
  // The display window of `grey` differs from that of `kinds`, and OpenEXR would refuse to write
  // parts that disagree on it. The data window may stay its own.
  other.display = kinds.display;
  other.attributes = kinds.attributes;
  RawExr large;
  large.channels = {"Y", "A"};
  large.compression = Imf::PIZ_COMPRESSION;
  // OpenEXR allows this order for tiled files only, so the tile description below has to be set as
  // well. One tile of 64 by 64 covers the whole image of 21 by 37.
  large.order = Imf::RANDOM_Y;
  large.tiles = Imf::TileDescription(64, 64);
  std::vector<Case> cases = {
      {"half RGBA piz, a compositor's attributes, a data window",
       byOiio(TypeDesc::HALF, 4, 37, 29, compositor)},
      {"float RGB dwaa at 100", byOiio(TypeDesc::FLOAT, 3, 300, 70, dwa)},
      {"half RGB none, one row", byOiio(TypeDesc::HALF, 3, 5, 1, plain)},
      {"float RGBA zip, taller than a band", byOiio(TypeDesc::FLOAT, 4, 2000, 600, {})},
      {"half Y, decreasing rows, none, a data window left of the display", raw(grey)},
      {"every half value, zip", raw(everyHalf)},
      {"float Y A rle, edge values", raw(edges)},
      {"float R G zips, every kind of attribute", raw(kinds)},
      {"half RGB tiles of OpenImageIO's", byOiio(TypeDesc::HALF, 3, 20, 18, tiled)},
      {"float RGBA tiles, taller than a band", raw(tall)},
      {"half Y tiles across a data window, decreasing", raw(across)},
      {"half Y A tiles larger than the image, in any order", raw(large)},
      {"two parts of float Y", parts({named("left"), named("right")})},
      {"three parts, the first of tiles in a view, the others other images",
       parts({viewed, other, kinds})},
  };
  // Levels: the tool reads the first, the full image.
  for (const Imf::LevelMode mode : {Imf::MIPMAP_LEVELS, Imf::RIPMAP_LEVELS})
    for (const Imf::LevelRoundingMode rounding : {Imf::ROUND_DOWN, Imf::ROUND_UP}) {
      RawExr r = kinds;
      // 37 by 21 pixels: six levels across when rounding down and seven when rounding up.
      // WriteTiles fills each with other noise, so values from a smaller level cannot pass for the
      // first.
      r.data = {Imath::V2i(-3, 2), Imath::V2i(33, 22)};
      r.tiles = Imf::TileDescription(8, 4, mode, rounding);
      cases.push_back({"float R G tiles in levels", raw(r)});
    }
  for (const Imf::Compression compression : {Imf::PXR24_COMPRESSION, Imf::B44_COMPRESSION,
                                             Imf::B44A_COMPRESSION, Imf::DWAB_COMPRESSION}) {
    // Lossy compression changes the values written, but both readers decode the same stored
    // chunks, so their results still have to be equal to the last bit.
    RawExr r;
    r.compression = compression;
    r.order = Imf::DECREASING_Y;
    cases.push_back({"half RGBA, decreasing rows, a lossy compression", raw(r)});
  }
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Numbered names (in0.exr, in1.exr and so on) keep one case from reading the file of another
    // should its own write fail.
    const std::string name = "in" + std::to_string(n++) + ".exr";
    c.write(name);
    ExpectAsOpenImageIo(name, true);
    ExpectAsOpenImageIo(name, false);
  }
}

// The counterpart of the test above: each file must be turned down by the direct path and still
// come out of the tool's decoder with OpenImageIO's header and values. When the direct reader
// learns one of these, its case belongs in the other table.
TEST_F(ExrFilesTest, WhatTheDirectPathDoesNotCarryIsReadByOpenImageIo) {
  struct Case {
    const char* name;
    std::function<void()> write;
    // The depth to decode at; none means the depth the file's own header gives.
    std::optional<cli::Depth> depth;
  };
  // All cases write the same name, so each file replaces the one before it.
  const auto raw = [this](RawExr r) { return [r, this] { WriteRaw(Path("in.exr"), r); }; };
  const auto with = [&](std::function<void(Imf::Header&)> attributes) {
    RawExr r;
    r.attributes = std::move(attributes);
    return raw(r);
  };
  RawExr depthChannel;
  depthChannel.channels = {"R", "G", "B", "Z"};
  RawExr integers;
  integers.channels = {"Y"};
  integers.type = Imf::UINT;
  integers.bits = {0u, 1u, 0xffffffffu, 0x80000000u, 12345u};
  const std::vector<Case> cases = {
      {"two parts, the first with a depth channel",
       [this, depthChannel] {
         // The second part is a plain RGBA image. The file is still turned down, because the first
         // part, the one the tool reads, has the depth channel.
         WriteParts(Path("in.exr"), {depthChannel, RawExr{}});
       },
       std::nullopt},
      {"a depth channel", raw(depthChannel), std::nullopt},
      {"32-bit integers", raw(integers), std::nullopt},
      {"an environment map", with([](Imf::Header& h) { Imf::addEnvmap(h, Imf::ENVMAP_CUBE); }),
       std::nullopt},
      {"a key code", with([](Imf::Header& h) { Imf::addKeyCode(h, Imf::KeyCode(1, 2, 3, 4, 5)); }),
       std::nullopt},
      {"a density", with([](Imf::Header& h) { Imf::addXDensity(h, 300.f); }), std::nullopt},
      {"a colour space of OpenImageIO's",
       with([](Imf::Header& h) { h.insert("oiio:ColorSpace", Imf::StringAttribute("sRGB")); }),
       std::nullopt},
      {"a list of one string",
       with([](Imf::Header& h) { h.insert("one", Imf::StringVectorAttribute({"a"})); }),
       std::nullopt},
      {"a double vector",
       with([](Imf::Header& h) { h.insert("v", Imf::V3dAttribute(Imath::V3d(1, 2, 3))); }),
       std::nullopt},
      {"read at 16 bits", raw(RawExr{}), cli::Depth::k16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    const std::string path = Path("in.exr");
    cli::InputBytes bytes(path);
    const cli::OpenedInput opened{path, &bytes};
    const cli::InputHeader input = cli::DecodeHeader(opened);
    const cli::Depth depth = c.depth.value_or(input.depth);
    // The direct path may turn a file down at its header or on opening its pixels, and either will
    // do. The && keeps Open from being asked once the header has been refused. A change of depth
    // alone, as in the last case, can show up just in Open, since ExrHeader is not told the depth.
    EXPECT_FALSE(cli::ExrHeader(opened) && cli::ExrPixels::Open(opened, input, depth));
    ImageSpec oiio;
    OiioValues(path, &oiio);
    EXPECT_EQ(Described(cli::LibraryHeader(input.header)), Described(oiio));
    // The tool's decoder gives OpenImageIO's values at the depth asked.
    const TypeDesc type = cli::TypeDescOf(cli::FileTypeOf(depth));
    std::vector<std::byte> expected(oiio.image_pixels() * static_cast<std::size_t>(oiio.nchannels) *
                                    type.size());
    ImageSpec config;
    config.attribute(cli::kUnassociatedAlpha, 1);
    auto in = OIIO::ImageInput::open(path, &config);
    ASSERT_TRUE(in && in->read_image(0, 0, 0, oiio.nchannels, type, expected.data()));
    // Start makes room for one band, the decoder fills Room(), and Filled then appends the whole
    // room, whatever rows it was told. The room is used again for the next band, so its values
    // have to be copied out here.
    struct Sink : cli::BandSink {
      void Start(const cli::InputHeader&, cli::Depth, std::int32_t, std::size_t bytes) override {
        room.resize(bytes);
      }
      std::byte* Room() override { return room.data(); }
      void Filled(std::int32_t, std::int32_t) override {
        values.insert(values.end(), room.begin(), room.end());
      }
      std::vector<std::byte> room, values;
    } sink;
    cli::DecodeImage(opened, c.depth, sink);
    // The last band may be shorter than the room, which leaves stale bytes at the end; they are
    // cut off. This relies on the bands before it being full. The min keeps the cut from padding:
    // too few values stay too few, and the comparison fails.
    sink.values.resize(std::min(sink.values.size(), expected.size()));
    EXPECT_TRUE(sink.values == expected);
  }
}

// Where a file's table of chunks starts: after its header.
std::uint64_t TableAt(const std::string& path) {
  Imf::StdIFStream in(path.c_str());
  // The first eight bytes are the magic number and the version with its flags. OpenEXR stores them
  // in little-endian order, so copying the last four into an int gives the version on a
  // little-endian machine.
  std::array<char, 8> start{};
  in.read(start.data(), 8);
  int version = 0;
  std::memcpy(&version, start.data() + 4, 4);
  Imf::Header header;
  header.readFrom(in, version);
  // The headers of several parts end with an empty one.
  while (Imf::isMultiPart(version)) {
    const std::uint64_t at = in.tellg();
    char end = 0;
    in.read(&end, 1);
    if (end == 0) break;
    in.seekg(at);
    header.readFrom(in, version);
  }
  // In a file of several parts the tables follow each other in the order of the parts, so this is
  // where the first part's table starts. Its entries are offsets of eight bytes.
  return in.tellg();
}

TEST_F(ExrFilesTest, DamagedFilesCostOneLineAndNoOutput) {
  const auto save = [this](const std::string& name, const std::string& bytes) {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  };
  // Damaged copies of a file of scanlines, one of tiles and one of two
  // parts. Those taken by the direct reader fail on decoding; the others
  // fail its check of the tables, before any band.
  struct Damaged {
    // Whether ExrHeader and ExrPixels::Open both accept the file, so that the damage shows only
    // once pixels are decoded.
    std::string name;
    bool taken;
  };
  std::vector<Damaged> damaged;
  for (const std::string kind : {"", "tiled-", "parts-"}) {
    RawExr r;
    r.data = r.display = {Imath::V2i(0, 0), Imath::V2i(63, 63)};
    // Values that compress, so that their chunks are stored compressed.
    r.bits = {0x3c00u, 0x3800u, 0x3c00u};
    RawExr tiled = r;
    // Sixteen tiles of 16 by 16, so that the table has at least the two entries swapped below.
    tiled.tiles = Imf::TileDescription(16, 16);
    if (kind == "") WriteRaw(Path("good.exr"), r);
    if (kind == "tiled-") WriteRaw(Path("good.exr"), tiled);
    // The first part's last chunk is not the file's.
    if (kind == "parts-") WriteParts(Path("good.exr"), {tiled, r});
    const std::string good = FileBytes(Path("good.exr"));
    const std::size_t at = TableAt(Path("good.exr"));
    std::filesystem::remove(Path("good.exr"));
    // In the file of two parts the last bytes belong to the second part, which the tool does not
    // read, so damage there would not touch the image it decodes.
    if (kind != "parts-") {
      // The end of the last chunk's compressed bytes.
      std::string corrupt = good;
      // Only the tail of the last chunk's data changes. The header, the table and the length of
      // the file stay right, so nothing is wrong until that chunk is decompressed, when earlier
      // bands may already have been decoded.
      for (std::size_t i = good.size() - 40; i < good.size(); ++i) corrupt[i] = '\x5a';
      save(kind + "corrupt.exr", corrupt);
      // The header and the table survive the cut, but the offsets of the later chunks now point
      // past the end of the file.
      save(kind + "cut.exr", good.substr(0, good.size() / 2));
      damaged.push_back({kind + "corrupt.exr", true});
      damaged.push_back({kind + "cut.exr", false});
    }
    if (kind != "") {
      // The first two chunks' offsets swapped: each is inside the file but
      // holds another tile.
      std::string swapped = good;
      // The entry at `at` is exchanged with the one right after it. Both offsets are still valid
      // places in the file, so testing them against its length finds nothing; the chunk's own
      // coordinates have to be compared with the tile looked for.
      std::swap_ranges(swapped.begin() + static_cast<std::ptrdiff_t>(at),
                       swapped.begin() + static_cast<std::ptrdiff_t>(at + 8),
                       swapped.begin() + static_cast<std::ptrdiff_t>(at + 8));
      save(kind + "swapped.exr", swapped);
      damaged.push_back({kind + "swapped.exr", false});
    }
  }
  {
    // 100000 by 100000 halves are 20 GB of pixels claimed by a file of a few hundred bytes.
    // Uncompressed rows are one chunk each, so the table alone would take 800000 bytes, where just
    // 64 zeros follow the header. The file has to be refused before memory is set aside for its
    // image.
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(99999, 99999));
    Imf::Header header(window, window);
    header.channels().insert("Y", Imf::Channel(Imf::HALF));
    header.compression() = Imf::NO_COMPRESSION;
    // An output stream into a string, so that a header can be written without any pixels. It only
    // appends: seekp does nothing, which is enough for a header written from front to back.
    struct Stream : Imf::OStream {
      explicit Stream(std::string& s) : OStream("huge"), s_(s) {}
      void write(const char c[], int n) override { s_.append(c, static_cast<std::size_t>(n)); }
      std::uint64_t tellp() override { return s_.size(); }
      void seekp(std::uint64_t) override {}
      std::string& s_;
    };
    std::string bytes;
    Stream stream(bytes);
    // These two come before the header because writeTo writes the attributes only. They are copied
    // in the machine's byte order, which is the file's on a little-endian machine.
    const int magic = Imf::MAGIC, version = Imf::EXR_VERSION;
    stream.write(reinterpret_cast<const char*>(&magic), 4);
    stream.write(reinterpret_cast<const char*>(&version), 4);
    header.writeTo(stream);
    bytes += std::string(64, '\0');
    save("huge.exr", bytes);
    damaged.push_back({"huge.exr", false});
  }
  // Counted after the damaged files are saved, so whatever is added later comes from a run of the
  // tool.
  const std::size_t entries = Entries().size();
  for (const Damaged& d : damaged) {
    SCOPED_TRACE(d.name);
    cli::InputBytes bytes(Path(d.name));
    const cli::OpenedInput opened{Path(d.name), &bytes};
    if (const std::optional<cli::InputHeader> header = cli::ExrHeader(opened)) {
      // Open must agree with the table in both directions: a file marked as taken has to open, and
      // one whose header passes but whose chunks do not must give null.
      EXPECT_EQ(cli::ExrPixels::Open(opened, *header, header->depth) != nullptr, d.taken);
    } else {
      EXPECT_FALSE(d.taken);
    }
    // A file the direct reader takes fails the same in the tool's own
    // process.
    for (const bool isolated : {true, false}) {
      // Files turned down by the direct reader are run just with isolation.
      if (!isolated && !d.taken) continue;
      std::vector<std::string> args = {"render", d.name, "out.exr"};
      if (!isolated) args.push_back("--no-isolation");
      const Outcome run = Duskara(args);
      EXPECT_EQ(run.exitCode, 1) << run.err;
      ExpectOneErrorLine(run);
      EXPECT_TRUE(run.err.starts_with("duskara: error: cannot read " + d.name + ": ")) << run.err;
      EXPECT_FALSE(std::filesystem::exists(Path("out.exr")));
      // With out.exr itself absent, a larger count means that some other file was left in the
      // directory.
      EXPECT_EQ(Entries().size(), entries) << "a hidden output left behind";
    }
  }
}

TEST_F(ExrFilesTest, TheSandboxedDecoderReadsAsTheToolsOwnProcess) {
  struct Case {
    const char* name;
    RawExr input;
    std::vector<std::string> options;
  };
  RawExr scanlines;
  scanlines.data = scanlines.display = {Imath::V2i(0, 0), Imath::V2i(130, 300)};
  scanlines.order = Imf::DECREASING_Y;
  scanlines.attributes = [](Imf::Header& h) { Imf::addComments(h, "two ways"); };
  // Rows of tiles in several bands, the last one short; written as
  // OpenImageIO writes no half TIFF, quickly.
  RawExr tiles = scanlines;
  // 4500 rows in tiles of 40 make 112 full rows of tiles and one of 20 rows. The line order and
  // the comment are those of the scanline case.
  tiles.data = tiles.display = {Imath::V2i(0, 0), Imath::V2i(130, 4499)};
  tiles.tiles = Imf::TileDescription(32, 40);
  const std::vector<Case> cases = {
      {"scanlines", scanlines, {}},
      {"tiles", tiles, {"--data-type", "float", "--compression", "none"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRaw(Path("in.exr"), c.input);
    std::vector<std::string> isolated = {"render", "in.exr", "isolated.tif", "--tones", "tritone"};
    isolated.insert(isolated.end(), c.options.begin(), c.options.end());
    std::vector<std::string> here = isolated;
    // Element 2 is the output's name. Apart from it and the switch appended below, the two command
    // lines are the same, so any difference in the results comes from where the file was decoded.
    here[2] = "here.tif";
    here.push_back("--no-isolation");
    ASSERT_EQ(Duskara(isolated).exitCode, 0);
    ASSERT_EQ(Duskara(here).exitCode, 0);
    EXPECT_TRUE(ReadImage<float>("isolated.tif", true).values ==
                ReadImage<float>("here.tif", true).values);
    EXPECT_EQ(HeaderButTime("isolated.tif"), HeaderButTime("here.tif"));
    // Two equal headers could both lack the comment; this makes sure that it came through the
    // sandbox and into the output.
    EXPECT_EQ(ReadHeader("isolated.tif").get_string_attribute("ImageDescription"), "two ways");
  }
}

// A float render of `channels` from `values`, repeated over the image.
hostsim::Image FloatImage(const std::vector<float>& values, int channels, int width, int height) {
  hostsim::Image image(cli::FormatOf(cli::Depth::kFloat), width, height);
  std::vector<float> all(static_cast<std::size_t>(width) * height * channels);
  // The list runs on over interleaved samples and starts over at its end, so one value can fall in
  // different channels on different passes. `values` must not be empty, as the index is taken
  // modulo its size.
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = values[i % values.size()];
  cli::Fill<cli::MapF32>(image, all.data(), channels, 0, height);
  return image;
}

// Writes one image twice, through the tool and through OpenImageIO, and leaves direct.exr and
// oiio.exr side by side for the tests to compare.
class ExrWriteTest : public ExrFilesTest {
 protected:
  // `image` written as `plan` says by the tool's writer in bands of five
  // rows (streamed, as OpenEXR's chunks are not), and by OpenImageIO's OpenEXR writer as the tool
  // used it before.
  void WriteBoth(const hostsim::Image& image, const cli::OutputPlan& plan) const {
    {
      cli::PendingFile file(Path("direct.exr"));
      // The writer works on the pending file, so it is declared after it and destroyed before it.
      cli::BandWriter writer(file, plan, plan.depth);
      std::vector<std::byte> scratch;
      // Tiles through OpenImageIO are written whole, as the tool writes
      // them; OpenEXR's own writer takes bands that end inside a row of
      // tiles.
      const std::int32_t band =
          plan.header.tile_width && !cli::WritesExrDirectly(plan.header, plan.depth)
              ? image.height()
              : 5;
      for (std::int32_t y = 0; y < image.height(); y += band)
        writer.Write(image, y, y, std::min(image.height(), y + band), scratch);
      // The writer is finished before the file is committed, so that what goes to direct.exr,
      // where the tests read it, is complete.
      writer.Finish();
      file.Commit();
    }
    const int channels = plan.header.nchannels;
    std::vector<float> data(static_cast<std::size_t>(image.width()) * image.height() * channels);
    // OpenImageIO is given the same image as packed floats and converts them to the header's type
    // itself. For half files the test therefore also compares how the two paths round and
    // overflow.
    cli::Pack<cli::MapF32>(image, channels, 0, image.height(), data.data());
    auto out = OIIO::ImageOutput::create(Path("oiio.exr"));
    ASSERT_TRUE(out && out->open(Path("oiio.exr"), cli::LibraryHeader(plan.header)))
        << OIIO::geterror();
    ASSERT_TRUE(out->write_image(TypeDesc::FLOAT, data.data())) << out->geterror();
    ASSERT_TRUE(out->close());
  }
};

TEST_F(ExrWriteTest, TheDirectWriterWritesOpenImageIosBytes) {
  struct Case {
    const char* name;
    RawExr input;
    const char* compression;  // of the output, when not the input's; "": none named
  };
  const auto with = [](std::vector<std::string> channels, Imf::PixelType type,
                       Imf::Compression compression, std::function<void(Imf::Header&)> more = {}) {
    RawExr r;
    r.channels = std::move(channels);
    r.type = type;
    r.compression = compression;
    // Without this check an empty function would replace the default that does nothing, and
    // RawHeader would throw on calling it.
    if (more) r.attributes = std::move(more);
    return r;
  };
  RawExr window = with({"R", "G", "B"}, Imf::HALF, Imf::PIZ_COMPRESSION);
  // 38 by 33 pixels, starting two rows above the display window and ending inside it.
  window.data = {Imath::V2i(3, -2), Imath::V2i(40, 30)};
  window.display = {Imath::V2i(0, 0), Imath::V2i(47, 39)};
  RawExr tiles = with({"R", "G", "B", "A"}, Imf::HALF, Imf::ZIP_COMPRESSION);
  // WriteBoth hands over five rows at a time, so the band of rows 15 to 19 ends the first row of
  // tiles and begins the second. The writer has to hold on to tiles that are not yet full.
  tiles.tiles = Imf::TileDescription(16, 16);
  RawExr oddTiles = window;
  oddTiles.type = Imf::FLOAT;
  // The 38 by 33 window gives six columns of tiles, the last three pixels wide, and seven rows,
  // the last three high.
  oddTiles.tiles = Imf::TileDescription(7, 5);
  RawExr largeTiles = with({"Y"}, Imf::HALF, Imf::NO_COMPRESSION);
  largeTiles.tiles = Imf::TileDescription(64, 64);
  // Only attributes the direct writer accepts may be listed here, since the test below expects no
  // refusal. A number under Exif:, for one, is refused, while the string at the end of this list
  // is not.
  const auto everyKind = [](Imf::Header& h) {
    Imf::addOwner(h, "own");
    Imf::addComments(h, "com");
    Imf::addCapDate(h, "2020:01:02 03:04:05");
    Imf::addExpTime(h, 0.01f);
    Imf::addAperture(h, 2.8f);
    Imf::addUtcOffset(h, 3600);
    Imf::addFramesPerSecond(h, Imf::Rational(24000, 1001));
    Imf::addTimeCode(h, Imf::TimeCode(1, 2, 3, 4, true));
    Imf::addChromaticities(h, Imf::Chromaticities());
    Imf::addWorldToCamera(h, Imath::M44f(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1));
    Imf::addAdoptedNeutral(h, Imath::V2f(0.3f, 0.3f));
    h.insert("s:str", Imf::StringAttribute("x"));
    h.insert("s:int", Imf::IntAttribute(-7));
    h.insert("s:flt", Imf::FloatAttribute(1.1f));
    h.insert("s:dbl", Imf::DoubleAttribute(1.1));
    h.insert("s:v2i", Imf::V2iAttribute(Imath::V2i(1, -2)));
    h.insert("s:v3i", Imf::V3iAttribute(Imath::V3i(1, 2, 3)));
    h.insert("s:v3f", Imf::V3fAttribute(Imath::V3f(1, 2.25f, 3)));
    h.insert("s:m33f", Imf::M33fAttribute(Imath::M33f(1, 2, 3, 4, 5, 6, 7, 8, 9)));
    h.insert("s:m44d", Imf::M44dAttribute(Imath::M44d()));
    h.insert("s:b2i", Imf::Box2iAttribute(Imath::Box2i(Imath::V2i(0, -1), Imath::V2i(4, 5))));
    h.insert("s:b2f", Imf::Box2fAttribute(Imath::Box2f(Imath::V2f(0, 0.5f), Imath::V2f(1, 1))));
    h.insert("s:sv", Imf::StringVectorAttribute({"a", "b", "c"}));
    h.insert("s:rat", Imf::RationalAttribute(Imf::Rational(-1, 3)));
    h.insert("Exif:ImageHistory", Imf::StringAttribute("made"));
  };
  const std::vector<Case> cases = {
      {"half RGBA zip", with({"R", "G", "B", "A"}, Imf::HALF, Imf::ZIP_COMPRESSION), nullptr},
      {"float RGB none", with({"R", "G", "B"}, Imf::FLOAT, Imf::NO_COMPRESSION), nullptr},
      {"half Y rle", with({"Y"}, Imf::HALF, Imf::RLE_COMPRESSION), nullptr},
      {"float Y A zips", with({"Y", "A"}, Imf::FLOAT, Imf::ZIPS_COMPRESSION), nullptr},
      {"half RGB piz in a display window", window, nullptr},
      {"half RGBA pxr24", with({"R", "G", "B", "A"}, Imf::HALF, Imf::PXR24_COMPRESSION), nullptr},
      {"float RGBA as b44", with({"R", "G", "B", "A"}, Imf::HALF, Imf::B44_COMPRESSION), nullptr},
      {"half RGB b44a", with({"R", "G", "B"}, Imf::HALF, Imf::B44A_COMPRESSION), nullptr},
      {"half RGBA zip, every kind of attribute",
       with({"R", "G", "B", "A"}, Imf::HALF, Imf::ZIP_COMPRESSION, everyKind), nullptr},
      {"half RGB zip written as none", with({"R", "G", "B"}, Imf::HALF, Imf::ZIP_COMPRESSION),
       "none"},
      {"half RGB, no compression named", with({"R", "G", "B"}, Imf::HALF, Imf::PIZ_COMPRESSION),
       ""},
      {"half RGBA zip tiles", tiles, nullptr},
      {"float RGB piz tiles across a display window", oddTiles, nullptr},
      {"half Y tiles larger than the image", largeTiles, nullptr},
  };
  // Noise, and values at the edges of half: its largest, overflows to
  // infinity, denormals, zeros, NaNs.
  std::vector<float> values = NoiseF32(997, 3);
  for (const std::uint32_t bits : {0x477fe000u, 0x477ff000u, 0x47800000u, 0x33800000u, 0x33000001u,
                                   0x80000000u, 0x7fc00000u, 0xffc12345u, 0x7f800000u, 0x387fc000u})
    values.push_back(std::bit_cast<float>(bits));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRaw(Path("in.exr"), c.input);
    const cli::InputHeader input = cli::DecodeHeader({Path("in.exr"), nullptr});
    cli::OutputOptions options;
    // A null pointer fails the first test and an empty string the second; both leave the option
    // unset, and the plan is made without a request. Just a name such as "none" is parsed.
    if (c.compression && *c.compression) options.compression = cli::ParseCompression(c.compression);
    cli::OutputPlan plan = cli::PlanOutput(input, Path("direct.exr"), options);
    // The empty string asks for a header that names no compression, so the attribute is taken out
    // after planning. Both writers then have to fall back on the same default.
    if (c.compression && !*c.compression) plan.header.erase_attribute("compression");
    // Both writers date a file that has no date, at the second they write it.
    if (!plan.header.find_attribute("DateTime"))
      plan.header.attribute("DateTime", "2026:12:31 23:59:58");
    // An empty text means that the direct writer takes the file. Without this check a refused case
    // would go through OpenImageIO on both sides, and the comparison below would prove nothing.
    EXPECT_EQ(cli::ExrWriterRefuses(plan.header, plan.depth), "");
    WriteBoth(FloatImage(values, plan.header.nchannels, input.header.width, input.header.height),
              plan);
    EXPECT_TRUE(FileBytes(Path("direct.exr")) == FileBytes(Path("oiio.exr")));
    // Equal bytes already imply equal headers. This line helps when the bytes differ, as it names
    // the header line at fault, if there is one.
    EXPECT_EQ(Described(ReadHeader("direct.exr")), Described(ReadHeader("oiio.exr")));
  }
}

// A header's lines but its date, which each writer gives at the second it
// writes.
std::vector<std::string> ButDate(const ImageSpec& header) {
  std::vector<std::string> lines = Described(header);
  // The space belongs to the match: Described puts one after each name, so an attribute whose name
  // merely begins with DateTime is kept.
  std::erase_if(lines, [](const std::string& line) { return line.starts_with("DateTime "); });
  return lines;
}

TEST_F(ExrWriteTest, AFileWithoutADateIsDatedAsOpenImageIoDatesIt) {
  WriteRaw(Path("in.exr"), RawExr{});
  const cli::InputHeader input = cli::DecodeHeader({Path("in.exr"), nullptr});
  const cli::OutputPlan plan = cli::PlanOutput(input, Path("direct.exr"), {});
  // The test means nothing if the plan already carries a date, so this is checked before anything
  // is written.
  ASSERT_FALSE(plan.header.find_attribute("DateTime"));
  WriteBoth(FloatImage(NoiseF32(100, 1), 4, input.header.width, input.header.height), plan);
  // A date such as "2026:12:31 23:59:58" has 10 + 1 + 8 = 19 characters. The dates themselves are
  // not compared, as the clock may tick between the two writes.
  EXPECT_EQ(ReadHeader("direct.exr").get_string_attribute("DateTime").size(), 19u);
  EXPECT_EQ(ButDate(ReadHeader("direct.exr")), ButDate(ReadHeader("oiio.exr")));
}

// Each case changes one plan that the direct writer would take, checks the reason given for the
// refusal, and then checks that the tool still writes what OpenImageIO writes.
TEST_F(ExrWriteTest, WhatTheDirectPathDoesNotWriteIsLeftToOpenImageIo) {
  WriteRaw(Path("in.exr"), RawExr{});
  const cli::InputHeader input = cli::DecodeHeader({Path("in.exr"), nullptr});
  const cli::OutputPlan plain = cli::PlanOutput(input, Path("direct.exr"), {});
  // The depth is an argument of its own, so the header that passes at the plan's depth is refused
  // at 16 bits.
  EXPECT_EQ(cli::ExrWriterRefuses(plain.header, cli::Depth::k16),
            "a render depth other than float");
  // (No input's header gives a line order: OpenImageIO's reader reports none.)
  cli::Header decreasing = plain.header;
  decreasing.attribute("openexr:lineOrder", "decreasingY");
  EXPECT_EQ(cli::ExrWriterRefuses(decreasing, plain.depth), "its attribute openexr:lineOrder");
  struct Case {
    const char* name;
    std::function<void(cli::Header&)> change;
    // The exact text expected from ExrWriterRefuses. It names a single cause, even where a case
    // sets several things, as the first one does.
    const char* refusal;
  };
  const std::vector<std::uint8_t> icc = IccProfile();
  const std::vector<Case> cases = {
      {"tiles in mip levels",
       [](cli::Header& h) {
         h.tile_width = h.tile_height = 16;
         h.attribute("openexr:roundingmode", 0);
         h.attribute("textureformat", "Plain Texture");
       },
       "its attribute openexr:roundingmode"},
      {"DWA", [](cli::Header& h) { h.attribute("compression", "dwaa"); },
       "its attribute compression"},
      {"a zip level", [](cli::Header& h) { h.attribute("compression", "zip:9"); },
       "its attribute compression"},
      {"a resolution", [](cli::Header& h) { h.attribute("XResolution", 72.0f); },
       "its attribute XResolution"},
      {"an Exif number", [](cli::Header& h) { h.attribute("Exif:ExposureTime", 0.01f); },
       "its attribute Exif:ExposureTime"},
      {"an ICC profile",
       [&](cli::Header& h) {
         h.attribute("ICCProfile",
                     cli::ValueType(cli::ValueType::UINT8, static_cast<int>(icc.size())),
                     icc.data());
       },
       "its attribute ICCProfile"},
      {"a point of no meaning",
       [](cli::Header& h) {
         const float p[3] = {1, 2, 3};
         h.attribute("p", cli::ValueType(cli::ValueType::FLOAT, cli::ValueType::VEC3), p);
       },
       "its attribute p"},
      {"channels of two types",
       [](cli::Header& h) {
         using T = cli::ValueType;
         // One type for each of the four channels of the default file. A single one that differs
         // is enough for the refusal.
         h.channelformats = {T(T::HALF), T(T::HALF), T(T::FLOAT), T(T::HALF)};
       },
       "channels of several types"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy of the plain plan, so that the changes do not pile up.
    cli::OutputPlan plan = plain;
    c.change(plan.header);
    EXPECT_EQ(cli::ExrWriterRefuses(plan.header, plan.depth), c.refusal);
    WriteBoth(FloatImage(NoiseF32(100, 2), 4, input.header.width, input.header.height), plan);
    // Headers and values are compared instead of bytes, because the plan has no date and the two
    // files may be dated a second apart.
    EXPECT_EQ(ButDate(ReadHeader("direct.exr")), ButDate(ReadHeader("oiio.exr")));
    EXPECT_TRUE(OiioValues(Path("direct.exr")) == OiioValues(Path("oiio.exr")));
  }
}

}  // namespace
}  // namespace duskara::testing
