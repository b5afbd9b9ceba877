// PNG read and written through libpng directly: the same header (every
// field and attribute, in order) and the same pixels as through
// OpenImageIO over a table of files; the same bytes written as
// OpenImageIO's writer writes; one file or header left to OpenImageIO for
// each thing the direct path does not carry; damaged files; the sandboxed
// decoder against the tool's own process.
#include <zlib.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "cli/base/Errors.h"
#include "cli/bridge/ImageLibraryOiio.h"
#include "cli/files/Compression.h"
#include "cli/files/DataTypes.h"
#include "cli/files/Decoder.h"
#include "cli/files/Metadata.h"
#include "cli/files/OutputFile.h"
#include "cli/files/PendingFile.h"
#include "cli/files/PixelMaps.h"
#include "cli/files/PngInput.h"
#include "cli/files/PngOutput.h"
#include "tests/cli/files/TiffTestSupport.h"
#include "tests/cli/support/CliSupport.h"
#include "tests/cli/support/DirectCodecs.h"
#include "tests/cli/support/IccProfiles.h"

namespace duskara::testing {
namespace {

using OIIO::ImageSpec;
using OIIO::ParamValue;
using OIIO::TypeDesc;

// One PNG chunk: length, type, data, CRC.
std::string Chunk(const char* type, const std::string& data) {
  // The checksum covers the type and the data but not the length, so changing either after this
  // call makes the chunk a damaged one. `type` must point to at least four characters. `data` may
  // hold zero bytes, since its own size is used.
  std::string chunk;
  const auto length = static_cast<std::uint32_t>(data.size());
  // The shifts 24, 16, 8 and 0 put the most significant byte first, as PNG wants whatever the
  // machine's own order. A length of 13 becomes 00 00 00 0d.
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(length >> shift);
  chunk += std::string(type, 4) + data;
  // The inner call starts from 0 over the four type bytes and the outer one carries on from its
  // result, which equals one checksum over both joined. With empty data, as for IEND, the checksum
  // of the type alone comes out.
  const std::uint32_t crc = static_cast<std::uint32_t>(
      crc32(crc32(0, reinterpret_cast<const Bytef*>(type), 4),
            reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(crc >> shift);
  return chunk;
}

// The same byte order as the length in Chunk. A negative number is cast by the caller first: -3
// becomes ff ff ff fd, which PNG's signed fields read back as -3.
std::string Big32(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
  return bytes;
}

// A PNG of noise made chunk by chunk, for the kinds and chunks no writer
// at hand makes: `colour` is the file's colour type, `before` and `after`
// chunks around its image data. Interlaced files are 1 by 1, whose only
// pixel is the first pass.
struct Made {
  // `bits` counts one sample, not one pixel. A palette, and transparency after it, belong in
  // `before`, because a decoder needs them ahead of the image data.
  int width;
  int height;
  int bits;
  int colour;
  std::string before;
  std::string after;
  // Sets the header's interlace byte and nothing else. MakePng does not arrange rows into passes,
  // so a larger image with this flag would hold data in the wrong layout.
  bool interlaced = false;
};

std::string MakePng(const Made& m, std::uint32_t seed) {
  // Samples in a pixel by colour type: three for RGB (2), two for grey and alpha (4), four for
  // RGBA (6), and one for grey (0) or a palette index (3).
  const int samples = m.colour == 2 ? 3 : m.colour == 4 ? 2 : m.colour == 6 ? 4 : 1;
  // Rows are padded to whole bytes, hence the rounding up. Nineteen pixels of 1 bit give (19 + 7)
  // / 8 = 3 bytes, and 21 of 4 bits give (84 + 7) / 8 = 11.
  const std::size_t rowBytes = (static_cast<std::size_t>(m.width) * samples * m.bits + 7) / 8;
  std::string raw;
  const std::vector<std::uint8_t> noise = Noise8(rowBytes * m.height, seed);
  for (int y = 0; y < m.height; ++y) {
    // The filter number goes before the row's bytes, and the noise is taken as already filtered.
    // Filters work modulo 256, so any bytes are valid under each of them, but the decoded samples
    // are not the noise itself. An image needs five rows to meet all five filters.
    raw += static_cast<char>(y % 5);  // each of the five row filters
    raw.append(reinterpret_cast<const char*>(noise.data()) + rowBytes * y, rowBytes);
  }
  // compressBound gives room for the worst case, which noise comes near to, so compress cannot run
  // out of space.
  std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
  // Goes into compress as the room available and comes out as the size used. The resize below
  // depends on it: without that, unused zero bytes would follow the stream inside IDAT.
  uLongf packedBytes = static_cast<uLongf>(packed.size());
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packedBytes,
                     reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size())),
            Z_OK);
  packed.resize(packedBytes);
  // The 13 bytes of IHDR: width, height, bits and colour type, then zero for the compression
  // method and the filter method, then the interlace byte.
  const std::string header = Big32(static_cast<std::uint32_t>(m.width)) +
                             Big32(static_cast<std::uint32_t>(m.height)) +
                             static_cast<char>(m.bits) + static_cast<char>(m.colour) +
                             std::string(2, '\0') + static_cast<char>(m.interlaced ? 1 : 0);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", header) + m.before +
         Chunk("IDAT", packed) + m.after + Chunk("IEND", "");
}

// A header as lines: its fields, then each attribute's name, type and
// value, in order.
std::vector<std::string> Described(const ImageSpec& h) {
  std::ostringstream fields;
  fields << h.x << " " << h.y << " " << h.z << " " << h.width << "x" << h.height << "x" << h.depth
         << " full " << h.full_x << " " << h.full_y << " " << h.full_z << " " << h.full_width << "x"
         << h.full_height << "x" << h.full_depth << " tiles " << h.tile_width << "x"
         << h.tile_height << "x" << h.tile_depth << " " << h.nchannels << " " << h.format
         << " alpha " << h.alpha_channel << " z " << h.z_channel << " deep " << h.deep;
  // OpenImageIO leaves this list empty when all channels share one type, so it adds words to the
  // line just for files of mixed channel types.
  for (const TypeDesc& type : h.channelformats) fields << " " << type;
  for (const std::string& name : h.channelnames) fields << " " << name;
  std::vector<std::string> lines{fields.str()};
  // Attributes keep the order in which they were set, so two headers with the same attributes in
  // another order compare as different.
  for (const ParamValue& value : h.extra_attribs)
    lines.push_back(value.name().string() + " " + value.type().c_str() + " " + value.get_string(0));
  return lines;
}

// The bytes of a row of a header's image.
template <typename AnyHeader>
std::size_t RowBytes(const AnyHeader& h) {
  // The factors are widened before they are multiplied, so a wide image cannot overflow an int.
  // The function is a template because it is called with OpenImageIO's header and with the tool's
  // own.
  return static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.nchannels) *
         h.format.size();
}

