// The TIFF header read by libtiff alone: the header OpenImageIO makes,
// field for field and attribute for attribute, over a table of files of
// every kind the direct reader takes; one declined file for each thing it
// does not carry, which then reads as before; damaged directories; and
// OpenImageIO's reader left unopened for a file it takes.
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>

#include "cli/base/Errors.h"
#include "cli/bridge/ImageLibraryOiio.h"
#include "cli/files/DataTypes.h"
#include "cli/files/Decoder.h"
#include "cli/files/InputFile.h"
#include "cli/files/TiffHeader.h"
#include "tests/cli/files/TiffTestSupport.h"
#include "tests/cli/support/CliSupport.h"
#include "tests/cli/support/DirectCodecs.h"
#include "tests/cli/support/IccProfiles.h"

namespace duskara::testing {
namespace {

using OIIO::ImageSpec;
using OIIO::TypeDesc;

// A header as lines: every field, then every attribute in order with its
// type, its value and its bytes.
std::vector<std::string> HeaderLines(const cli::Header& h) {
  std::ostringstream fields;
  fields << h.x << " " << h.y << " " << h.z << " " << h.width << "x" << h.height << "x" << h.depth
         << " full " << h.full_x << " " << h.full_y << " " << h.full_z << " " << h.full_width << "x"
         << h.full_height << "x" << h.full_depth << " tiles " << h.tile_width << "x"
         << h.tile_height << "x" << h.tile_depth << " " << h.format.name() << " channels "
         << h.nchannels << " formats " << h.channelformats.size() << " alpha " << h.alpha_channel
         << " z " << h.z_channel << " deep " << h.deep;
  std::vector<std::string> lines = {fields.str()};
  std::string names;
  for (const std::string& name : h.channelnames) names += name + " ";
  lines.push_back(names);
  for (const cli::Attribute& value : h.extra_attribs) {
    // The value is for the reader of a failure and is asked for with a limit. For types other than
    // text the full bytes follow, since two floats that differ in the last bit can print alike.
    std::string line = value.name() + " " + value.type().name() + " " + value.get_string(8) +
                       " interp " + std::to_string(static_cast<int>(value.interp()));
    if (value.type().basetype != cli::ValueType::STRING) {
      // Two hexadecimal digits and the closing zero that snprintf writes.
      char hex[3];
      line += " bytes ";
      for (const std::byte b : value.bytes()) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(b));
        line += hex;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

// OpenImageIO's header of a file, opened as the tool opens it.
cli::InputHeader OiioHeader(const std::string& path) {
  ImageSpec config;
  config.attribute(cli::kUnassociatedAlpha, 1);
  auto in = OIIO::ImageInput::open(path, &config);
  EXPECT_TRUE(in) << OIIO::geterror();
  // A function that returns a value cannot use ASSERT, so the failure is recorded above and an
  // empty header goes back, which the caller's comparison then reports as well.
  if (!in) return {};
  const cli::Header h = cli::ToolHeader(cli::HeaderOf(*in));
  // The format name comes from the reader OpenImageIO chose. Alpha follows from the channel count
  // alone: 2 is grey and alpha, 4 is RGBA, and 1 or 3 have none.
  return {h, in->format_name(), cli::DepthOfFileType(h.format),
          h.nchannels == 2 || h.nchannels == 4};
}

void ExpectSameHeader(const cli::InputHeader& got, const cli::InputHeader& oiio) {
  const std::vector<std::string> lines = HeaderLines(got.header);
  const std::vector<std::string> expected = HeaderLines(oiio.header);
  // Runs to the end of the longer list, with an empty line standing in for one that is missing. An
  // attribute too many or too few thus shows at its place, and the lines after it are reported as
  // shifted.
  for (std::size_t i = 0; i < std::max(lines.size(), expected.size()); ++i)
    EXPECT_EQ(i < lines.size() ? lines[i] : "", i < expected.size() ? expected[i] : "")
        << "line " << i;
  EXPECT_EQ(got.format, oiio.format);
  EXPECT_EQ(got.depth, oiio.depth);
  EXPECT_EQ(got.alpha, oiio.alpha);
}

// A TIFF written by libtiff itself, of noise, with the tags `more` sets.
struct Written {
  // The defaults make a file of 13x11 8-bit RGB pixels. The order of the members matters: the
  // first five are also filled by position in the tests, and initializers that name members must
  // follow the order of declaration.
  std::uint16_t samples = 3;
  std::uint16_t bits = 8;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  std::uint16_t compression = COMPRESSION_NONE;
  const char* mode = "w";  // "wb" big-endian, "w8" BigTIFF
  // Called for every page once the basic tags and the compression are set, so it may add to them
  // or replace them.
  std::function<void(TIFF*)> more = {};
  // 11 rows in strips of 4 make three strips, the last of 3 rows.
  std::uint32_t rowsPerStrip = 4;
  std::uint32_t width = 13;
  std::uint32_t height = 11;
  int pages = 1;
  std::uint32_t tileWidth = 0;  // tiles of this size instead of strips
  std::uint32_t tileHeight = 0;
};

void WriteTiff(const std::string& path, const Written& w) {
  TIFF* t = TIFFOpen(path.c_str(), w.mode);
  ASSERT_NE(t, nullptr);
  // All tags are set again for each page, because libtiff starts the next directory from its
  // defaults after writing one.
  for (int page = 0; page < w.pages; ++page) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, w.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, w.samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, w.bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, w.format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, w.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // A file is laid out in tiles or in strips. A tile width of 0 means strips, and the tile
    // height is then not looked at.
    if (w.tileWidth > 0) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, w.tileWidth);
      TIFFSetField(t, TIFFTAG_TILELENGTH, w.tileHeight);
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, w.rowsPerStrip);
    }
    TIFFSetField(t, TIFFTAG_COMPRESSION, w.compression);
    // It runs at this point because some tags depend on earlier ones: a predictor is known only
    // once the codec is chosen, and extra samples are checked against the number of samples.
    if (w.more) w.more(t);
    // The samples are whole bytes wide: 4 samples of 16 bits make 8 bytes a pixel.
    const std::size_t pixelBytes = std::size_t{w.samples} * w.bits / 8;
    const std::size_t rowBytes = w.width * pixelBytes;
    std::vector<std::uint8_t> image;
    for (std::uint32_t y = 0; y < w.height; ++y) {
      std::vector<std::uint8_t> row = Noise8(rowBytes, 40 + y);
      // Random bytes read as floats could be NaNs or infinities, so float files take their rows
      // from the float noise. A 13 pixel RGB row is 156 bytes, or 39 floats.
      if (w.format == SAMPLEFORMAT_IEEEFP) {
        const std::vector<float> values = NoiseF32(rowBytes / 4, 40 + y);
        std::memcpy(row.data(), values.data(), rowBytes);
      }
      // Strips can be written a row at a time. A tile needs several rows at once, so for tiles the
      // rows are gathered into one image first.
      if (w.tileWidth == 0)
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
      else
        image.insert(image.end(), row.begin(), row.end());
    }
    // Tiles cut from the rows, zero past the image's edges.
    for (std::uint32_t ty = 0; w.tileWidth > 0 && ty < w.height; ty += w.tileHeight) {
      // 40x70 pixels in tiles of 32x16 give two tiles across and five down. The second tile has
      // min(32, 40 - 32) = 8 columns of image, and the last row of tiles starts at 64 and has 6
      // rows.
      for (std::uint32_t tx = 0; tx < w.width; tx += w.tileWidth) {
        // A new buffer for each tile starts out as zeros, so what lies past the image's edge is
        // the same on every run and holds nothing of the tile before.
        std::vector<std::uint8_t> tile(w.tileWidth * w.tileHeight * pixelBytes);
        const std::size_t across = std::min(w.tileWidth, w.width - tx) * pixelBytes;
        for (std::uint32_t y = ty; y < std::min(w.height, ty + w.tileHeight); ++y)
          std::memcpy(&tile[(y - ty) * w.tileWidth * pixelBytes],
                      &image[y * rowBytes + tx * pixelBytes], across);
        // TIFFWriteTile gives the number of bytes written or -1, unlike TIFFWriteScanline, which
        // gives 1 for success.
        ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, ty, 0, 0), 0);
      }
    }
    // For a single page, TIFFClose writes the directory. With several, each must be written before
    // the next page's tags are set.
    if (w.pages > 1) TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

