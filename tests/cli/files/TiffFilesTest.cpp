// TIFF read and written through libtiff directly: the same pixels and the
// same metadata as through OpenImageIO, over a table of files; a file read
// back by libtiff's own tools, OpenImageIO and libvips; the files and
// headers left to OpenImageIO, one for each thing the direct path does not
// carry; damaged strips and strips outside the file; and when BigTIFF is
// chosen.
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "cli/files/CheckedFile.h"
#include "cli/files/DataTypes.h"
#include "cli/files/Decoder.h"
#include "cli/files/OutputFile.h"
#include "cli/files/PendingFile.h"
#include "cli/files/PixelMaps.h"
#include "cli/files/TiffInput.h"
#include "cli/files/TiffOutput.h"
#include "tests/cli/files/TiffTestSupport.h"
#include "tests/cli/support/CliSupport.h"
#include "tests/cli/support/DirectCodecs.h"
#include "tests/cli/support/Programs.h"

namespace duskara::testing {
namespace {

using OIIO::ImageSpec;
using OIIO::ParamValue;
using OIIO::TypeDesc;

// A header's attributes as "name type value" lines.
std::set<std::string> Attributes(const ImageSpec& header) {
  // A set, so the order in which two files list their attributes does not matter to a comparison.
  // Two attributes that give the same line count once.
  std::set<std::string> lines;
  for (const ParamValue& value : header.extra_attribs)
    lines.insert(value.name().string() + " " + value.type().c_str() + " " + value.get_string(0));
  return lines;
}

// tiffinfo's account of a file, but where its directory is.
std::string TiffInfo(const std::string& path, const std::string& folder) {
  // The function returns a value, so it cannot use ASSERT: after a failed run it goes on with
  // whatever tiffinfo printed, and the caller's comparison still runs.
  const ProgramRun run = RunProgram({"tiffinfo", path}, folder, folder);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::istringstream lines(run.out);
  std::string kept;
  // The offset line is dropped because it tells where the directory lies, which depends on the
  // file's layout and not on what its tags say. getline removes the newline, so it is put back.
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("TIFF Directory at offset")) kept += line + "\n";
  return kept;
}

class TiffFilesTest : public CliTest {
 protected:
  // An input TIFF of noise with `like`'s attributes, written by OpenImageIO.
  void WriteInput(const std::string& name, TypeDesc type, int channels, int width, int height,
                  const ImageSpec& like, std::uint32_t seed) const {
    // The cast comes first, so the whole product is worked out in size_t: 61 x 43 x 3 gives 7869
    // values.
    const std::size_t count = static_cast<std::size_t>(width) * height * channels;
    // UINT8 and UINT16 get noise of their own width. Other types fall to the last branch and hand
    // over float values with `type` beside them; the tests use that for FLOAT, HALF and INT16
    // files.
    if (type == TypeDesc::UINT8)
      WriteImage(name, FileImage<std::uint8_t>{width, height, channels, type, Noise8(count, seed)},
                 like);
    else if (type == TypeDesc::UINT16)
      WriteImage(name,
                 FileImage<std::uint16_t>{width, height, channels, type, Noise16(count, seed)},
                 like);
    else
      WriteImage(name, FileImage<float>{width, height, channels, type, NoiseF32(count, seed)},
                 like);
  }

  // The render `image` written as `plan` says by the tool's writer in
  // bands of five rows, and by OpenImageIO's TIFF writer as the tool used
  // it before.
  void WriteBoth(const hostsim::Image& image, const cli::OutputPlan& plan,
                 const std::string& direct, const std::string& oiio) const {
    WriteBothWays(image, plan, Path(direct), Path(oiio));
  }