// libpng jumps past OpenImageIO's clean-up on a damaged file: what its
// reader leaks then is not the tool's (the direct reader leaks nothing).
#if defined(__SANITIZE_ADDRESS__)
using ForeignLeaksIgnored = __lsan::ScopedDisabler;
#else
struct ForeignLeaksIgnored {
  ForeignLeaksIgnored() {}  // user-provided: a guard of it is no unused variable
};
#endif

// OpenImageIO's header and values of a file, as the tool read it before.
struct OiioRead {
  // When the file cannot be opened, this stays a default header of width 0 and `error` says why.
  // When the pixels alone fail, the header is filled and `error` is set. Callers tell the two
  // cases apart by the width.
  ImageSpec header;
  std::vector<std::byte> values;
  std::string error;  // its messages, when the values could not be read
};
OiioRead ReadByOiio(const std::string& path) {
  // Has to be alive across both the open and the read, since either may meet the damage.
  const ForeignLeaksIgnored foreign;
  ImageSpec config;
  // Asks for colours not multiplied by alpha, as PNG stores them. It must be in the configuration
  // before the open, which is when the reader is given it.
  config.attribute(cli::kUnassociatedAlpha, 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) return {{}, {}, OIIO::geterror()};
  OiioRead read{cli::HeaderOf(*in), {}, {}};
  // Sized from the header just taken, in the file's own sample type. The read below asks for that
  // same type, so no conversion comes between the file and the comparison.
  read.values.resize(read.header.image_bytes());
  // Subimage 0, mip level 0 and the channels from 0 up to nchannels, so the whole image. A failure
  // here is reported by the reader object, while a failed open leaves its message in the library's
  // global error.
  if (!in->read_image(0, 0, 0, read.header.nchannels, read.header.format, read.values.data()))
    read.error = in->geterror();
  return read;
}

class PngFilesTest : public CliTest {
 protected:
  // The file read directly, by name and through its opened bytes: the
  // direct reader takes it, and gives OpenImageIO's header and values.
  void ExpectReadAsOpenImageIoReadsIt(const std::string& name) const {
    const OiioRead expected = ReadByOiio(Path(name));
    // A fatal assertion in this helper returns from the helper alone. The calling test goes on
    // with its next file.
    ASSERT_EQ(expected.error, "");
    for (const bool throughBytes : {false, true}) {
      SCOPED_TRACE(throughBytes ? "through its bytes" : "by name");
      cli::InputBytes bytes(Path(name));
      // A null second member means reading by name. Otherwise `opened` points at `bytes`, which is
      // declared before it and so outlives it.
      const cli::OpenedInput opened{Path(name), throughBytes ? &bytes : nullptr};
      const std::optional<cli::InputHeader> header = cli::DecodePngHeader(opened);
      ASSERT_TRUE(header.has_value());
      // Compared as text first, so a failure prints the field or attribute that differs. The next
      // line compares the tool's own headers, whose failure would say just false.
      EXPECT_EQ(Described(cli::LibraryHeader(header->header)), Described(expected.header));
      EXPECT_TRUE(header->header == cli::ToolHeader(expected.header));
      EXPECT_EQ(header->format, "png");
      EXPECT_EQ(header->depth, cli::DepthOfFileType(cli::ValueTypeOf(expected.header.format)));
      Capture bands(RowBytes(expected.header));
      // No depth is asked for, so the samples come in the file's own type and can be compared with
      // OpenImageIO's byte for byte. Asking for another depth makes the direct reader decline, as
      // the next test shows.
      const std::optional<cli::InputHeader> decoded = cli::DecodePng(opened, std::nullopt, bands);
      ASSERT_TRUE(decoded.has_value());
      // Decoding the pixels makes the header a second time; it has to be the one that the
      // header-only call gave.
      EXPECT_TRUE(decoded->header == header->header);
      EXPECT_TRUE(bands.values == expected.values);
    }
    // And read band by band in the tool's own process (--no-isolation).
    const std::unique_ptr<cli::BandReader> reader = cli::OpenBandsHere(Path(name), std::nullopt);
    EXPECT_TRUE(reader->input().header == cli::ToolHeader(expected.header));
    const ImageSpec& h = expected.header;
    const cli::Depth depth = cli::DepthOfFileType(cli::ValueTypeOf(h.format));
    EXPECT_EQ(reader->depth(), depth);
    // `read` is filled by the band reader, `wanted` from OpenImageIO's values through the tool's
    // own pixel mapping. Both have the same format and size, so their rows can be compared
    // directly.
    hostsim::Image read(cli::FormatOf(depth), h.width, h.height);
    hostsim::Image wanted(cli::FormatOf(depth), h.width, h.height);
    // Bands run from the top without gaps, and the last one is cut at the image's height. With a
    // band height of 20, an image of 43 rows would be read as 0 to 20, 20 to 40 and 40 to 43.
    for (std::int32_t y = 0; y < h.height; y += reader->BandHeight()) {
      // Decode comes before Put for the same band, since Put stores what was just decoded,
      // starting at row y. Finish follows once after the last band.
      reader->Decode(y, std::min(h.height, y + reader->BandHeight()));
      reader->Put(read, y, nullptr);
    }
    reader->Finish();
    // WithMap turns the depth known at run time into a type. The lambda uses `map` for its type
    // alone, to name the sample type in which the raw values are to be read.
    cli::WithMap(depth, [&](auto map) {
      using Map = decltype(map);
      cli::Fill<Map>(wanted, reinterpret_cast<const typename Map::File*>(expected.values.data()),
                     h.nchannels, 0, h.height);
    });
    const std::size_t rowBytes = read.buffer().rowBytes;
    for (std::int32_t y = 0; y < h.height; ++y)
      ASSERT_EQ(std::memcmp(read.Row<std::byte>(y), wanted.Row<std::byte>(y), rowBytes), 0) << y;
  }
};