std::function<void(TIFF*)> Extra(std::uint16_t kind) {
  // `kind` is captured by value because the function is called after Extra has returned. libtiff
  // is given a count and a pointer, here one value in the closure's own copy.
  return [kind](TIFF* t) { TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind); };
}

std::function<void(TIFF*)> Resolution(float x, float y, int unit) {
  // A negative resolution or a unit of 0 leaves the tag out. A resolution of 0 is written, which
  // the test of a zero resolution relies on; RESUNIT_NONE is 1 and so is written too.
  return [=](TIFF* t) {
    if (x >= 0) TIFFSetField(t, TIFFTAG_XRESOLUTION, x);
    if (y >= 0) TIFFSetField(t, TIFFTAG_YRESOLUTION, y);
    if (unit > 0) TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, unit);
  };
}

std::function<void(TIFF*)> Texts() {
  return [](TIFF* t) {
    // The escapes are the UTF-8 bytes of an accented e on both sides of a `t`. The `t` is not a
    // hexadecimal digit, so it ends the escape before it.
    TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "a description, \xc3\xa9t\xc3\xa9");
    TIFFSetField(t, TIFFTAG_MAKE, "a make");
    TIFFSetField(t, TIFFTAG_MODEL, "a model");
    TIFFSetField(t, TIFFTAG_SOFTWARE, "some software");
    TIFFSetField(t, TIFFTAG_ARTIST, "an artist");
    TIFFSetField(t, TIFFTAG_COPYRIGHT, "a copyright");
    TIFFSetField(t, TIFFTAG_DATETIME, "2026:12:31 23:59:58");
    TIFFSetField(t, TIFFTAG_DOCUMENTNAME, "a document");
    TIFFSetField(t, TIFFTAG_PAGENAME, "a page");
    TIFFSetField(t, TIFFTAG_HOSTCOMPUTER, "a host");
  };
}

// Everything a taken file may carry at once.
std::function<void(TIFF*)> Everything() {
  // This declares one extra sample, so it suits files of 2 samples with a grey photometric or of 4
  // with RGB, which is how the tests use it.
  return [](TIFF* t) {
    Texts()(t);
    // The two resolutions differ, so that a reader which mixed them up or copied one to the other
    // would be caught.
    Resolution(300.0f, 7.0f, RESUNIT_INCH)(t);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_LEFTBOT);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    Extra(EXTRASAMPLE_UNASSALPHA)(t);
  };
}

std::function<void(TIFF*)> Profile(std::vector<std::uint8_t> icc) {
  // The closure owns the profile, which has to live until the file is written. The count is cast
  // because libtiff reads a 32-bit number from its variable arguments, where a size_t would be the
  // wrong type.
  return [icc = std::move(icc)](TIFF* t) {
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
  };
}

// A classic little-endian file's bytes, and its first directory's entries
// to change in place.
struct Directory {
  // The whole file is held as bytes, and the changes are made in place without moving anything, so
  // the offsets in other entries stay right.
  std::string bytes;
  std::size_t at;  // of the entry count

  // The reading and writing below assume a classic little-endian file, which the first four bytes
  // confirm. Bytes 4 to 7 then give the offset of the first directory, which opens with its count
  // of entries.
  explicit Directory(std::string file) : bytes(std::move(file)) {
    EXPECT_EQ(bytes.substr(0, 4), std::string("II*\0", 4));
    at = Get(4, 4);
  }
  std::uint32_t Get(std::size_t offset, int length) const {
    // Goes from the last byte to the first, since the low byte is stored first: the bytes 08 01
    // give 1, then 1 x 256 + 8 = 264. The cast to unsigned char keeps a byte of 0x80 or more from
    // spreading its sign over the result. At most four bytes fit.
    std::uint32_t value = 0;
    for (int i = length - 1; i >= 0; --i)
      value = value << 8 | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
    return value;
  }
  void Put(std::size_t offset, int length, std::uint32_t value) {
    // Writes the low byte first, the reverse of Get. Bits that do not fit in `length` bytes are
    // dropped.
    for (int i = 0; i < length; ++i, value >>= 8)
      bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
  }
  std::size_t Entries() const { return Get(at, 2); }
  std::size_t EntryOf(std::uint16_t tag) const {
    // An entry takes 12 bytes: 2 for the tag, 2 for the type, 4 for the count, and 4 for the value
    // or, when it is larger than that, its offset in the file. The first one follows the 2-byte
    // count of entries.
    for (std::size_t i = 0; i < Entries(); ++i)
      if (Get(at + 2 + 12 * i, 2) == tag) return at + 2 + 12 * i;
    // A tag that is not there fails the test but still returns the first entry, so that the
    // caller's change lands inside the directory.
    ADD_FAILURE() << "no tag " << tag;
    return at + 2;
  }
  // The four bytes after the last entry hold the offset of the next directory, 0 if there is none.
  // With a directory at 8 and 10 entries that is 8 + 2 + 120 = 130.
  std::size_t Next() const { return at + 2 + 12 * Entries(); }
  // Sets a tag's value, held in its entry, as a count of one of `type`.
  void SetValue(std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    const std::size_t entry = EntryOf(tag);
    // Type 3 is a 16-bit number and type 4 a 32-bit one. Either can be written as four bytes here:
    // in a little-endian file a 16-bit value lies in the first two, and the rest become 0. The tag
    // must have room for its value in the entry.
    Put(entry + 2, 2, type);
    Put(entry + 4, 4, 1);
    Put(entry + 8, 4, value);
  }
};

// A directory a test writes over the file's own.
struct Changed {
  const char* name;
  std::function<void(Directory&)> change;
};