  // The two files hold the same pixels, tags and metadata.
  void ExpectSameFiles(const std::string& a, const std::string& b) const {
    // These checks look at different layers: the decoded values, the attributes as OpenImageIO
    // names them, the tags as libtiff prints them, and libtiff's own comparison. A difference in a
    // tag that OpenImageIO does not report can still show in the third. They are EXPECTs, so one
    // failure does not hide the others.
    EXPECT_EQ(OiioValues(Path(a)), OiioValues(Path(b)));
    EXPECT_EQ(Attributes(ReadHeader(a)), Attributes(ReadHeader(b)));
    EXPECT_EQ(TiffInfo(a, Path("")), TiffInfo(b, Path("")));
    // The program runs in the test's folder, so the bare names resolve there. Its output goes into
    // the message because it says what differs.
    const ProgramRun compared = RunProgram({"tiffcmp", a, b}, Path(""), Path(""));
    EXPECT_EQ(compared.exitCode, 0) << compared.out << compared.err;
  }
};

// The table fills the members by position, so a new one belongs at the end with a default, as
// rowsPerStrip has.
struct DirectCase {
  const char* name;
  TypeDesc::BASETYPE type;
  int channels;
  const char* compression;
  bool metadata;         // resolution, an ICC profile and the text tags
  int rowsPerStrip = 0;  // 0: the writer's own
};

// Each row tests two halves. An input made by OpenImageIO is decoded by the tool and held against
// OpenImageIO's own values; then a plan made from that input's header is written by both writers
// and the two files are compared. The render is separate noise, so the second half does not use
// the decoded pixels.
TEST_F(TiffFilesTest, TheDirectPathReadsAndWritesWhatOpenImageIoDoes) {
  const DirectCase cases[] = {
      {"8-bit RGB none", TypeDesc::UINT8, 3, "none", false},
      {"8-bit RGB deflate", TypeDesc::UINT8, 3, "zip", true},
      {"8-bit RGBA deflate:9", TypeDesc::UINT8, 4, "zip:9", false, 7},
      {"8-bit RGBA LZW", TypeDesc::UINT8, 4, "lzw", true},
      {"8-bit RGB PackBits", TypeDesc::UINT8, 3, "packbits", false},
      {"16-bit RGB deflate", TypeDesc::UINT16, 3, "zip", false, 3},
      {"16-bit RGBA none", TypeDesc::UINT16, 4, "none", true},
      {"16-bit RGB LZW", TypeDesc::UINT16, 3, "lzw", false},
      {"float RGB deflate", TypeDesc::FLOAT, 3, "zip", true},
      {"float RGBA LZW", TypeDesc::FLOAT, 4, "lzw", false, 5},
      {"float RGBA none", TypeDesc::FLOAT, 4, "none", false},
  };
  // Goes up twice a round, once for the input and once for the render, so a file left from an
  // earlier round does not hold the values expected now.
  std::uint32_t seed = 70;
  for (const DirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSpec like;
    like.attribute("compression", c.compression);
    // Set only when a row asks, so the others use the writer's default. Of 43 rows, strips of 7
    // leave a last strip of 1 row (6 x 7 = 42), strips of 3 also leave 1, and strips of 5 leave 3.
    if (c.rowsPerStrip > 0) like.attribute("tiff:RowsPerStrip", c.rowsPerStrip);
    if (c.metadata) {
      like.attribute("XResolution", 300.0f);
      // YResolution is not set, so the vertical resolution is left for the writer to work out. A
      // ratio other than 1 keeps it from being a plain copy of the horizontal one.
      like.attribute("PixelAspectRatio", 0.5f);
      like.attribute("ResolutionUnit", "cm");
      const std::vector<std::uint8_t> icc = IccProfile();
      // One attribute whose type is an array of as many bytes as the profile has. The length
      // travels in the type alone, so it must match `icc`.
      like.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, static_cast<int>(icc.size())),
                     icc.data());
      for (const char* name : {"Artist", "Copyright", "DocumentName", "ImageDescription",
                               "HostComputer", "Make", "Model"})
        like.attribute(name, std::string("the ") + name);
      like.attribute("DateTime", "2026:12:31 23:59:58");
      // 6 and not 1, which is what TIFF assumes when the tag is absent, so a lost tag shows.
      like.attribute("Orientation", 6);
    }
    // The height is not a multiple of five, so the writer's last band is short: eight bands of
    // five rows make 40, and three rows remain.
    const int width = 61, height = 43;
    WriteInput("in.tif", c.type, c.channels, width, height, like, seed++);
    const cli::InputHeader input = cli::DecodeHeader({Path("in.tif"), nullptr});
    // Asked separately, because a refused header would send the file through OpenImageIO, and the
    // values below would then agree without the direct reader having run.
    EXPECT_TRUE(cli::ReadsTiffDirectly(input, input.depth));
    const std::vector<std::byte> expected = OiioValues(Path("in.tif"));
    EXPECT_EQ(DecodedValues(Path("in.tif"), false), expected);
    EXPECT_EQ(DecodedValues(Path("in.tif"), true), expected);