// The zero byte ends the key. The value has no terminator, because the chunk's length ends it, so
// an empty value is a valid text.
std::string Text(const std::string& key, const std::string& value) {
  return Chunk("tEXt", key + '\0' + value);
}

// Makes a whole zlib stream, the form that compressed texts, profiles and image data take inside
// their chunks.
std::string Compressed(const std::string& text) {
  std::string packed(compressBound(static_cast<uLong>(text.size())), '\0');
  uLongf size = static_cast<uLongf>(packed.size());
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()));
  packed.resize(size);
  return packed;
}

// The two zero bytes mean different things: the first ends the profile's name, the second is the
// compression method, deflate.
std::string Iccp(const std::vector<std::uint8_t>& profile) {
  return Chunk("iCCP", std::string("a profile") + '\0' + '\0' +
                           Compressed(std::string(reinterpret_cast<const char*>(profile.data()),
                                                  profile.size())));
}

// All 256 entries are given, so no 8-bit noise value can point past the palette. The blue value
// wraps: entry 37 is 37, 218 and 259 - 256 = 3.
std::string Palette() {
  std::string colours;
  for (int i = 0; i < 256; ++i)
    colours += {static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i * 7)};
  return Chunk("PLTE", colours);
}

TEST_F(PngFilesTest, TheDirectReaderMakesOpenImageIosHeaderAndValues) {
  // Seven bytes: the year in two, high byte first, then month, day, hour, minute and second in one
  // each.
  const std::string time = Chunk("tIME", std::string("\x07\xea\x0c\x1f\x17\x3b\x3a", 7));
  struct Case {
    const char* name;
    Made made;
  };
  // gAMA holds the file's gamma times 100000, and the names give its inverse: 100000 / 45455 is
  // 2.2 and 100000 / 500 is 200. For the wrong checksum, the text chunk is 4 + 4 + 10 bytes up to
  // its checksum (length, type, then "Software", a zero and "s"), so the first 18 are kept and
  // XXXX stands in for the checksum. The image in bands holds 1500 x 1800 x 4 = 10,800,000 bytes,
  // more than two bands of 4 MB and less than three.
  const Case cases[] = {
      {"8-bit RGB, odd size", {61, 43, 8, 2, "", ""}},
      {"8-bit grey", {17, 9, 8, 0, "", ""}},
      {"8-bit grey and alpha", {17, 9, 8, 4, "", ""}},
      {"8-bit RGBA", {33, 7, 8, 6, "", ""}},
      {"16-bit grey", {17, 9, 16, 0, "", ""}},
      {"16-bit grey and alpha", {5, 9, 16, 4, "", ""}},
      {"16-bit RGB", {31, 13, 16, 2, "", ""}},
      {"16-bit RGBA", {29, 11, 16, 6, "", ""}},
      {"1-bit grey", {19, 5, 1, 0, "", ""}},
      {"2-bit grey", {19, 5, 2, 0, "", ""}},
      {"4-bit grey", {19, 5, 4, 0, "", ""}},
      {"a palette", {21, 6, 8, 3, Palette(), ""}},
      {"a 4-bit palette with transparency",
       {21, 6, 4, 3, Palette() + Chunk("tRNS", std::string("\x00\x80\xff\x10", 4)), ""}},
      {"RGB with a transparent colour",
       {21, 6, 8, 2, Chunk("tRNS", std::string("\x00\x07\x00\x0d\x00\x14", 6)), ""}},
      {"16-bit grey with a transparent value",
       {21, 6, 16, 0, Chunk("tRNS", std::string("\x12\x34", 2)), ""}},
      {"sRGB", {5, 3, 8, 2, Chunk("sRGB", std::string(1, '\0')), ""}},
      {"gamma 2.2", {5, 3, 8, 2, Chunk("gAMA", Big32(45455)), ""}},
      {"gamma 1.8", {5, 3, 8, 2, Chunk("gAMA", Big32(55555)), ""}},
      {"gamma 1", {5, 3, 8, 2, Chunk("gAMA", Big32(100000)), ""}},
      {"gamma 2.45 and 14.29", {5, 3, 8, 2, Chunk("gAMA", Big32(40816)), ""}},
      {"gamma of 200", {5, 3, 8, 2, Chunk("gAMA", Big32(500)), ""}},
      {"gamma 0 (ignored)", {5, 3, 8, 2, Chunk("gAMA", Big32(0)), ""}},
      {"sRGB and a gamma", {5, 3, 8, 2, Chunk("gAMA", Big32(45455)) + Chunk("sRGB", "\1"), ""}},
      {"a time after the text", {5, 3, 8, 2, Text("Software", "s") + time, ""}},
      {"text of every kind",
       {5, 3, 8, 2,
        Text("Title", "the title") + Text("Author", "me") + Text("description", "lower case") +
            Text("Comment", "") + Text("ImageDescription", "replaces") +
            Chunk("zTXt", std::string("Zipped") + '\0' + '\0' + Compressed("zipped text")) +
            Chunk("iTXt", std::string("International") + '\0' + '\0' + '\0' + "en" + '\0' + '\0' +
                              "caf\xc3\xa9"),
        Text("After", "after the image data")}},
      {"the same name in another case",
       {5, 3, 8, 2, Text("Software", "a") + Text("software", "b"), ""}},
      {"text naming the tool's attributes",
       {5, 3, 8, 2, Text("oiio:ColorSpace", "linear") + Text("oiio:UnassociatedAlpha", "0"), ""}},
      {"pixels a metre, and their aspect",
       {5, 3, 8, 2, Chunk("pHYs", Big32(3000) + Big32(2835) + '\1'), ""}},
      {"pixels of no unit", {5, 3, 8, 2, Chunk("pHYs", Big32(2) + Big32(1) + '\0'), ""}},
      {"an offset in pixels",
       {5, 3, 8, 2, Chunk("oFFs", Big32(static_cast<std::uint32_t>(-3)) + Big32(4) + '\0'), ""}},
      {"an offset in micrometres", {5, 3, 8, 2, Chunk("oFFs", Big32(3) + Big32(4) + '\1'), ""}},
      {"chunks read past: chromaticities, background, significant bits",
       {5, 3, 8, 2,
        Chunk("cHRM", Big32(31270) + Big32(32900) + Big32(64000) + Big32(33000) + Big32(30000) +
                          Big32(60000) + Big32(15000) + Big32(6000)) +
            Chunk("sBIT", "\5\6\5") + Chunk("bKGD", std::string("\0\1\0\2\0\3", 6)) +
            Chunk("prVt", "a private chunk"),
        ""}},
      {"an ancillary chunk with a wrong checksum, read past",
       {5, 3, 8, 2, Text("Software", "s").substr(0, 18) + "XXXX", ""}},
      {"an ICC profile", {5, 3, 8, 2, Iccp(IccProfile()), ""}},
      {"Debian's sRGB profile, of version 2 texts",
       {5, 3, 8, 2, Iccp(InstalledProfile("sRGB.icc")), ""}},
      {"colord's Adobe RGB profile, of localised texts",
       {5, 3, 8, 6, Iccp(InstalledProfile("colord/AdobeRGB1998.icc")), ""}},
      {"a grey profile on grey", {5, 3, 16, 0, Iccp(InstalledProfile("Gray.icc")), ""}},
      {"a palette and a profile", {21, 6, 8, 3, Iccp(IccProfile()) + Palette(), ""}},
      {"a profile after a gamma, and text",
       {5, 3, 8, 2, Chunk("gAMA", Big32(45455)) + Iccp(IccProfile()) + time + Text("Title", "t"),
        ""}},
      {"a profile after sRGB, which libpng drops",
       {5, 3, 8, 2, Chunk("sRGB", std::string(1, '\0')) + Iccp(IccProfile()), ""}},
      {"a grey profile on RGB, which libpng drops",
       {5, 3, 8, 2, Iccp(InstalledProfile("Gray.icc")), ""}},
      {"a profile of a text of no zero and no English text, which libpng keeps",
       {5, 3, 8, 2,
        Iccp(MadeProfile(
            {{"desc", MlucTag({{"frFR", u"fran\u00e7ais"}})}, {"cprt", TextTag("no zero")}})),
        ""}},
      // Bands of about 4 MB: three of them.
      {"8-bit RGBA in bands", {1500, 1800, 8, 6, "", ""}},
  };
  // Raised for every file, so that neighbouring cases do not share their noise.
  std::uint32_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText("in.png", MakePng(c.made, seed++));
    ExpectReadAsOpenImageIoReadsIt("in.png");
  }
  // Files OpenImageIO wrote, the tool's outputs among them.
  ImageSpec like;
  // Text and resolution are set so that the file carries chunks written by OpenImageIO, not just
  // those put together by hand above.
  like.attribute("Artist", "me");
  like.attribute("XResolution", 300.0f);
  like.attribute("YResolution", 300.0f);
  like.attribute("ResolutionUnit", "inch");
  WriteImage("oiio.png",
             FileImage<std::uint16_t>{23, 19, 4, TypeDesc::UINT16, Noise16(23 * 19 * 4, seed++)},
             like);
  ExpectReadAsOpenImageIoReadsIt("oiio.png");
  // Asserted, because without a successful render there would be no file for the last comparison.
  ASSERT_EQ(Duskara({"render", "oiio.png", "rendered.png"}).exitCode, 0);
  ExpectReadAsOpenImageIoReadsIt("rendered.png");
}