class TiffHeaderTest : public CliTest {
 protected:
  // A damaged file's header is OpenImageIO's or declined, and the decoder
  // gives its pixels, OpenImageIO's when `sameValues` and libtiff took the
  // header, or one line naming the file.
  void ExpectReadOrOneLine(const std::string& name, bool sameValues) const {
    const std::string path = Path(name);
    cli::InputBytes bytes(path);
    // No value means that the direct reader declined the header, which is a valid outcome for a
    // damaged file. A header it does take must equal OpenImageIO's in all that ExpectSameHeader
    // compares.
    const std::optional<cli::InputHeader> direct = cli::ReadTiffHeader({path, &bytes});
    if (direct) ExpectSameHeader(*direct, OiioHeader(path));
    // Only the tool's own Failure is caught. Another kind of exception would leave the function
    // and fail the test, as a damaged file must end in a message the tool has worded itself.
    try {
      const cli::InputHeader header = cli::DecodeHeader({path, &bytes});
      // One row's bytes, at the depth the tool decodes to. The product is widened first, because a
      // damaged header may claim an enormous width.
      Capture sink(static_cast<std::size_t>(header.header.width) * header.header.nchannels *
                   cli::FileTypeOf(header.depth).size());
      cli::DecodeImage({path, &bytes}, std::nullopt, sink);
      // (OpenImageIO's values of a file it reads past vary from read to read.)
      if (sameValues && direct) {
        EXPECT_EQ(sink.values, OiioValues(path));
      }
    } catch (const cli::Failure& failure) {
      // The first wording is for a file that could not be read, the second for one that was read
      // but is not of a kind or size that can be rendered. Both name the path in full.
      const std::string line = failure.what();
      EXPECT_TRUE(line.starts_with("cannot read " + path + ": ") ||
                  line.starts_with("cannot render " + path + ": "))
          << line;
      EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
  }

  // The file libtiff writes for `w`, its directory changed by `change`, as
  // `name`.
  void WriteChanged(const std::string& name, const Written& w,
                    const std::function<void(Directory&)>& change) const {
    // The undamaged file gets a name of its own, so `name` is written just once, with the change
    // already in it. `w` must give a classic little-endian file, as Directory requires.
    WriteTiff(Path("plain.tif"), w);
    Directory directory(FileBytes(Path("plain.tif")));
    change(directory);
    WriteText(name, directory.bytes);
  }
};

TEST_F(TiffHeaderTest, LibtiffReadsTheHeaderOpenImageIoReads) {
  const auto rgba = [](std::uint16_t bits, std::uint16_t format, std::uint16_t compression) {
    // Filled by position in the order of Written's members: samples, bits, format, photometric,
    // compression.
    return Written{4, bits, format, PHOTOMETRIC_RGB, compression};
  };
  struct Case {
    const char* name;
    Written file;
  };
  // Takes the description by value and returns the changed copy, so `rgb8` can be reused from case
  // to case. It replaces an earlier `more` and does not add to it.
  const auto with = [](Written w, std::function<void(TIFF*)> more) {
    w.more = std::move(more);
    return w;
  };
  const Written rgb8;
  // The table crosses byte order, classic and BigTIFF, compression, depth, channels and layout
  // with the tags a file may carry. The strip cases sit around the image's 11 rows: strips of 12
  // are taller than the image, and a strip of 11 holds it exactly.
  const std::vector<Case> cases = {
      {"8-bit RGB", rgb8},
      {"8-bit RGB big-endian", Written{.mode = "wb"}},
      {"8-bit RGB BigTIFF", Written{.mode = "w8"}},
      {"8-bit RGB big-endian BigTIFF", Written{.mode = "wb8"}},
      {"8-bit RGB LZW", Written{.compression = COMPRESSION_LZW}},
      {"8-bit RGB deflate", Written{.compression = COMPRESSION_ADOBE_DEFLATE}},
      {"8-bit RGB old deflate code", Written{.compression = COMPRESSION_DEFLATE}},
      {"8-bit RGB PackBits", Written{.compression = COMPRESSION_PACKBITS}},
      {"16-bit RGBA associated LZW predicted", with(rgba(16, SAMPLEFORMAT_UINT, COMPRESSION_LZW),
                                                    [](TIFF* t) {
                                                      // `with` holds a single function, so a case that
                                                      // needs two tags calls Extra at once on the open
                                                      // file and then sets the other itself.
                                                      Extra(EXTRASAMPLE_ASSOCALPHA)(t);
                                                      TIFFSetField(t, TIFFTAG_PREDICTOR,
                                                                   PREDICTOR_HORIZONTAL);
                                                    })},
      {"16-bit RGBA big-endian deflate",
       [&] {
         // Built in a function called on the spot, because `with` returns a finished description
         // and the byte order still has to be changed in it.
         Written w = with(rgba(16, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE),
                          Extra(EXTRASAMPLE_UNASSALPHA));
         w.mode = "wb";
         return w;
       }()},
      {"float RGBA unassociated deflate float-predicted",
       with(rgba(32, SAMPLEFORMAT_IEEEFP, COMPRESSION_ADOBE_DEFLATE),
            [](TIFF* t) {
              Extra(EXTRASAMPLE_UNASSALPHA)(t);
              TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
            })},
      {"float RGB big-endian LZW", Written{.bits = 32,
                                           .format = SAMPLEFORMAT_IEEEFP,
                                           .compression = COMPRESSION_LZW,
                                           .mode = "wb"}},
      {"RGBA of an unspecified extra sample",
       with(rgba(8, SAMPLEFORMAT_UINT, COMPRESSION_NONE), Extra(EXTRASAMPLE_UNSPECIFIED))},
      {"grey", Written{.samples = 1, .photometric = PHOTOMETRIC_MINISBLACK}},
      {"16-bit grey PackBits", Written{.samples = 1,
                                       .bits = 16,
                                       .photometric = PHOTOMETRIC_MINISBLACK,
                                       .compression = COMPRESSION_PACKBITS}},
      {"grey and associated alpha", Written{.samples = 2,
                                            .photometric = PHOTOMETRIC_MINISBLACK,
                                            .more = Extra(EXTRASAMPLE_ASSOCALPHA)}},
      {"float grey and unassociated alpha", Written{.samples = 2,
                                                    .bits = 32,
                                                    .format = SAMPLEFORMAT_IEEEFP,
                                                    .photometric = PHOTOMETRIC_MINISBLACK,
                                                    .more = Extra(EXTRASAMPLE_UNASSALPHA)}},
      {"grey and an unspecified extra sample", Written{.samples = 2,
                                                       .photometric = PHOTOMETRIC_MINISBLACK,
                                                       .more = Extra(EXTRASAMPLE_UNSPECIFIED)}},
      {"every text tag", with(rgb8, Texts())},
      {"an empty text", with(rgb8, [](TIFF* t) { TIFFSetField(t, TIFFTAG_ARTIST, ""); })},
      {"both resolutions", with(rgb8, Resolution(300.0f, 150.0f, 0))},
      {"resolutions of thirds", with(rgb8, Resolution(1.0f / 3.0f, 7.1f, RESUNIT_NONE))},
      {"a horizontal resolution alone", with(rgb8, Resolution(300.0f, -1, 0))},
      {"a vertical resolution alone", with(rgb8, Resolution(-1, 300.0f, RESUNIT_CENTIMETER))},
      {"a zero resolution", with(rgb8, Resolution(0.0f, 72.0f, RESUNIT_INCH))},
      {"a resolution unit alone", with(rgb8, Resolution(-1, -1, RESUNIT_CENTIMETER))},
      {"orientation 1",
       with(rgb8, [](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT); })},
      {"orientation 5",
       with(rgb8, [](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_LEFTTOP); })},
      {"a subfile type of 0", with(rgb8, [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0); })},
      {"sample limits and a page number", with(rgb8,
                                               [](TIFF* t) {
                                                 TIFFSetField(t, TIFFTAG_MINSAMPLEVALUE, 3);
                                                 TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, 250);
                                                 TIFFSetField(t, TIFFTAG_PAGENUMBER, 1, 3);
                                               })},
      {"strips taller than the image", Written{.rowsPerStrip = 12}},
      {"one strip of the image's height", Written{.rowsPerStrip = 11}},
      // libtiff reads one tall uncompressed strip as several.
      {"one strip of 65535 rows", Written{.rowsPerStrip = 65535, .width = 2000, .height = 40}},
      {"an ICC profile of the tests' own", with(rgb8, Profile(IccProfile()))},
      {"an ICC profile, big-endian BigTIFF", Written{.mode = "wb8", .more = Profile(IccProfile())}},
      {"Debian's sRGB profile, of version 2 texts",
       with(rgb8, Profile(InstalledProfile("sRGB.icc")))},
      {"colord's Adobe RGB profile, of localised texts",
       with(rgb8, Profile(InstalledProfile("colord/AdobeRGB1998.icc")))},
      {"an abstract Lab profile", with(rgb8, Profile(InstalledProfile("CineLogCurve.icc")))},
      {"a profile of named colours", with(rgb8, Profile(InstalledProfile("colord/Crayons.icc")))},
      {"a grey profile on grey", Written{.samples = 1,
                                         .photometric = PHOTOMETRIC_MINISBLACK,
                                         .more = Profile(InstalledProfile("Gray.icc"))}},
      {"everything, grey and alpha",
       Written{.samples = 2, .photometric = PHOTOMETRIC_MINISBLACK, .more = Everything()}},
      {"everything and a profile", Written{.samples = 4,
                                           .compression = COMPRESSION_ADOBE_DEFLATE,
                                           .more =
                                               [](TIFF* t) {
                                                 // The functions are made and called in one go.
                                                 // Everything declares an extra sample, hence the 4
                                                 // samples of this case.
                                                 Everything()(t);
                                                 Profile(InstalledProfile("sRGB.icc"))(t);
                                               }}},
      {"16 by 16 tiles", Written{.tileWidth = 16, .tileHeight = 16}},
      {"tiles of 32 by 16, LZW, over 40x70",
       Written{.compression = COMPRESSION_LZW, .width = 40, .height = 70, .tileWidth = 32,
               .tileHeight = 16}},
      {"tiles, 16-bit RGBA big-endian BigTIFF deflate predicted",
       Written{.samples = 4,
               .bits = 16,
               .compression = COMPRESSION_ADOBE_DEFLATE,
               .mode = "wb8",
               .more =
                   [](TIFF* t) {
                     Extra(EXTRASAMPLE_ASSOCALPHA)(t);
                     TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
                   },
               .width = 33,
               .height = 17,
               .tileWidth = 16,
               .tileHeight = 32}},
      {"tiles, float grey and alpha PackBits",
       Written{.samples = 2,
               .bits = 32,
               .format = SAMPLEFORMAT_IEEEFP,
               .photometric = PHOTOMETRIC_MINISBLACK,
               .compression = COMPRESSION_PACKBITS,
               .more = Extra(EXTRASAMPLE_UNASSALPHA),
               .tileWidth = 16,
               .tileHeight = 16}},
      {"tiles and everything", Written{.samples = 4,
                                       .more =
                                           [](TIFF* t) {
                                             Everything()(t);
                                             Profile(InstalledProfile("sRGB.icc"))(t);
                                           },
                                       .width = 50,
                                       .height = 20,
                                       .tileWidth = 48,
                                       .tileHeight = 16}},
      {"everything, 16-bit RGBA big-endian", Written{.samples = 4,
                                                     .bits = 16,
                                                     .compression = COMPRESSION_LZW,
                                                     .mode = "wb",
                                                     .more = Everything()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTiff(Path("in.tif"), c.file);
    cli::InputBytes bytes(Path("in.tif"));
    const std::optional<cli::InputHeader> direct = cli::ReadTiffHeader({Path("in.tif"), &bytes});
    // ASSERT, because the header is used on the next line, and because a declined file would be
    // read by OpenImageIO and so match itself.
    ASSERT_TRUE(direct);
    ExpectSameHeader(*direct, OiioHeader(Path("in.tif")));
    // By name too, as with --no-isolation.
    const std::optional<cli::InputHeader> named = cli::ReadTiffHeader({Path("in.tif"), nullptr});
    ASSERT_TRUE(named);
    // `direct` has just been found equal to OpenImageIO's header, so comparing with it is enough
    // to show that reading by name and reading from held bytes agree.
    EXPECT_EQ(HeaderLines(named->header), HeaderLines(direct->header));
    // The header alone could be right while the pixels were read with a wrong byte order,
    // predictor or tile size, so the values are compared for each kind of file too.
    EXPECT_EQ(DecodedValues(Path("in.tif"), true), OiioValues(Path("in.tif")));
  }
}