    const cli::OutputPlan plan = cli::PlanOutput(input, Path("direct.tif"), {});
    // An empty string means the direct writer takes the header. With a refusal the tool would
    // write through OpenImageIO, and the comparison below would set OpenImageIO against itself and
    // pass.
    EXPECT_EQ(cli::TiffWriterRefuses(plan.header, plan.depth), "");
    WriteBoth(NoiseImage(c.type, c.channels, width, height, seed++), plan, "direct.tif",
              "oiio.tif");
    ExpectSameFiles("direct.tif", "oiio.tif");
  }
}

TEST_F(TiffFilesTest, StripsCompressedInParallelAreReadByLibtiffOpenImageIoAndLibvips) {
  // Tall enough for strips on every thread, and a short last strip.
  constexpr int kWidth = 800, kHeight = 1001;
  // In strips of 32 rows, say, 1001 rows make 31 full strips and a last one of 9. TIFF compresses
  // a strip without any state from the one before, which is what lets several be made at once;
  // they must still end up listed in image order.
  for (const char* compression : {"zip", "lzw"}) {
    SCOPED_TRACE(compression);
    ImageSpec like;
    like.attribute("compression", compression);
    WriteInput("in.tif", TypeDesc::UINT8, 3, kWidth, kHeight, like, 9);
    const cli::InputHeader input = cli::DecodeHeader({Path("in.tif"), nullptr});
    const cli::OutputPlan plan = cli::PlanOutput(input, Path("direct.tif"), {});
    ASSERT_EQ(cli::TiffWriterRefuses(plan.header, plan.depth), "");
    WriteBoth(NoiseImage(TypeDesc::UINT8, 3, kWidth, kHeight, 10), plan, "direct.tif", "oiio.tif");
    ExpectSameFiles("direct.tif", "oiio.tif");
    // These readers go through the pixels and not just the tags: tiffinfo decodes the image data
    // with -D, and the other two need the values for their statistics.
    for (const std::vector<std::string>& reader :
         {std::vector<std::string>{"tiffinfo", "-D", "direct.tif"},
          {"oiiotool", "direct.tif", "--printstats"},
          {"vips", "avg", "direct.tif"}}) {
      const ProgramRun run = RunProgram(reader, Path(""), Path(""));
      EXPECT_EQ(run.exitCode, 0) << CommandLine(reader) << "\n" << run.out << run.err;
      // An exit code of 0 is not enough: libtiff's tools can warn about a strip or a tag on
      // standard error and still succeed.
      EXPECT_EQ(run.err, "") << CommandLine(reader);
    }
  }
}

TEST_F(TiffFilesTest, TheSandboxedDecoderReadsDirectlyWhatTheToolReadsInItsOwnProcess) {
  // Isolated, the decoder reads the file directly; with --no-isolation
  // OpenImageIO reads it in the tool.
  struct Case {
    TypeDesc::BASETYPE type;
    int channels;
    const char* compression;
  };
  for (const Case& c : {Case{TypeDesc::UINT8, 3, "zip"}, Case{TypeDesc::UINT16, 4, "lzw"},
                        Case{TypeDesc::FLOAT, 3, "none"}}) {
    SCOPED_TRACE(c.compression);
    ImageSpec like;
    like.attribute("compression", c.compression);
    WriteInput("in.tif", c.type, c.channels, 300, 200, like, 12);
    // The two runs differ in the isolation flag alone, so a difference between the outputs comes
    // from the mode the input was read in. A failed run ends the test, as there would be no output
    // to compare.
    const Outcome isolated = Duskara({"render", "in.tif", "isolated.tif"});
    ASSERT_EQ(isolated.exitCode, 0) << isolated.err;
    const Outcome own = Duskara({"render", "in.tif", "own.tif", "--no-isolation"});
    ASSERT_EQ(own.exitCode, 0) << own.err;
    ExpectSameFiles("isolated.tif", "own.tif");
  }
}