TEST_F(PngFilesTest, WhatTheDirectReaderDoesNotCarryIsReadByOpenImageIo) {
  struct Case {
    const char* name;
    std::string bytes;
    // The cases about file names replace this; the others differ in their bytes alone.
    const char* file = "in.png";
    bool refused = false;  // by the tool's own checks of a header, as before
  };
  const Made plain{7, 5, 8, 2, "", ""};
  const auto with = [&](std::string chunks) {
    // Works on a copy, so `plain` stays without chunks for the later use of it. The seed is fixed:
    // these cases differ in their chunks, not in their pixels.
    Made made = plain;
    made.before = std::move(chunks);
    return MakePng(made, 3);
  };
  Made interlaced{1, 1, 8, 6, "", "", true};
  // A small big-endian TIFF block with one directory entry, whose four bytes of text fit inside
  // the entry. The length of 26 is given because the literal holds zero bytes, and the string
  // would otherwise end at the first of them.
  const std::string exif =
      std::string("MM\0\x2a\0\0\0\x08\0\x01\x01\x0f\0\x02\0\0\0\x04mak\0\0\0\0\0", 26);
  const Case cases[] = {
      {"interlaced", MakePng(interlaced, 3)},
      {"an Exif chunk", with(Chunk("eXIf", exif))},
      {"an Exif text", with(Text("Raw profile type exif", "\nexif\n      8\n4d4d002a00000008\n"))},
      {"XMP", with(Chunk("iTXt", std::string("XML:com.adobe.xmp") + '\0' + '\0' + '\0' + '\0' +
                                     '\0' + "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>"))},
      {"a histogram",
       [&] {
         // A histogram has two bytes for each palette entry, so 256 entries need 512. It has to
         // come after the palette it counts.
         Made made{7, 5, 8, 3, Palette() + Chunk("hIST", std::string(512, '\1')), ""};
         return MakePng(made, 3);
       }()},
      {"a text the tool reads as a strip height", with(Text("tiff:RowsPerStrip", "3")), "in.png",
       true},
      {"a PNG named as another format", with(""), "in.tif"},
      {"a PNG of no extension", with(""), "in"},
      {"a PNG of a folder's extension", with(""), "a.png/in"},
      {"a damaged header", with("").substr(0, 20)},
      {"a header's damaged checksum",
       [&] {
         std::string bytes = with("");
         // Offset 29 is the first byte of the header's checksum: 8 bytes of signature, 4 of
         // length, 4 of type and 13 of data come before it. The header's fields stay intact and
         // just the checksum is wrong.
         bytes[29] ^= 1;
         return bytes;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for "a.png/in", where a folder bears the extension and the file has none. For the
    // other names the folder is there already and the call does nothing.
    std::filesystem::create_directories(std::filesystem::path(Path(c.file)).parent_path());
    WriteText(c.file, c.bytes);
    const cli::OpenedInput opened{Path(c.file), nullptr};
    // Declining is an empty result, not an exception: the file may be sound and simply belong to
    // the other reader.
    EXPECT_FALSE(cli::DecodePngHeader(opened).has_value());
    Capture bands(0);
    EXPECT_FALSE(cli::DecodePng(opened, std::nullopt, bands).has_value());
    // The direct reader has to decline before it hands over a band. Rows given first would reach
    // the receiver again when the next reader starts the image from the top.
    EXPECT_TRUE(bands.values.empty());
    // The tool reads it as OpenImageIO does, or fails as it did.
    const OiioRead expected = ReadByOiio(Path(c.file));
    // Three ways to fail: the tool's header checks refuse the file, OpenImageIO cannot open it
    // (width 0), or it opens but its pixels cannot be read. There are no values to compare then,
    // so the case ends here.
    if (c.refused || expected.header.width == 0 || !expected.error.empty()) {
      const ForeignLeaksIgnored foreign;
      EXPECT_THROW(cli::DecodeImage(opened, std::nullopt, bands), cli::Failure);
      continue;
    }
    const cli::InputHeader header = cli::DecodeHeader(opened);
    EXPECT_EQ(Described(cli::LibraryHeader(header.header)), Described(expected.header));
    // The row size comes from the header that DecodeHeader gave, which the line above has just
    // held against OpenImageIO's.
    Capture all(RowBytes(header.header));
    cli::DecodeImage(opened, std::nullopt, all);
    EXPECT_TRUE(all.values == expected.values);
  }
  // Another depth than the file's is OpenImageIO's conversion.
  WriteText("in.png", MakePng(plain, 4));
  Capture bands(0);
  // The file is 8-bit and of a kind the direct reader takes at its own depth, so the 16-bit
  // request is the one reason to decline.
  EXPECT_FALSE(cli::DecodePng({Path("in.png"), nullptr}, cli::Depth::k16, bands).has_value());
  EXPECT_TRUE(bands.values.empty());
  // A profile OpenImageIO's reader would run past is refused.
  WriteText("past.png", with(Iccp(MadeProfile({{"cprt", TextTag("abc"), std::nullopt, 7}}))));
  // This has to throw and not return empty: an empty result would pass the file on to
  // OpenImageIO's reader.
  EXPECT_THROW(cli::DecodePngHeader({Path("past.png"), nullptr}), cli::Failure);
  ExpectRefusedForItsProfile([&](const auto& args) { return Duskara(args); }, "past.png");
}

TEST_F(PngFilesTest, DamagedPixelsFailWithOpenImageIosOneLineAndNoOutput) {
  const Made made{40, 30, 8, 6, "", ""};
  const std::string good = MakePng(made, 9);
  // `find` gives the chunk's type, and the data starts four bytes later. With no chunks before it
  // that is 8 + 25 + 4 + 4 = 41: signature, header chunk, length and type.
  const std::size_t data = good.find("IDAT") + 4;
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string flipped = good;
  // An exclusive or with a value other than zero always changes the byte, whatever the compressed
  // stream holds there. The chunk's checksum is left as it was, so it no longer fits the data.
  flipped[data + 40] = static_cast<char>(flipped[data + 40] ^ 0x55);
  // 16000 x 16000 pixels claimed, ten bytes of them given.
  std::string huge = good.substr(0, 8) +
                     Chunk("IHDR", Big32(16000) + Big32(16000) + "\x08\x06" + std::string(3, '\0'));
  // The header asks for 16000 x 16000 x 4 = 1,024,000,000 bytes of samples, while the data unpacks
  // to ten, which end inside the first row. All checksums are right, so nothing is wrong until the
  // pixels are read.
  huge += Chunk("IDAT", Compressed(std::string(10, '\0'))) + Chunk("IEND", "");
  // The end chunk takes 12 bytes (length, type and checksum, with no data). Cutting 16 therefore
  // removes the image data's checksum as well.
  const Case cases[] = {
      {"cut in its image data", good.substr(0, data + 100)},
      {"cut before its end chunk", good.substr(0, good.size() - 16)},
      {"damaged image data", flipped},
      {"a huge size claimed", huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText("bad.png", c.bytes);
    const OiioRead before = ReadByOiio(Path("bad.png"));
    // Makes sure that the file is damaged for OpenImageIO too. With an empty message, the line
    // expected from the tool below would mean nothing.
    ASSERT_NE(before.error, "");
    // The direct reader must accept the header. Otherwise the file would be left to OpenImageIO,
    // and the failure checked below would not be the direct path's.
    ASSERT_TRUE(cli::DecodePngHeader({Path("bad.png"), nullptr}).has_value());
    for (const bool isolated : {true, false}) {
      SCOPED_TRACE(isolated ? "isolated" : "--no-isolation");
      std::vector<std::string> args{"render", "bad.png", "out.png"};
      if (!isolated) args.push_back("--no-isolation");
      const Outcome run = Duskara(args);
      EXPECT_EQ(run.exitCode, 1);
      // The whole error output is compared, so a second line or a warning from the library fails
      // the test as well.
      EXPECT_EQ(run.err,
                "duskara: error: cannot read bad.png: " + cli::OneLine(before.error) + "\n");
      EXPECT_FALSE(std::filesystem::exists(Path("out.png")));
    }
  }
  // A file cut after its image data reads whole, as OpenImageIO reads it.
  WriteText("cut.png", good.substr(0, good.size() - 12));
  ExpectReadAsOpenImageIoReadsIt("cut.png");
}

TEST_F(PngFilesTest, TheDirectWriterWritesOpenImageIosBytes) {
  struct Case {
    const char* name;
    Made input;
    // Applied to the plan after PlanOutput and before writing, for attributes that are simpler to
    // set than to carry in through a file.
    std::function<void(cli::OutputPlan&)> change;
  };
  const auto keep = [](cli::OutputPlan&) {};
  const auto attribute = [](const char* name, auto value) {
    // Captures by copy, because the returned function runs after this call has ended. A text is
    // copied as a pointer, so it has to be a literal or otherwise outlive the table.
    return [=](cli::OutputPlan& p) { p.header.attribute(name, value); };
  };
  const auto resolution = [](float x, float y, float aspect, const char* unit) {
    return [=](cli::OutputPlan& p) {
      // Zero, or an empty unit, means that the attribute is not set at all. resolution(118, 0, 0,
      // "cm") sets XResolution and ResolutionUnit and leaves the other two out.
      if (x != 0.0f) p.header.attribute("XResolution", x);
      if (y != 0.0f) p.header.attribute("YResolution", y);
      if (aspect != 0.0f) p.header.attribute("PixelAspectRatio", aspect);
      if (*unit != '\0') p.header.attribute("ResolutionUnit", unit);
    };
  };
  // These enter through the input file, so they pass through the reader and the plan before the
  // writer sees them. One has an empty value, one has spaces in its key and bytes beyond ASCII in
  // its value.
  const std::string texts = Text("Title", "the title") + Text("Author", "me") +
                            Text("Description", "what it shows") + Text("Comment", "") +
                            Text("A key with spaces", "caf\xc3\xa9");
  // The gammas are inverses again: 100000 / 222222 is 0.45 and 100000 / 11000 is 9.09. The latter
  // is still written directly, while the 14.29 of the next test is not.
  const Case cases[] = {
      {"8-bit RGB, odd size", {61, 43, 8, 2, "", ""}, keep},
      {"8-bit grey", {17, 9, 8, 0, "", ""}, keep},
      {"8-bit grey and alpha", {17, 9, 8, 4, "", ""}, keep},
      {"8-bit RGBA", {33, 7, 8, 6, "", ""}, keep},
      {"16-bit grey", {17, 9, 16, 0, "", ""}, keep},
      {"16-bit grey and alpha", {5, 9, 16, 4, "", ""}, keep},
      {"16-bit RGB", {31, 13, 16, 2, "", ""}, keep},
      {"16-bit RGBA", {29, 11, 16, 6, "", ""}, keep},
      {"a palette, written as RGB", {21, 6, 8, 3, Palette(), ""}, keep},
      {"text, a time and an offset",
       {5, 3, 8, 2,
        texts + Chunk("tIME", std::string("\x07\xea\x0c\x1f\x17\x3b\x3a", 7)) +
            Chunk("oFFs", Big32(static_cast<std::uint32_t>(-3)) + Big32(4) + '\0'),
        ""},
       keep},
      {"linear", {5, 3, 8, 2, Chunk("gAMA", Big32(100000)), ""}, keep},
      {"sRGB", {5, 3, 8, 2, Chunk("sRGB", std::string(1, '\0')), ""}, keep},
      {"sRGB and a gamma's value", {5, 3, 8, 2, "", ""}, attribute("oiio:Gamma", 2.2f)},
      {"gamma 2.2", {5, 3, 8, 2, Chunk("gAMA", Big32(45455)), ""}, keep},
      {"gamma 1.8", {5, 3, 8, 2, Chunk("gAMA", Big32(55555)), ""}, keep},
      {"gamma 0.45", {5, 3, 8, 2, Chunk("gAMA", Big32(222222)), ""}, keep},
      {"gamma 9.09", {5, 3, 8, 2, Chunk("gAMA", Big32(11000)), ""}, keep},
      {"gamma corrected, in any case",
       {5, 3, 8, 2, "", ""},
       attribute("oiio:ColorSpace", "gammacorrected1.7")},
      {"Rec709, written as text alone",
       {5, 3, 8, 2, "", ""},
       attribute("oiio:ColorSpace", "Rec709")},
      {"a gamma's value alone",
       {5, 3, 8, 2, "", ""},
       [](cli::OutputPlan& p) {
         // Removes the colour space's name, so that the gamma's number is the one attribute left
         // to say how the values are encoded.
         p.header.erase_attribute("oiio:ColorSpace");
         p.header.attribute("oiio:Gamma", 2.2f);
       }},
      {"pixels a metre, and their aspect",
       {5, 3, 8, 2, Chunk("pHYs", Big32(3000) + Big32(2835) + '\1'), ""},
       keep},
      {"pixels of no unit", {5, 3, 8, 2, Chunk("pHYs", Big32(2) + Big32(1) + '\0'), ""}, keep},
      {"300 pixels an inch", {5, 3, 8, 2, "", ""}, resolution(300.0f, 300.0f, 0.0f, "inch")},
      {"a resolution in centimetres", {5, 3, 8, 2, "", ""}, resolution(118.0f, 0.0f, 0.0f, "cm")},
      {"a vertical resolution alone", {5, 3, 8, 2, "", ""}, resolution(0.0f, 96.0f, 0.0f, "in")},
      {"an aspect alone", {5, 3, 8, 2, "", ""}, resolution(0.0f, 0.0f, 2.0f, "")},
      {"a unit alone", {5, 3, 8, 2, "", ""}, resolution(0.0f, 0.0f, 0.0f, "meter")},
      {"a time of the tool's", {5, 3, 8, 2, "", ""}, attribute("DateTime", "2027:01:01 21:50:00")},
      {"a time that is no time, dropped", {5, 3, 8, 2, "", ""}, attribute("DateTime", "yesterday")},
      {"attributes of other types, dropped",
       {5, 3, 8, 2, "", ""},
       [](cli::OutputPlan& p) {
         p.header.attribute("Exif:ExposureTime", 0.01f);
         p.header.attribute("Orientation", 1);
         const char* words[] = {"dusk", "light"};
         // The count in the type has to match the array, since it says how many pointers are read
         // from `words`.
         p.header.attribute("IPTC:Keywords", cli::ValueType(cli::ValueType::STRING, 2), words);
       }},
      {"deflate level 0",
       {64, 40, 8, 2, "", ""},
       [](cli::OutputPlan& p) {
         // Levels 0 and 9 are the two ends of deflate's range: 0 stores the data uncompressed, 9
         // searches hardest. A level that did not reach both writers would show as different
         // bytes.
         cli::ApplyCompression(p.header, "png", "out.png", cli::ParseCompression("zip:0"), {});
       }},
      {"deflate level 9",
       {64, 40, 16, 6, "", ""},
       [](cli::OutputPlan& p) {
         cli::ApplyCompression(p.header, "png", "out.png", cli::ParseCompression("zip:9"), {});
       }},
      {"an ICC profile, sRGB", {5, 3, 8, 2, Iccp(IccProfile()), ""}, keep},
      {"an ICC profile and a gamma",
       {5, 3, 8, 2, Chunk("gAMA", Big32(45455)) + Iccp(IccProfile()), ""},
       keep},
      {"an ICC profile, linear",
       {5, 3, 8, 2, Chunk("gAMA", Big32(100000)) + Iccp(IccProfile()), ""},
       keep},
      {"colord's Adobe RGB profile on RGBA",
       {5, 3, 8, 6, Iccp(InstalledProfile("colord/AdobeRGB1998.icc")), ""},
       keep},
      {"a grey profile on 16-bit grey",
       {5, 3, 16, 0, Iccp(InstalledProfile("Gray.icc")), ""},
       keep},
      // Rows in many deflate blocks and image data chunks.
      {"a larger image", {700, 500, 8, 6, "", ""}, keep},
  };
  std::uint32_t seed = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText("in.png", MakePng(c.input, seed++));
    const cli::InputHeader input = cli::DecodeHeader({Path("in.png"), nullptr});
    cli::OutputPlan plan = cli::PlanOutput(input, Path("direct.png"), {});
    c.change(plan);
    // Checked before writing, because a refused plan goes through OpenImageIO. Both files would
    // then come from the same writer, and their equality would prove nothing.
    EXPECT_EQ(cli::PngWriterRefuses(plan.header, plan.depth), "");
    // The pixels are fresh noise of the plan's type and size, not the input's pixels. The input
    // file serves for its header alone.
    WriteBothWays(NoiseImage(cli::TypeDescOf(plan.header.format), plan.header.nchannels,
                             plan.header.width, plan.header.height, seed++),
                  plan, Path("direct.png"), Path("oiio.png"));
    // Compared inside EXPECT_TRUE so that a failure does not print whole files. The headers
    // compared next then show whether an attribute is what differs.
    EXPECT_TRUE(FileBytes(Path("direct.png")) == FileBytes(Path("oiio.png")));
    EXPECT_EQ(Described(ReadHeader("direct.png")), Described(ReadHeader("oiio.png")));
  }
}

TEST_F(PngFilesTest, WhatTheDirectWriterDoesNotWriteIsLeftToOpenImageIo) {
  WriteText("in.png", MakePng({20, 11, 8, 6, "", ""}, 5));
  const cli::InputHeader plain = cli::DecodeHeader({Path("in.png"), nullptr});
  struct Case {
    const char* name;
    std::function<void(cli::OutputPlan&)> change;
    // The exact text that PngWriterRefuses must return. It names the attribute or property at
    // fault; an empty text means that the direct writer takes the plan.
    const char* refusal;
  };
  // Declared before the table because the profile case refers to it without copying, and its
  // function runs in the loop further down.
  const std::vector<std::uint8_t> grey = InstalledProfile("Gray.icc");
  // PNG limits a text's key to 79 bytes and allows no two spaces in a row, hence the key of 80
  // letters and the one of two spaces.
  const std::vector<Case> cases = {
      {"a gamma past 10",
       [](cli::OutputPlan& p) {
         p.header.attribute("oiio:ColorSpace", "Gamma14");
         p.header.attribute("oiio:Gamma", 14.29f);
       },
       "its attribute oiio:ColorSpace"},
      {"a gamma that is no number",
       [](cli::OutputPlan& p) { p.header.attribute("oiio:ColorSpace", "Gamma2.2x"); },
       "its attribute oiio:ColorSpace"},
      {"a colour space of another name",
       [](cli::OutputPlan& p) { p.header.attribute("oiio:ColorSpace", "ACEScg"); },
       "its attribute oiio:ColorSpace"},
      // OpenImageIO's writer fails then, and the tool writes the file
      // without the profile.
      {"an ICC profile libpng refuses, of grey on RGBA",
       [&](cli::OutputPlan& p) {
         // The plan is for an RGBA image, so a grey profile contradicts its colour type. The array
         // length in the type has to be the profile's size in bytes.
         p.header.attribute(cli::kIccProfile,
                            cli::ValueType(cli::ValueType::UINT8, static_cast<int>(grey.size())),
                            grey.data());
       },
       "its attribute ICCProfile"},
      {"fewer bits", [](cli::OutputPlan& p) { p.header.attribute("oiio:BitsPerSample", 4); },
       "its attribute oiio:BitsPerSample"},
      {"a key libpng would change",
       [](cli::OutputPlan& p) { p.header.attribute("two  spaces", "x"); },
       "its attribute two  spaces"},
      {"a key too long for a text chunk",
       [](cli::OutputPlan& p) { p.header.attribute(std::string(80, 'k'), "x"); },
       "its attribute "
       "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"},
      {"a month that is none",
       [](cli::OutputPlan& p) { p.header.attribute("DateTime", "2027:13:01 00:00:00"); },
       "its attribute DateTime"},
      {"a level out of range",
       [](cli::OutputPlan& p) { p.header.attribute(cli::kPngLevelAttribute, 12); },
       "its attribute png:compressionLevel"},
      {"associated alpha",
       [](cli::OutputPlan& p) { p.header.erase_attribute("oiio:UnassociatedAlpha"); },
       "its associated alpha"},
      {"a stored type of another depth",
       [](cli::OutputPlan& p) { p.header.set_format(cli::ValueType::UINT16); },
       "a stored type other than the render's"},
      {"a float render",
       [](cli::OutputPlan& p) {
         // Depth and stored type are both changed, so they agree with each other, and the plan is
         // still refused. The case above changes the stored type alone.
         p.depth = cli::Depth::kFloat;
         p.header.set_format(cli::ValueType::FLOAT);
       },
       "a stored type other than the render's"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh plan for every case, so that one case's change cannot cause the next one's refusal.
    cli::OutputPlan plan = cli::PlanOutput(plain, Path("out.png"), {});
    c.change(plan);
    EXPECT_EQ(cli::PngWriterRefuses(plan.header, plan.depth), c.refusal);
  }
  // And the file goes through OpenImageIO, which writes what the direct
  // writer would not.
  cli::OutputPlan plan = cli::PlanOutput(plain, Path("out.png"), {});
  plan.header.attribute("oiio:ColorSpace", "Gamma14");
  plan.header.attribute("oiio:Gamma", 14.29f);
  // The image has to match the plan in type, channels and size: 8-bit, four channels, 20 by 11, as
  // the input file was made.
  WriteBothWays(NoiseImage(TypeDesc::UINT8, 4, 20, 11, 6), plan, Path("direct.png"),
                Path("oiio.png"));
  EXPECT_EQ(ReadHeader("direct.png").get_float_attribute("oiio:Gamma"), 14.29f);
  // Equal bytes here show that the refused plan took the same path as OpenImageIO's own writer,
  // not a direct write with the gamma left out.
  EXPECT_TRUE(FileBytes(Path("direct.png")) == FileBytes(Path("oiio.png")));
}

TEST_F(PngFilesTest, TheSandboxedDecoderReadsDirectlyWhatTheToolReadsInItsOwnProcess) {
  // Isolated, the decoder reads each file directly; with --no-isolation
  // the tool reads it in its own process.
  std::uint32_t seed = 30;
  // Colour types 6, 2 and 3: RGBA with a text, 16-bit RGB of odd size, and a palette. They differ
  // from one another, so the number traced below is enough to tell which file failed.
  for (const Made& made : {Made{300, 200, 8, 6, Text("Title", "t"), ""},
                           Made{301, 199, 16, 2, "", ""}, Made{64, 64, 8, 3, Palette(), ""}}) {
    SCOPED_TRACE(made.colour);
    WriteText("in.png", MakePng(made, seed++));
    // The two runs differ in the flag and the output's name alone, so any difference between the
    // files comes from where the input was decoded.
    const Outcome isolated = Duskara({"render", "in.png", "isolated.png"});
    ASSERT_EQ(isolated.exitCode, 0) << isolated.err;
    const Outcome own = Duskara({"render", "in.png", "own.png", "--no-isolation"});
    ASSERT_EQ(own.exitCode, 0) << own.err;
    // Whole files are compared, so the attributes carried over from the input have to agree as
    // well as the pixels.
    EXPECT_TRUE(FileBytes(Path("isolated.png")) == FileBytes(Path("own.png")));
  }
}

}  // namespace
}  // namespace duskara::testing