TEST_F(TiffHeaderTest, FilesOpenImageIoWroteHaveTheHeaderItReads) {
  // The attributes its writer puts (Software, DateTime, Orientation 1,
  // resolutions it works out) and the tool's own outputs, in each depth.
  struct Case {
    const char* name;
    TypeDesc::BASETYPE type;
    int channels;
    const char* compression;
    bool metadata;
  };
  const Case cases[] = {
      {"8-bit RGB none", TypeDesc::UINT8, 3, "none", false},
      {"8-bit RGBA deflate with metadata", TypeDesc::UINT8, 4, "zip", true},
      {"16-bit RGB LZW with metadata", TypeDesc::UINT16, 3, "lzw", true},
      {"float RGBA PackBits", TypeDesc::FLOAT, 4, "packbits", false},
      {"16-bit grey and alpha deflate", TypeDesc::UINT16, 2, "zip", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSpec like;
    like.attribute("compression", c.compression);
    // The attribute is given a fixed text, so the file carries a Software tag in the rows without
    // other metadata as well.
    like.attribute("Software", "a writer");
    if (c.metadata) {
      like.attribute("XResolution", 300.0f);
      like.attribute("YResolution", 300.0f);
      like.attribute("ResolutionUnit", "cm");
      for (const char* name : {"Artist", "Copyright", "DocumentName", "ImageDescription",
                               "HostComputer", "Make", "Model"})
        like.attribute(name, std::string("the ") + name);
      like.attribute("DateTime", "2026:12:31 23:59:58");
      like.attribute("Orientation", 6);
      const std::vector<std::uint8_t> icc = InstalledProfile("colord/AdobeRGB1998.icc");
      // The array's length in the type tells the writer how long the profile is.
      like.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, static_cast<int>(icc.size())),
                     icc.data());
    }
    // 29 x 17 pixels are 493, so a 4-channel image has 1972 values. The first factor is a size_t,
    // so the product is one too.
    const std::size_t count = std::size_t{29} * 17 * c.channels;
    if (c.type == TypeDesc::UINT8)
      WriteImage("in.tif", FileImage<std::uint8_t>{29, 17, c.channels, c.type, Noise8(count, 1)},
                 like);
    else if (c.type == TypeDesc::UINT16)
      WriteImage("in.tif", FileImage<std::uint16_t>{29, 17, c.channels, c.type, Noise16(count, 1)},
                 like);
    else
      WriteImage("in.tif", FileImage<float>{29, 17, c.channels, c.type, NoiseF32(count, 1)}, like);
    const std::optional<cli::InputHeader> direct = cli::ReadTiffHeader({Path("in.tif"), nullptr});
    ASSERT_TRUE(direct);
    ExpectSameHeader(*direct, OiioHeader(Path("in.tif")));
    // The tool's render of it, written by its own writer.
    const Outcome run = Duskara({"render", "in.tif", "out.tif"});
    // ASSERT, since out.tif from the round before would otherwise be read in place of a missing
    // output.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::optional<cli::InputHeader> out = cli::ReadTiffHeader({Path("out.tif"), nullptr});
    ASSERT_TRUE(out);
    // An output of the tool must be a file that its own direct reader takes and reads as
    // OpenImageIO does, so that a render can be fed back in.
    ExpectSameHeader(*out, OiioHeader(Path("out.tif")));
  }
}