TEST_F(TiffFilesTest, TilesAreReadDirectlyARowOfThemAtATime) {
  // Edge tiles cut on the right and at the bottom, or fitting exactly.
  struct Case {
    const char* name;
    TypeDesc::BASETYPE type;
    int channels;
    const char* compression;
    int width, height, tileWidth, tileHeight;
  };
  // 61x43 in 16x16 tiles takes 4 by 3 tiles, the last column 13 pixels wide and the last row 11
  // high, while 64x48 in 32x16 fits exactly. The wide and tall cases have a tile larger than the
  // image in one direction: 50 pixels in a tile of 64, and 30 rows in a tile of 48.
  const Case cases[] = {
      {"8-bit RGB none, edge tiles", TypeDesc::UINT8, 3, "none", 61, 43, 16, 16},
      {"8-bit RGBA deflate, tiles fitting", TypeDesc::UINT8, 4, "zip", 64, 48, 32, 16},
      {"16-bit RGB LZW, wide tiles", TypeDesc::UINT16, 3, "lzw", 50, 70, 64, 16},
      {"float RGBA PackBits, tall tiles", TypeDesc::FLOAT, 4, "packbits", 20, 30, 16, 48},
      {"16-bit grey and alpha deflate", TypeDesc::UINT16, 2, "zip", 33, 33, 16, 32},
  };
  std::uint32_t seed = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSpec like;
    like.attribute("compression", c.compression);
    like.tile_width = c.tileWidth;
    like.tile_height = c.tileHeight;
    WriteInput("in.tif", c.type, c.channels, c.width, c.height, like, seed++);
    const cli::OpenedInput opened{Path("in.tif"), nullptr};
    const cli::InputHeader input = cli::DecodeHeader(opened);
    // Had the file come out in strips, the rest of the test could pass without a tile being read.
    ASSERT_EQ(input.header.tile_width, c.tileWidth);
    ASSERT_TRUE(cli::ReadsTiffDirectly(input, input.depth));
    const std::vector<std::byte> expected = OiioValues(Path("in.tif"));
    EXPECT_EQ(DecodedValues(Path("in.tif"), false), expected);
    EXPECT_EQ(DecodedValues(Path("in.tif"), true), expected);
    const std::size_t rowBytes = std::size_t(c.width) * c.channels * TypeDesc(c.type).size();
    // Bands of 5 rows cross the tile rows' edges.
    Capture bands(rowBytes);
    // With tiles 16 high, the band of rows 15 to 19 takes its first row from one row of tiles and
    // the other four from the next. A reader that lost its place in a tile between bands would
    // fail here.
    ASSERT_TRUE(cli::DecodeTiff(opened, input, input.depth, 5, bands));
    EXPECT_EQ(bands.values, expected);
    // A band is the whole image or ends where a row of tiles ends, so no tile is split between two
    // bands. The first choice is needed for an image such as the one of 30 rows in tiles of 48,
    // whose height is no multiple of the tile's.
    const std::int32_t band = cli::TiffBandRows(input.header, rowBytes);
    EXPECT_TRUE(band == c.height || band % c.tileHeight == 0) << band;
    const Outcome isolated = Duskara({"render", "in.tif", "isolated.tif"});
    ASSERT_EQ(isolated.exitCode, 0) << isolated.err;
    const Outcome own = Duskara({"render", "in.tif", "own.tif", "--no-isolation"});
    ASSERT_EQ(own.exitCode, 0) << own.err;
    // The outputs are tiled like the input, which tiffcmp does not compare.
    EXPECT_EQ(OiioValues(Path("isolated.tif")), OiioValues(Path("own.tif")));
    EXPECT_EQ(Attributes(ReadHeader("isolated.tif")), Attributes(ReadHeader("own.tif")));
  }
  // A tall file is read in bands of whole rows of tiles, of at most about
  // 4 MB when a row of tiles is smaller.
  for (const auto& [tileHeight, rows] : {std::pair{256, 256}, std::pair{16, 336}}) {
    // A row is 4096 x 3 = 12288 bytes. 256 rows of it are 3 MiB, and a second row of tiles would
    // pass 4 MiB, so the band stays at 256. 16 rows are 192 KiB, of which 21 fit in 4 MiB: 21 x 16
    // = 336. No pixels are needed, as the header alone is asked.
    cli::Header tall(4096, 32000, 3, cli::ValueType::UINT8);
    tall.tile_width = 256;
    tall.tile_height = tileHeight;
    EXPECT_EQ(cli::TiffBandRows(tall, std::size_t{4096} * 3), rows);
  }
}