TEST_F(TiffHeaderTest, WhatItDoesNotCarryIsDeclinedAndReadAsBefore) {
  // The text tag gives the later cases something to spoil. "an artist" and its closing zero are 10
  // bytes, more than the 4 an entry holds, so the entry has an offset to the text.
  const Written rgb8{.more = [](TIFF* t) { TIFFSetField(t, TIFFTAG_ARTIST, "an artist"); }};
  const auto with = [](std::function<void(TIFF*)> more) {
    return Written{.more = std::move(more)};
  };
  // These three helpers return functions that are called later, in the loop, so they capture
  // copies of their arguments. The fixture itself is captured as `this` and outlives them.
  const auto byOiio = [this](const char* name, ImageSpec like) {
    return [this, name, like] {
      WriteImage(name, FileImage<std::uint8_t>{13, 11, 3, TypeDesc::UINT8, Noise8(13 * 11 * 3, 5)},
                 like);
    };
  };
  const auto byLibtiff = [this](const char* name, Written w) {
    return [this, name, w] { WriteTiff(Path(name), w); };
  };
  const auto changed = [this](const char* name, Written w, std::function<void(Directory&)> change) {
    return [this, name, w, change] { WriteChanged(name, w, change); };
  };
  ImageSpec exif;
  exif.attribute("Exif:ColorSpace", 1);
  ImageSpec iptc;
  iptc.attribute("IPTC:Caption", "a caption");
  iptc.attribute("tiff:write_iptc", 1);
  ImageSpec tiled;
  tiled.tile_width = tiled.tile_height = 16;
  // Contiguous tiles are taken; tiles of separate planes are not.
  tiled.attribute("planarconfig", "separate");
  ImageSpec separate;
  separate.attribute("planarconfig", "separate");
  // Static, so that the lambda below can use the table without capturing it. The two counts of -1
  // mean a length that varies, and the number is in the range TIFF leaves for private tags.
  static const TIFFFieldInfo kPrivate[] = {
      {65000, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("a private tag")}};
  struct Case {
    const char* name;
    std::function<void()> write;
    // Most cases write the same file. The last one has its own name, as the extension is what it
    // tests.
    const char* file = "in.tif";
  };
  const std::vector<Case> cases = {
      {"Exif", byOiio("in.tif", exif)},
      {"IPTC", byOiio("in.tif", iptc)},
      {"XMP", byLibtiff("in.tif", with([](TIFF* t) {
                          // sizeof counts the closing zero as well, so the tag holds the text and
                          // one zero byte.
                          const char packet[] = "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>";
                          TIFFSetField(t, TIFFTAG_XMLPACKET,
                                       static_cast<std::uint32_t>(sizeof packet), packet);
                        }))},
      {"a Photoshop block", byLibtiff("in.tif", with([](TIFF* t) {
                                        const char block[] = "8BIM";
                                        TIFFSetField(t, TIFFTAG_PHOTOSHOP,
                                                     static_cast<std::uint32_t>(sizeof block),
                                                     block);
                                      }))},
      {"a private tag", byLibtiff("in.tif", with([](TIFF* t) {
                                    // libtiff refuses to set a tag it does not know, so the tag is
                                    // described to this open file first.
                                    TIFFMergeFieldInfo(t, kPrivate, 1);
                                    TIFFSetField(t, 65000, "private");
                                  }))},
      {"tiles of separate planes", byOiio("in.tif", tiled)},
      {"separate planes", byOiio("in.tif", separate)},
      {"half",
       [this] {
         ImageSpec half;
         half.attribute("tiff:half", 1);
         WriteImage("in.tif", FileImage<float>{13, 11, 3, TypeDesc::HALF, NoiseF32(13 * 11 * 3, 6)},
                    half);
       }},
      {"two pages", byLibtiff("in.tif", Written{.pages = 2})},
      {"a position", byLibtiff("in.tif", with([](TIFF* t) {
                                 TIFFSetField(t, TIFFTAG_XPOSITION, 2.0f);
                                 TIFFSetField(t, TIFFTAG_YPOSITION, 1.0f);
                               }))},
      {"a reduced image", byLibtiff("in.tif", with([](TIFF* t) {
                                      TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
                                    }))},
      {"hints in the description", byLibtiff("in.tif", with([](TIFF* t) {
                                               // OpenImageIO looks for such hints in a description
                                               // and turns them into attributes of their own.
                                               // Copying the text as it stands would give another
                                               // header, so the direct reader has to decline.
                                               TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION,
                                                            "oiio:ConstantColor=0.5,0.5,0.5");
                                             }))},
      {"a hash in the description",
       byLibtiff("in.tif", with([](TIFF* t) {
                   TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION,
                                "SHA-1=0123456789abcdef0123456789abcdef01234567");
                 }))},
      // libtiff warns of these, and calls the last sample extra.
      {"RGBA of no extra samples", byLibtiff("in.tif", Written{.samples = 4})},
      {"grey and a sample of no extra samples",
       byLibtiff("in.tif", Written{.samples = 2, .photometric = PHOTOMETRIC_MINISBLACK})},
      {"signed 16-bit", byLibtiff("in.tif", Written{.bits = 16, .format = SAMPLEFORMAT_INT})},
      {"32-bit unsigned", byLibtiff("in.tif", Written{.bits = 32})},
      {"white is zero",
       byLibtiff("in.tif", Written{.samples = 1, .photometric = PHOTOMETRIC_MINISWHITE})},
      {"bits in the other order", byLibtiff("in.tif", with([](TIFF* t) {
                                              TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
                                            }))},
      {"orientation 9",
       changed(
           "in.tif",
           Written{
               .more = [](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT); }},
           [](Directory& d) { d.SetValue(TIFFTAG_ORIENTATION, 3, 9); })},
      {"resolution unit 7",
       changed(
           "in.tif",
           Written{.more = [](TIFF* t) { TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH); }},
           [](Directory& d) { d.SetValue(TIFFTAG_RESOLUTIONUNIT, 3, 7); })},
      {"two strings in one text tag", changed("in.tif", rgb8,
                                              [](Directory& d) {
                                                // The entry's last four bytes hold the offset of the
                                                // text. The third character of "an artist" is the
                                                // space, and a zero there makes two strings, "an"
                                                // and "artist", in one tag.
                                                const std::size_t entry = d.EntryOf(TIFFTAG_ARTIST);
                                                d.bytes[d.Get(entry + 8, 4) + 2] = '\0';
                                              })},
      {"a text of no end", changed("in.tif", rgb8,
                                   [](Directory& d) {
                                     const std::size_t entry = d.EntryOf(TIFFTAG_ARTIST);
                                     // The count goes from 10 to 9, which leaves the closing zero
                                     // outside the tag although it is still in the file.
                                     d.Put(entry + 4, 4, d.Get(entry + 4, 4) - 1);
                                   })},
      {"text stored as bytes",
       changed("in.tif", rgb8, [](Directory& d) { d.Put(d.EntryOf(TIFFTAG_ARTIST) + 2, 2, 1); })},
      {"tags out of order", changed("in.tif", rgb8,
                                    [](Directory& d) {
                                      // Swaps the first two entries, 12 bytes each, which start 2
                                      // and 14 bytes into the directory. TIFF wants entries in
                                      // rising order of tag, so the values are intact and just the
                                      // order is wrong.
                                      const std::string first = d.bytes.substr(d.at + 2, 12);
                                      d.bytes.replace(d.at + 2, 12, d.bytes.substr(d.at + 14, 12));
                                      d.bytes.replace(d.at + 14, 12, first);
                                    })},
      {"a TIFF named as a PNG", byLibtiff("in.png", Written{}), "in.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write();
    const std::string path = Path(c.file);
    cli::InputBytes bytes(path);
    // Declined both from held bytes and by name, and without an exception: a file of a kind the
    // direct reader does not carry is not an error.
    EXPECT_FALSE(cli::ReadTiffHeader({path, &bytes}));
    EXPECT_FALSE(cli::ReadTiffHeader({path, nullptr}));
    const cli::InputHeader oiio = OiioHeader(path);
    // After the decline DecodeHeader must give OpenImageIO's header as it is, with nothing left
    // over from the attempt.
    ExpectSameHeader(cli::DecodeHeader({path, &bytes}), oiio);
    // OpenImageIO's values, at the depth the tool renders the file at.
    EXPECT_EQ(DecodedValues(path, true),
              OiioValuesAs(path, cli::TypeDescOf(cli::FileTypeOf(oiio.depth))));
  }
}