// A TIFF written by libtiff itself, for kinds OpenImageIO does not write.
void WriteWithLibtiff(const std::string& path, std::uint16_t photometric, std::uint16_t samples,
                      std::uint16_t bits, bool palette) {
  // The ASSERTs below leave this helper and not the test that called it, so a caller goes on after
  // a failure here.
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  constexpr std::uint32_t kW = 9, kH = 7;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kH);
  // A colour map has one 16-bit entry for each value a sample can take, 256 for 8 bits. The cast
  // wraps: entry 66 is 65802 - 65536 = 266. The same list serves red, green and blue, so the
  // palette is made of greys.
  std::vector<std::uint16_t> map(std::size_t{1} << bits);
  for (std::size_t i = 0; i < map.size(); ++i) map[i] = static_cast<std::uint16_t>(i * 997);
  if (palette) TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
  // One row of noise, written seven times. The size is worked out in bits and then divided: 9
  // pixels of 4 samples of 8 bits are 36 bytes.
  const std::vector<std::uint8_t> row = Noise8(kW * samples * bits / 8, 3);
  for (std::uint32_t y = 0; y < kH; ++y)
    ASSERT_EQ(TIFFWriteScanline(t, const_cast<std::uint8_t*>(row.data()), y, 0), 1);
  TIFFClose(t);
}

TEST_F(TiffFilesTest, BigEndianFilesAreReadDirectlyAsOpenImageIoReadsThem) {
  struct Case {
    const char* name;
    std::uint16_t bits;
    std::uint16_t format;
    std::uint16_t samples;
    std::uint16_t compression;
    std::uint16_t predictor;
  };
  const Case cases[] = {
      {"16-bit RGB LZW", 16, SAMPLEFORMAT_UINT, 3, COMPRESSION_LZW, PREDICTOR_HORIZONTAL},
      {"float RGBA deflate", 32, SAMPLEFORMAT_IEEEFP, 4, COMPRESSION_ADOBE_DEFLATE,
       PREDICTOR_FLOATINGPOINT},
      {"16-bit RGBA none", 16, SAMPLEFORMAT_UINT, 4, COMPRESSION_NONE, PREDICTOR_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr std::uint32_t kW = 13, kH = 11, kRows = 3;
    // The `b` in the mode asks libtiff for a big-endian file whatever the machine's own order; it
    // does not mean binary, as it would for fopen.
    TIFF* t = TIFFOpen(Path("in.tif").c_str(), "wb");
    ASSERT_NE(t, nullptr);
    const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, c.format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRows);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    // This must come after the compression: libtiff knows the predictor tag only once a codec that
    // uses it has been chosen.
    if (c.predictor != PREDICTOR_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor);
    // RGB accounts for three samples, so the fourth has to be declared, here as alpha the colours
    // are not multiplied by.
    if (c.samples == 4) TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    const std::size_t rowValues = std::size_t{kW} * c.samples;
    for (std::uint32_t y = 0; y < kH; ++y) {
      // The rows are made afresh for each line, because libtiff may swap bytes or take differences
      // in the caller's own buffer. Each line has its own seed, so rows read in the wrong order do
      // not match.
      std::vector<std::uint16_t> row16 = Noise16(rowValues, 20 + y);
      std::vector<float> rowF = NoiseF32(rowValues, 20 + y);
      void* row = c.bits == 16 ? static_cast<void*>(row16.data()) : rowF.data();
      ASSERT_EQ(TIFFWriteScanline(t, row, y, 0), 1);
    }
    TIFFClose(t);
    // The first two bytes of a TIFF give its byte order. Without this check a little-endian file
    // would pass and test nothing new.
    ASSERT_EQ(FileBytes(Path("in.tif")).substr(0, 2), "MM");
    const cli::OpenedInput opened{Path("in.tif"), nullptr};
    const cli::InputHeader input = cli::DecodeHeader(opened);
    ASSERT_TRUE(cli::ReadsTiffDirectly(input, input.depth));
    // The bytes of one row: 13 x 3 samples of 16 bits make 78, and 13 x 4 floats make 208.
    Capture direct(rowValues * c.bits / 8);
    // Bands of 5 rows: strips of 3 cross their edges.
    ASSERT_TRUE(cli::DecodeTiff(opened, input, input.depth, 5, direct));
    EXPECT_EQ(direct.values, OiioValues(Path("in.tif")));
  }
}

TEST_F(TiffFilesTest, WhatTheDirectPathDoesNotCarryIsReadByOpenImageIo) {
  struct Case {
    const char* name;
    std::function<void()> write;
  };
  // The returned function is called long after this one has returned, so it holds copies of the
  // arguments and not references.
  const auto byOiio = [this](TypeDesc type, int channels, ImageSpec like) {
    return [=, this] { WriteInput("in.tif", type, channels, 16, 12, like, 4); };
  };
  ImageSpec tiled;
  tiled.tile_width = tiled.tile_height = 16;
  // Contiguous tiles are taken; tiles of separate planes are not.
  tiled.attribute("planarconfig", "separate");
  ImageSpec separate;
  separate.attribute("planarconfig", "separate");
  ImageSpec jpeg;
  jpeg.attribute("compression", "jpeg");
  ImageSpec half;
  half.attribute("tiff:half", 1);
  ImageSpec twelve;
  twelve.attribute("oiio:BitsPerSample", 12);
  const std::vector<Case> cases = {
      {"tiles of separate planes", byOiio(TypeDesc::UINT8, 3, tiled)},
      {"separate planes", byOiio(TypeDesc::UINT16, 3, separate)},
      {"JPEG in TIFF", byOiio(TypeDesc::UINT8, 3, jpeg)},
      {"12 of 16 bits", byOiio(TypeDesc::UINT16, 3, twelve)},
      {"half", byOiio(TypeDesc::HALF, 3, half)},
      {"signed 16-bit", byOiio(TypeDesc::INT16, 3, {})},
      {"a palette", [&] { WriteWithLibtiff(Path("in.tif"), PHOTOMETRIC_PALETTE, 1, 8, true); }},
      {"white is zero",
       [&] { WriteWithLibtiff(Path("in.tif"), PHOTOMETRIC_MINISWHITE, 1, 8, false); }},
      {"CMYK", [&] { WriteWithLibtiff(Path("in.tif"), PHOTOMETRIC_SEPARATED, 4, 8, false); }},
  };
  for (const Case& c : cases) {
    // The cases write the same name in turn, so the file has to be written just before it is
    // opened and not when the table is built.
    SCOPED_TRACE(c.name);
    c.write();
    const cli::OpenedInput opened{Path("in.tif"), nullptr};
    const cli::InputHeader input = cli::DecodeHeader(opened);
    const cli::Header& h = input.header;
    // Refused by its header, or handed back once libtiff has read it.
    Capture direct(static_cast<std::size_t>(h.width) * h.nchannels *
                   cli::FileTypeOf(input.depth).size());
    // The second call is reached only if the first accepts the header. It asks for the whole image
    // as one band, so either stage may turn the file away.
    EXPECT_FALSE(cli::ReadsTiffDirectly(input, input.depth) &&
                 cli::DecodeTiff(opened, input, input.depth, h.height, direct));
    // The tool's decoder gives OpenImageIO's values, at the depth it
    // renders the file at.
    std::vector<std::byte> expected(h.image_pixels() * h.nchannels *
                                    cli::FileTypeOf(input.depth).size());
    ImageSpec config;
    config.attribute(cli::kUnassociatedAlpha, 1);
    auto in = OIIO::ImageInput::open(Path("in.tif"), &config);
    // OpenImageIO converts to the asked type as it reads, so the buffer is sized by the depth the
    // tool renders at and not by the type stored in the file.
    ASSERT_TRUE(in &&
                in->read_image(0, 0, 0, h.nchannels, cli::TypeDescOf(cli::FileTypeOf(input.depth)),
                               expected.data()));
    EXPECT_EQ(DecodedValues(Path("in.tif"), true), expected);
  }
}