TEST_F(TiffHeaderTest, DamagedDirectoriesGiveOneLineOrADecline) {
  const Written w{.more = [](TIFF* t) { TIFFSetField(t, TIFFTAG_ARTIST, "an artist"); }};
  // Each case spoils one number, so the others are still those libtiff wrote. Several values sit
  // at the edge of a type: 0x7FFFFFFF is the largest signed 32-bit number, and 0x80000000 would
  // turn negative in one. The directory after itself would loop without end if directories were
  // followed blindly.
  const std::vector<Changed> cases = {
      {"a directory cut short", [](Directory& d) { d.bytes.resize(d.at + 2 + 12 * 3); }},
      {"a directory past the end", [](Directory& d) { d.Put(4, 4, 0xFFFFFFF0u); }},
      {"a directory at 0", [](Directory& d) { d.Put(4, 4, 0); }},
      {"an empty directory", [](Directory& d) { d.Put(d.at, 2, 0); }},
      {"more entries than the file holds", [](Directory& d) { d.Put(d.at, 2, 0xFFFF); }},
      {"a directory after itself",
       [](Directory& d) { d.Put(d.Next(), 4, static_cast<std::uint32_t>(d.at)); }},
      {"a count of strips past the file",
       [](Directory& d) { d.Put(d.EntryOf(TIFFTAG_STRIPOFFSETS) + 4, 4, 0x7FFFFFFF); }},
      {"a text past the file",
       [](Directory& d) { d.Put(d.EntryOf(TIFFTAG_ARTIST) + 4, 4, 0x7FFFFFFF); }},
      {"a text at an offset past the file",
       [](Directory& d) { d.Put(d.EntryOf(TIFFTAG_ARTIST) + 8, 4, 0xFFFFFF00u); }},
      {"a huge width", [](Directory& d) { d.SetValue(TIFFTAG_IMAGEWIDTH, 4, 0xFFFFFFFFu); }},
      {"a width past what the tool renders",
       [](Directory& d) { d.SetValue(TIFFTAG_IMAGEWIDTH, 4, 0x7FFFFFFF); }},
      {"a zero height", [](Directory& d) { d.SetValue(TIFFTAG_IMAGELENGTH, 4, 0); }},
      {"rows per strip of 0", [](Directory& d) { d.SetValue(TIFFTAG_ROWSPERSTRIP, 4, 0); }},
      {"rows per strip past any count",
       [](Directory& d) { d.SetValue(TIFFTAG_ROWSPERSTRIP, 4, 0x80000000u); }},
  };
  for (const Changed& c : cases) {
    SCOPED_TRACE(c.name);
    WriteChanged("bad.tif", w, c.change);
    // The values are not compared here, since a file with such a directory may make OpenImageIO
    // read past its data, and what it returns then is not fixed.
    ExpectReadOrOneLine("bad.tif", false);
  }
}

TEST_F(TiffHeaderTest, DamagedTilesAreLeftToOpenImageIoOrGiveOneLine) {
  // Four tiles, their offsets and byte counts held past the directory.
  const Written four{.compression = COMPRESSION_ADOBE_DEFLATE,
                     .width = 40,
                     .height = 20,
                     .tileWidth = 32,
                     .tileHeight = 16};
  // 13x11 pixels fit in one tile of 16x16. With a single tile the offset and the byte count lie in
  // the entry itself, so SetValue can change them.
  const Written one{.width = 13, .height = 11, .tileWidth = 16, .tileHeight = 16};
  // The place of entry `k` of a tag's values.
  const auto value = [](Directory& d, std::uint16_t tag, std::uint32_t k) {
    // For `four` only: 40x20 pixels in tiles of 32x16 make two by two tiles, and their offsets, at
    // 4 bytes each, do not fit in the entry, which points to the list instead. Entry 2 lies 8
    // bytes into it. With `one`, the value itself would be taken for a position.
    return d.Get(d.EntryOf(tag) + 8, 4) + 4 * k;
  };
  struct Case {
    const char* name;
    Written file;
    std::function<void(Directory&)> change;
    bool rendered = false;  // by the tool too
  };
  // The cases cover what a tile can have wrong: its place, its length, its data and its size. A
  // tile of 0x00600000 rows is a multiple of 16 and so well formed, but at 16 pixels of 3 bytes it
  // would take 6291456 x 48 bytes, about 302 million, for an image of 11 rows.
  const std::vector<Case> cases = {
      {"a tile at an offset past the end", four,
       [&](Directory& d) { d.Put(value(d, TIFFTAG_TILEOFFSETS, 2), 4, 0xFFFFFF00u); }},
      {"a tile running past the end", four,
       [&](Directory& d) {
         // Leaves four bytes of the file for the tile: its start is inside and its end is not.
         d.Put(value(d, TIFFTAG_TILEOFFSETS, 1), 4, static_cast<std::uint32_t>(d.bytes.size() - 4));
       },
       true},
      {"a tile of 0 bytes", four,
       [&](Directory& d) { d.Put(value(d, TIFFTAG_TILEBYTECOUNTS, 3), 4, 0); }},
      {"every tile of 0 bytes", one,
       [](Directory& d) { d.SetValue(TIFFTAG_TILEBYTECOUNTS, 4, 0); }},
      {"tile offsets past the file", four,
       [](Directory& d) { d.Put(d.EntryOf(TIFFTAG_TILEOFFSETS) + 8, 4, 0x7FFFFFF0); }},
      {"fewer tile offsets than tiles", four,
       [](Directory& d) { d.Put(d.EntryOf(TIFFTAG_TILEOFFSETS) + 4, 4, 2); }},
      {"a tile's bytes spoilt", four,
       [&](Directory& d) {
         // Two steps: `value` gives the place of the second tile's offset, and Get reads the
         // offset there. The 20 bytes are at the start of the compressed data, so decoding goes
         // wrong from the first byte.
         const std::uint32_t at = d.Get(value(d, TIFFTAG_TILEOFFSETS, 1), 4);
         for (std::uint32_t i = 0; i < 20; ++i) d.bytes[at + i] = static_cast<char>(0xFF);
       },
       true},
      {"an uncompressed tile cut short", one,
       [](Directory& d) { d.SetValue(TIFFTAG_TILEBYTECOUNTS, 4, 100); }},
      {"a tile width not a multiple of 16", four,
       [](Directory& d) { d.SetValue(TIFFTAG_TILEWIDTH, 4, 20); }},
      {"a tile height not a multiple of 16", one,
       [](Directory& d) { d.SetValue(TIFFTAG_TILELENGTH, 4, 12); }},
      {"a tile width of 0", one, [](Directory& d) { d.SetValue(TIFFTAG_TILEWIDTH, 4, 0); }},
      {"a tile height of 0", one, [](Directory& d) { d.SetValue(TIFFTAG_TILELENGTH, 4, 0); }},
      {"a huge tile", one, [](Directory& d) { d.SetValue(TIFFTAG_TILELENGTH, 4, 0x00600000); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteChanged("bad.tif", c.file, c.change);
    // The values are compared this time, but only if the direct reader took the header; a declined
    // file must just end in pixels or in one line.
    ExpectReadOrOneLine("bad.tif", true);
    if (!c.rendered) continue;
    const Outcome run = Duskara({"render", "bad.tif", "out.tif"});
    // The tool may render the file or refuse it, depending on whether OpenImageIO can still make
    // something of it. A refusal has to be complete: code 1, one line and no output.
    if (run.exitCode != 0) {
      EXPECT_EQ(run.exitCode, 1) << run.err;
      ExpectOneErrorLine(run);
      EXPECT_FALSE(std::filesystem::exists(Path("out.tif")));
    }
    // An output from a case that did render would make the check above fail in the next one.
    // Removing a file that is not there is no error.
    std::filesystem::remove(Path("out.tif"));
  }
}

TEST_F(TiffHeaderTest, DamagedProfilesAreReadAsOpenImageIoReadsThemOrRefused) {
  using Bytes = std::vector<std::uint8_t>;
  const auto changed = [](std::function<void(Bytes&)> change) {
    // Two good tags, and then `change` is given the finished bytes. A case that cuts the profile
    // also has to set the size in its first four bytes again, unless a wrong size is the point.
    return MadeProfile({{"desc", DescTag("a description")}, {"cprt", TextTag("a copyright")}},
                       change);
  };
  const auto english = [](std::u16string text) {
    // One description in one language, so the text alone decides the result. The strings are
    // UTF-16, which lets a case hold half of a surrogate pair.
    return MadeProfile({{"desc", MlucTag({{"enUS", std::move(text)}})}});
  };
  struct Case {
    const char* name;
    Bytes profile;
    bool taken = true;  // else OpenImageIO would run past the profile, and it is refused
  };
  const std::vector<Case> cases = {
      // Kept whole but not decoded.
      {"shorter than a header", changed([](Bytes& p) {
         // An ICC header is 128 bytes. The size field is set to match the cut, so the profile is
         // wrong in being too short and not in what it says of itself.
         p.resize(100);
         PutBig32(p, 0, 100);
       })},
      {"of another size than it says", changed([](Bytes& p) { PutBig32(p, 0, 4000); })},
      {"longer than it says", changed([](Bytes& p) { p.resize(p.size() + 9, 0); })},
      {"no signature", changed([](Bytes& p) { p[36] = 'x'; })},
      // The header decoded; the tags until one that does not fit.
      {"a header alone", changed([](Bytes& p) {
         // Cut right after the header, with no count of tags following.
         p.resize(128);
         PutBig32(p, 0, 128);
       })},
      {"no room for the first entry", changed([](Bytes& p) {
         // 140 bytes are the header, the 4-byte count of tags and the first 8 bytes of an entry
         // that needs 12.
         p.resize(140);
         PutBig32(p, 0, 140);
       })},
      {"fields of no known name", changed([](Bytes& p) {
         // Pairs of an offset in the ICC header and four bytes to put there. The copy has a fixed
         // length because several of the values contain zeros, at which a string copy would stop.
         for (const auto& [at, value] : std::initializer_list<std::pair<std::size_t, const char*>>{
                  {8, "\xff\xff\xff\xff"},
                  {12, "xxxx"},
                  {16, "CCLR"},
                  {20, "RGB\0"},
                  {24, "\xff\xff\0\0"},
                  {40, "*nix"},
                  {44, "\xff\xff\xff\xff"},
                  {60, "\0\0\0\x05"},
                  {64, "\0\0\0\x07"}})
           std::memcpy(&p[at], value, 4);
       })},
      {"more tags counted than it holds", changed([](Bytes& p) { PutBig32(p, 128, 0x7FFFFFFF); })},
      {"a tag past the end, before a good one",
       MadeProfile({{"desc", "", 200, 4000}, {"cprt", TextTag("a copyright")}})},
      {"a text of no zero, at the very end", MadeProfile({{"cprt", TextTag("abc")}})},
      {"a text ended early by a zero", MadeProfile({{"cprt", TextTag(std::string("ab\0cd", 5))}})},
      {"a text cut by its tag's size", MadeProfile({{"cprt", TextTag("abcdef"), std::nullopt, 10}})},
      {"bytes of no encoding", MadeProfile({{"cprt", TextTag("caf\xe9\x01")}})},
      {"a description's count of 0", MadeProfile({{"desc", [] {
                                                      std::string tag = DescTag("counted wrong");
                                                      // The count is a big-endian number in bytes 8 to 11,
                                                      // after the type and four reserved bytes. The text
                                                      // and its zero are 14 bytes, so the count lies
                                                      // wholly in the last byte, and clearing that makes
                                                      // it 0.
                                                      tag[11] = '\0';  // its count
                                                      return tag;
                                                    }()}})},
      {"tags of other types and unknown signatures",
       MadeProfile({{"wtpt", "XYZ " + std::string(16, '\x01')},
                    {"abcd", TextTag("unknown")},
                    {std::string("a\0cd", 4), TextTag("a zero inside")},
                    {"vued", DescTag("viewing")},
                    {"targ", TextTag("target")}})},
      {"one signature twice, in other cases",
       MadeProfile({{"abcd", TextTag("one")}, {"ABCD", TextTag("two")}})},
      {"localised texts, English not first",
       MadeProfile({{"desc", MlucTag({{"deDE", u"Beschreibung"},
                                      {"ENUS", u"upper case"},
                                      {"enGB", u"caf\u00e9 \u20ac \U0001F600"},
                                      {"enUS", u"second"}})}})},
      {"localised texts of no English",
       MadeProfile({{"desc", MlucTag({{"frFR", u"fran\u00e7ais"}})}, {"cprt", TextTag("after")}})},
      {"localised texts of records of another size",
       MadeProfile({{"desc",
                     [] {
                       std::string tag = MlucTag({{"enUS", u"text"}});
                       // Bytes 12 to 15 hold the size of a record, big-endian, which is 12 for the
                       // known layout. Setting the last byte to 16 claims a layout the text was
                       // not written in.
                       tag[15] = 16;  // the records' size
                       return tag;
                     }()},
                    {"cprt", TextTag("not reached")}})},
      {"localised records past the end before an English one",
       MadeProfile({{"desc", [] {
                       std::string tag = MlucTag({{"deDE", u"x"}});
                       // Bytes 8 to 11 hold the number of records. One is there and three are
                       // claimed, and that one is German, so a search for English goes on past the
                       // end.
                       tag[11] = 3;  // records counted
                       return tag;
                     }()}})},
      {"a lone second half", english(u"a\xDC00z")},
      {"a lone first half inside", english(u"a\xD800z")},
      {"a first half at the end", english(u"az\xD800")},
      {"a zero inside", english(std::u16string(u"ab\0cd", 5))},
      {"an odd length", MadeProfile({{"desc", MlucTagOfUnits("enUS", std::string("\0a\0b\0", 5))}})},
      // Where OpenImageIO reads past the profile.
      {"a text tag shorter than its type", MadeProfile({{"cprt", TextTag("abc"), std::nullopt, 7}}),
       false},
      {"a description shorter than its count", MadeProfile({{"desc", DescTag(""), std::nullopt, 11}}),
       false},
      {"an offset and size that wrap past 4 GiB",
       MadeProfile({{"cprt", "", 0xFFFFFFF0u, 0x20}, {"desc", TextTag("x")}}), false},
      {"a tag of no room for its type", changed([](Bytes& p) {
         const auto size = static_cast<std::uint32_t>(p.size());
         // The first entry starts at 132, after the header and the count: 4 bytes of signature,
         // then the offset at 136 and the size at 140. A tag of 2 bytes at the very end lies
         // inside the profile, yet has no room for the 4 bytes that name its type.
         PutBig32(p, 136, size - 2);
         PutBig32(p, 140, 2);
       }),
       false},
      {"an English text past the end", MadeProfile({{"desc",
                                                     [] {
                                                       std::string tag = MlucTag({{"enUS", u"x"}});
                                                       // A record starts at byte 16 with its language and
                                                       // country; bytes 20 to 23 give the length of its
                                                       // text. "x" takes 2 bytes, so a length of 100 runs
                                                       // past the end of the profile.
                                                       tag[23] = 100;  // its length
                                                       return tag;
                                                     }()}}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTiff(Path("in.tif"), Written{.more = Profile(c.profile)});
    cli::InputBytes bytes(Path("in.tif"));
    if (!c.taken) {
      // Here the reader must throw and not decline. A decline would hand the file to OpenImageIO,
      // which would then read past the profile's end itself.
      EXPECT_THROW(cli::ReadTiffHeader({Path("in.tif"), &bytes}), cli::Failure);
      ExpectRefusedForItsProfile([&](const auto& args) { return Duskara(args); }, "in.tif");
      continue;
    }
    const std::optional<cli::InputHeader> direct = cli::ReadTiffHeader({Path("in.tif"), &bytes});
    ASSERT_TRUE(direct.has_value());
    // The comparison covers the attributes OpenImageIO makes from the profile as well as its
    // bytes, so decoding has to stop at the same tag and keep what came before it.
    ExpectSameHeader(*direct, OiioHeader(Path("in.tif")));
  }
}

// Sets one of OpenImageIO's global attributes for a scope.
class LibraryLimit {
 public:
  // The old value is read before the new one is set, as the destructor puts it back. The name is
  // kept as a pointer, so it must outlive the object; a literal does.
  LibraryLimit(const char* name, int value) : name_(name) {
    OIIO::getattribute(name_, saved_);
    OIIO::attribute(name_, value);
  }
  // Runs when the scope is left by an exception too, so a failing test does not leave the limit in
  // place for the tests after it.
  ~LibraryLimit() { OIIO::attribute(name_, saved_); }
  // A copy would put the value back a second time, perhaps after something else had set it.
  LibraryLimit(const LibraryLimit&) = delete;
  LibraryLimit& operator=(const LibraryLimit&) = delete;

 private:
  const char* name_;
  int saved_ = 0;
};

TEST_F(TiffHeaderTest, OpenImageIoDoesNotOpenAFileLibtiffTakes) {
  struct Case {
    const char* name;
    std::uint16_t samples;
    std::optional<cli::Depth> depth;
    bool direct;  // read without OpenImageIO
    std::uint32_t tile = 0;
  };
  // The limit set below makes OpenImageIO's part visible: a case it takes no part in succeeds, and
  // one it opens fails. The 4-sample file is declined because it declares no extra sample.
  const Case cases[] = {
      {"taken", 3, std::nullopt, true},
      {"taken, tiled", 3, std::nullopt, true, 64},
      {"declined", 4, std::nullopt, false},
      // Values converted to another depth come through OpenImageIO.
      {"taken, read at float", 3, cli::Depth::kFloat, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 2 MB of pixels.
    WriteTiff(Path("in.tif"), Written{.samples = c.samples,
                                      .width = 1000,
                                      .height = 600,
                                      .tileWidth = c.tile,
                                      .tileHeight = c.tile});
    // The files are 8-bit, so that is the type when no depth is asked for. At float a row of 3
    // samples takes 1000 x 3 x 4 = 12000 bytes.
    const cli::ValueType type = cli::FileTypeOf(c.depth.value_or(cli::Depth::k8));
    // Read before the limit is set, since OpenImageIO would refuse this file under it.
    const std::vector<std::byte> expected = OiioValuesAs(Path("in.tif"), cli::TypeDescOf(type));
    cli::InputBytes bytes(Path("in.tif"));
    Capture sink(std::size_t{1000} * c.samples * type.size());
    std::string error;
    {
      // OpenImageIO refuses files of more than 1 MB of pixels meanwhile.
      const LibraryLimit limit("limits:imagesize_MB", 1);
      // The exception is caught inside the limit's scope and just its text is kept. The checks
      // come after the scope, when the library is back to its old setting.
      try {
        cli::DecodeHeader({Path("in.tif"), &bytes});
        cli::DecodeImage({Path("in.tif"), &bytes}, c.depth, sink);
      } catch (const cli::Failure& failure) {
        error = failure.what();
      }
    }
    // 1000 x 600 x 3 samples are 1.8 million bytes, past the limit, so OpenImageIO could not have
    // opened the file without an error. In the other cases the message must name the limit, which
    // shows that the refusal is this one and not some other failure.
    if (c.direct) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(sink.values, expected);
    } else {
      EXPECT_NE(error.find("limits:imagesize_MB"), std::string::npos) << error;
    }
    // And without the limit, the same values as OpenImageIO's.
    Capture again(std::size_t{1000} * c.samples * type.size());
    // The same held bytes are read again, so a refused attempt must not have left them in a state
    // that spoils the next read.
    cli::DecodeImage({Path("in.tif"), &bytes}, c.depth, again);
    EXPECT_EQ(again.values, expected);
  }
}

}  // namespace
}  // namespace duskara::testing