TEST_F(TiffFilesTest, WhatTheDirectPathDoesNotWriteIsLeftToOpenImageIo) {
  ImageSpec like;
  like.attribute("compression", "zip");
  WriteInput("in.tif", TypeDesc::UINT8, 3, 20, 11, like, 5);
  const cli::InputHeader plain = cli::DecodeHeader({Path("in.tif"), nullptr});
  struct Case {
    const char* name;
    std::function<void(cli::OutputPlan&)> change;
    // The whole answer is compared, so rewording a refusal in the writer means changing this table
    // too.
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"Exif", [](cli::OutputPlan& p) { p.header.attribute("Exif:ExposureTime", 0.01f); },
       "its attribute Exif:ExposureTime"},
      {"IPTC", [](cli::OutputPlan& p) { p.header.attribute("IPTC:Caption", "a caption"); },
       "its attribute IPTC:Caption"},
      {"XMP", [](cli::OutputPlan& p) { p.header.attribute("Keywords", "dusk; light"); },
       "its attribute Keywords"},
      {"tiles", [](cli::OutputPlan& p) { p.header.tile_width = p.header.tile_height = 16; },
       "tiles"},
      {"a data window", [](cli::OutputPlan& p) { p.header.x = 3; },
       "a data window or display window"},
      {"JPEG", [](cli::OutputPlan& p) { p.header.attribute("compression", "jpeg:90"); },
       "its attribute compression"},
      {"a stored type of another depth",
       [](cli::OutputPlan& p) { p.header.set_format(cli::ValueType::UINT16); },
       "a stored type other than the render's"},
      {"an integer where text goes", [](cli::OutputPlan& p) { p.header.attribute("Artist", 3); },
       "its attribute Artist"},
      {"a vertical resolution the writer would not keep",
       [](cli::OutputPlan& p) {
         p.header.attribute("XResolution", 300.0f);
         p.header.attribute("YResolution", 150.0f);
       },
       "its attribute YResolution"},
      {"an empty text", [](cli::OutputPlan& p) { p.header.attribute("Artist", ""); },
       "its attribute Artist"},
      {"an unknown resolution unit",
       [](cli::OutputPlan& p) { p.header.attribute("ResolutionUnit", "furlong"); },
       "its attribute ResolutionUnit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new plan for each case, so that one change is on trial at a time. An earlier one left in
    // the header could be what the writer refuses.
    cli::OutputPlan plan = cli::PlanOutput(plain, Path("out.tif"), {});
    c.change(plan);
    EXPECT_EQ(cli::TiffWriterRefuses(plan.header, plan.depth), c.refusal);
  }
  // And the file goes through OpenImageIO, which keeps what the direct
  // writer would not.
  cli::OutputPlan plan = cli::PlanOutput(plain, Path("out.tif"), {});
  plan.header.attribute("Keywords", "dusk; light");
  plan.header.attribute("tiff:write_iptc", 1);
  WriteBoth(NoiseImage(TypeDesc::UINT8, 3, 20, 11, 6), plan, "direct.tif", "oiio.tif");
  // Both files go through OpenImageIO here, so their being the same says little by itself. That
  // the keywords can be read back shows that the metadata was kept.
  EXPECT_EQ(ReadHeader("direct.tif").get_string_attribute("Keywords"), "dusk; light");
  ExpectSameFiles("direct.tif", "oiio.tif");
}

TEST_F(TiffFilesTest, DamagedStripsFailWithOneLineNamingTheFile) {
  for (const char* compression : {"zip", "lzw"}) {
    SCOPED_TRACE(compression);
    ImageSpec like;
    like.attribute("compression", compression);
    // 64 rows in strips of 4 make 16 strips of 768 bytes before compression. The damage therefore
    // falls on whole strips late in the file, while earlier ones still decode.
    like.attribute("tiff:RowsPerStrip", 4);
    WriteInput("good.tif", TypeDesc::UINT8, 3, 64, 64, like, 8);
    std::string bytes = FileBytes(Path("good.tif"));
    ASSERT_TRUE(
        cli::ReadsTiffDirectly(cli::DecodeHeader({Path("good.tif"), nullptr}), cli::Depth::k8));
    // OpenImageIO writes the directory first: the file's second half is
    // strip data.
    for (std::size_t i = bytes.size() / 2; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(0xFF);
    WriteText("bad.tif", bytes);
    const Outcome run = Duskara({"render", "bad.tif", "out.tif"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    ExpectOneErrorLine(run);
    EXPECT_TRUE(run.err.starts_with("duskara: error: cannot read bad.tif: ")) << run.err;
    // Reading fails after the run has begun, and still no output may appear under the name asked
    // for.
    EXPECT_FALSE(std::filesystem::exists(Path("out.tif")));
  }
}

TEST_F(TiffFilesTest, StripsOutsideTheFileAreLeftToOpenImageIo) {
  // OpenImageIO reads past them with warnings (FilesTest); the direct
  // reader hands such a file back before any band.
  for (const char* compression : {"none", "zip"}) {
    SCOPED_TRACE(compression);
    ImageSpec like;
    like.attribute("compression", compression);
    WriteInput("in.tif", TypeDesc::UINT8, 3, 16, 256, like, 2);
    std::string bytes = FileBytes(Path("in.tif"));
    // The directory survives at the front of the file, so the header still reads, but some of the
    // strips it lists now lie beyond the end.
    bytes.resize(bytes.size() / 2);
    WriteText("cut.tif", bytes);
    const cli::OpenedInput opened{Path("cut.tif"), nullptr};
    const cli::InputHeader input = cli::DecodeHeader(opened);
    ASSERT_TRUE(cli::ReadsTiffDirectly(input, input.depth));
    Capture sink(16 * 3);
    EXPECT_FALSE(cli::DecodeTiff(opened, input, input.depth, 32, sink));
    // Being empty matters as much as the false above: rows already handed over would reach the
    // sink a second time when OpenImageIO then reads the file from its first row.
    EXPECT_TRUE(sink.values.empty());
  }
}

TEST_F(TiffFilesTest, BigTiffIsChosenWhenAnOutputMayPassFourGigabytes) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  struct Case {
    const char* name;
    cli::TiffSize size;
    bool big;
  };
  // Uncompressed data 1 MiB short of 4 GiB still fits, but with a 2 MiB profile it ends 1 MiB
  // past. Compressed sizes are not known beforehand, so room is left for data that grows: deflate
  // is refused even 2 MiB short, and LZW at 3 GiB but not at 2 GiB.
  const Case cases[] = {
      {"a 4K frame", {3840ull * 2160 * 3, 68, 4096, COMPRESSION_ADOBE_DEFLATE}, false},
      {"16000 x 16000 16-bit RGBA", {16000ull * 16000 * 8, 500, 0, COMPRESSION_NONE}, false},
      {"just under, uncompressed", {4 * kGiB - (1u << 20), 1000, 0, COMPRESSION_NONE}, false},
      {"just under, but a profile past it",
       {4 * kGiB - (1u << 20), 1000, 2u << 20, COMPRESSION_NONE},
       true},
      {"4 GiB uncompressed", {4 * kGiB, 1000, 0, COMPRESSION_NONE}, true},
      {"deflate that could not shrink it",
       {4 * kGiB - (2u << 20), 1000, 0, COMPRESSION_ADOBE_DEFLATE},
       true},
      {"LZW at its worst", {3 * kGiB, 1000, 0, COMPRESSION_LZW}, true},
      {"LZW with room", {2 * kGiB, 1000, 0, COMPRESSION_LZW}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::NeedsBigTiff(c.size), c.big) << c.name;
  // What a header's output would hold: the direct writer's and
  // OpenImageIO's (tiled) alike.
  for (const bool tiled : {false, true}) {
    SCOPED_TRACE(tiled ? "tiled" : "strips");
    // 40000 x 30000 x 4 is 4.8 billion bytes, past the 4294967296 that 32-bit offsets reach; at
    // 20000 rows it is 3.2 billion. Tiles pad the height, but 313 rows of tiles of 64 make 20032
    // rows, still well under.
    cli::Header header(40000, 30000, 4, cli::ValueType::UINT8);
    if (tiled) header.tile_width = header.tile_height = 64;
    header.attribute("compression", "zip");
    EXPECT_TRUE(cli::NeedsBigTiff(cli::SizeOf(header)));
    header.height = 20000;
    EXPECT_FALSE(cli::NeedsBigTiff(cli::SizeOf(header)));
  }
  // A small output is a classic TIFF, which every reader takes.
  WriteInput("in.tif", TypeDesc::UINT8, 3, 8, 8, {}, 1);
  ASSERT_EQ(Duskara({"render", "in.tif", "out.tif"}).exitCode, 0);
  // The length is given because the text ends in a zero byte, which would otherwise be lost. The
  // `*` is 42, the version number of a classic TIFF; a BigTIFF has 43 there.
  EXPECT_EQ(FileBytes(Path("out.tif")).substr(0, 4), std::string("II*\0", 4));
}

}  // namespace
}  // namespace duskara::testing
