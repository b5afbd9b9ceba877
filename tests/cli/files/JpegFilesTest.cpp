// Baseline JPEG read and written through libjpeg directly: the same header,
// attribute by attribute in OpenImageIO's order, and the same pixels as
// through OpenImageIO, over a table of files; the files left to
// OpenImageIO, one for each thing the direct path does not carry; damaged
// files; and the sandboxed decoder against the tool's own process.
#include <filesystem>
#include <fstream>

#include "cli/bridge/ImageLibraryOiio.h"
#include "cli/files/DataTypes.h"
#include "cli/files/Decoder.h"
#include "cli/files/JpegInput.h"
#include "cli/files/JpegOutput.h"
#include "cli/files/OutputFile.h"
#include "cli/files/PendingFile.h"
#include "cli/files/PixelMaps.h"
#include "tests/cli/support/CliSupport.h"
#include "tests/cli/support/DirectCodecs.h"
#include "tests/cli/support/IccProfiles.h"

namespace duskara::testing {
namespace {

using OIIO::ImageSpec;
using OIIO::ParamValue;
using OIIO::TypeDesc;

// Every 8-bit value of a file's first image as OpenImageIO reads it.
std::vector<std::byte> OiioValues(const std::string& path) {
  // A file that does not open records a failure and gives an empty vector, so a caller's later
  // comparison still runs. A failed read also only records its error, and the buffer is returned
  // as it stands.
  auto in = OIIO::ImageInput::open(path);
  EXPECT_TRUE(in) << OIIO::geterror();
  if (!in) return {};
  const ImageSpec& h = in->spec();
  // The size comes from the file's own format while the read below asks for 8-bit values. The two
  // agree for one-byte samples, so this helper is meant for 8-bit files.
  std::vector<std::byte> values(h.image_bytes());
  EXPECT_TRUE(in->read_image(0, 0, 0, h.nchannels, TypeDesc::UINT8, values.data()))
      << in->geterror();
  return values;
}

// A header as text: its geometry, then its attributes in order, each as
// "name type value".
std::vector<std::string> HeaderLines(const ImageSpec& h) {
  std::vector<std::string> lines{h.serialize(ImageSpec::SerialText, ImageSpec::SerialBrief)};
  for (const std::string& name : h.channelnames) lines.push_back("channel " + name);
  lines.push_back("alpha " + std::to_string(h.alpha_channel));
  // The type stands beside the value, so an attribute that turns from an integer into a float
  // shows up even where both print alike. The lines follow the header's own order, so a mere
  // change of order makes two headers differ.
  for (const ParamValue& value : h.extra_attribs)
    lines.push_back(value.name().string() + " " + value.type().c_str() + " " + value.get_string(0));
  return lines;
}

// Two files that both fail to open would give equal, empty lists. The expectation on `in` is what
// makes such a pair fail.
std::vector<std::string> HeaderLines(const std::string& path) {
  auto in = OIIO::ImageInput::open(path);
  EXPECT_TRUE(in) << OIIO::geterror();
  return in ? HeaderLines(in->spec()) : std::vector<std::string>{};
}

// The stream is a temporary, flushed and closed at the end of the statement, so the next line of a
// test can already open the whole file. Existing contents are replaced.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A JPEG's bytes with a marker segment of `body` put before its first
// quantisation table.
std::string WithSegment(const std::string& jpeg, unsigned char marker, const std::string& body) {
  // The new segment goes directly before the table, so nested calls leave their segments in the
  // order they were added, provided no earlier body holds the same two bytes. A JPEG without a
  // table would make the last `substr` throw.
  const std::size_t at = jpeg.find("\xFF\xDB");
  // A segment's length field counts its own two bytes but not the marker, and is stored high byte
  // first. The eight bytes of "anything" give 10, written as 00 0A. Sixteen bits limit a body to
  // 65533 bytes.
  const std::size_t length = body.size() + 2;
  return jpeg.substr(0, at) + '\xFF' + static_cast<char>(marker) + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xFF) + body + jpeg.substr(at);
}

// OpenImageIO is the reference on both sides: `WriteBoth` makes a pair of files for a byte
// comparison, and `ExpectReadAsOpenImageIoReads` compares headers and pixels. Neither tells which
// path the tool took, so tests ask `TakenDirectly` or `JpegWriterRefuses` for that separately.
class JpegFilesTest : public CliTest {
 protected:
  void WriteInput(const std::string& name, int channels, int width, int height,
                  const ImageSpec& like, std::uint32_t seed) const {
    // The cast comes first so that the whole product is computed in `std::size_t` and not in
    // `int`.
    const std::size_t count = static_cast<std::size_t>(width) * height * channels;
    WriteImage(
        name,
        FileImage<std::uint8_t>{width, height, channels, TypeDesc::UINT8, Noise8(count, seed)},
        like);
  }

  // The render of noise written as `plan` says by the tool's writer in
  // bands of five rows, and by OpenImageIO's JPEG writer as the tool used
  // it before.
  void WriteBoth(const cli::OutputPlan& plan, const std::string& direct, const std::string& oiio,
                 std::uint32_t seed) const {
    // Both files come from the same plan and the same noise, so a difference between them can only
    // come from the writing. The image is filled as 8-bit, which is why a plan of another depth
    // must not be passed here.
    const cli::Header& h = plan.header;
    const std::vector<std::uint8_t> values =
        Noise8(static_cast<std::size_t>(h.width) * h.height * h.nchannels, seed);
    hostsim::Image image(cli::FormatOf(cli::Depth::k8), h.width, h.height);
    cli::Fill<cli::Map8>(image, values.data(), h.nchannels, 0, h.height);
    {
      // The block ends the direct write before the reference is written. Within it the writer is
      // finished before the file is committed, and is destroyed before the file it was given,
      // being declared after it.
      cli::PendingFile file(Path(direct));
      cli::BandWriter writer(file, plan, plan.depth);
      std::vector<std::byte> scratch;
      // A height of 23 gives the bands 0-5, 5-10, 10-15, 15-20 and 20-23. Five rows fit neither
      // the 8 nor the 16 rows of a JPEG block row, so the writer has to carry rows over from one
      // band to the next.
      for (std::int32_t y = 0; y < h.height; y += 5)
        writer.Write(image, y, y, std::min(h.height, y + 5), scratch);
      writer.Finish();
      file.Commit();
    }
    auto out = OIIO::ImageOutput::create(Path(oiio));
    // A failed assertion leaves this helper only. The calling test goes on to its byte comparison,
    // which may then find the reference absent or left from an earlier case.
    ASSERT_TRUE(out && out->open(Path(oiio), cli::LibraryHeader(h))) << OIIO::geterror();
    ASSERT_TRUE(out->write_image(TypeDesc::UINT8, values.data())) << out->geterror();
    ASSERT_TRUE(out->close());
  }

  // Whether the direct reader takes the file.
  static bool TakenDirectly(const std::string& path) {
    // A null result means the file is left to OpenImageIO. `OpenJpeg` can also throw
    // `cli::Failure` for a file it refuses outright, and that passes through to the caller. The
    // empty optional asks for no particular depth.
    return cli::OpenJpeg({path, nullptr}, std::nullopt) != nullptr;
  }

  // The file read by the tool's decoder, by name and through its opened
  // bytes, gives OpenImageIO's header and values.
  void ExpectReadAsOpenImageIoReads(const std::string& name) const {
    const std::string path = Path(name);
    const std::vector<std::string> header = HeaderLines(path);
    const std::vector<std::byte> values = OiioValues(path);
    // The references are read once, then each way of opening is checked against them. The header
    // is compared twice per round because `DecodeHeader` and `DecodeImage` each return one, and a
    // render depends on the two agreeing.
    for (const bool throughBytes : {false, true}) {
      SCOPED_TRACE(throughBytes ? "opened bytes" : "by name");
      cli::InputBytes bytes(path);
      const cli::OpenedInput opened{path, throughBytes ? &bytes : nullptr};
      EXPECT_EQ(HeaderLines(cli::LibraryHeader(cli::DecodeHeader(opened).header)), header);
      // A new sink for each round keeps the values of the first out of the comparison of the
      // second.
      Capture sink;
      EXPECT_EQ(
          HeaderLines(cli::LibraryHeader(cli::DecodeImage(opened, std::nullopt, sink).header)),
          header);
      EXPECT_EQ(sink.values, values);
    }
  }
};

void AddProfile(ImageSpec& h, const std::vector<std::uint8_t>& icc) {
  // The array type carries the profile's length, since the pointer alone does not. The attribute
  // keeps its own copy of the bytes, so callers may pass a temporary vector.
  h.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, static_cast<int>(icc.size())), icc.data());
}

// An ICC profile's piece of a JPEG: its marker's body.
std::string IccPiece(int number, int count, const std::string& bytes) {
  // The explicit length of 12 keeps the signature's closing zero, which a plain C string would
  // lose. With the two number bytes, 14 bytes stand before the profile data, so one marker holds
  // at most 65519 bytes of profile and a larger one needs several.
  return std::string("ICC_PROFILE\0", 12) + static_cast<char>(number) + static_cast<char>(count) +
         bytes;
}

// The kinds of file the direct reader takes, as OpenImageIO writes them.
struct ReadCase {
  const char* name;
  int channels;  // as written; OpenImageIO drops alpha
  int width, height;
  std::function<void(ImageSpec&)> attributes;
};

std::vector<ReadCase> ReadCases() {
  // The reader test and the writer test both walk this table, so a new row has to hold for both.
  // Odd sizes leave blocks partly filled at the right and bottom edges: 37x23 at 4:2:0 takes 3x2
  // blocks of 16x16 pixels, covering 48x32.
  return {
      {"RGB 4:2:0, odd size", 3, 37, 23, [](ImageSpec&) {}},
      {"grey", 1, 40, 17, [](ImageSpec&) {}},
      {"RGBA written as RGB", 4, 9, 9, [](ImageSpec&) {}},
      {"4:4:4", 3, 33, 35, [](ImageSpec& h) { h.attribute("jpeg:subsampling", "4:4:4"); }},
      {"4:2:2", 3, 31, 18, [](ImageSpec& h) { h.attribute("jpeg:subsampling", "4:2:2"); }},
      {"4:1:1", 3, 35, 16, [](ImageSpec& h) { h.attribute("jpeg:subsampling", "4:1:1"); }},
      {"quality 40", 3, 64, 48, [](ImageSpec& h) { h.attribute("CompressionQuality", 40); }},
      {"resolution in inches", 3, 17, 31,
       [](ImageSpec& h) {
         h.attribute("XResolution", 300.0f);
         h.attribute("YResolution", 300.0f);
         h.attribute("ResolutionUnit", "in");
       }},
      {"resolution in centimetres, pixel aspect", 3, 17, 31,
       [](ImageSpec& h) {
         h.attribute("XResolution", 120.0f);
         h.attribute("YResolution", 60.0f);
         h.attribute("ResolutionUnit", "cm");
       }},
      {"pixel aspect alone", 3, 17, 31,
       [](ImageSpec& h) { h.attribute("PixelAspectRatio", 2.0f); }},
      {"description, software, orientation", 3, 30, 20,
       [](ImageSpec& h) {
         h.attribute("ImageDescription", "a plate");
         h.attribute("Software", "duskara");
         h.attribute("Orientation", 6);
         h.attribute("DateTime", "2026:12:31 23:59:58");
       }},
      {"artist, copyright, make and model", 3, 12, 10,
       [](ImageSpec& h) {
         for (const char* name : {"Artist", "Copyright", "Make", "Model"})
           h.attribute(name, std::string("the ") + name);
       }},
      {"short texts", 1, 8, 8,
       [](ImageSpec& h) {
         // An Exif entry holds a value of up to four bytes in the entry itself and a longer one
         // elsewhere by offset. With the closing zero, "ab" takes three bytes and "dus" exactly
         // four, the largest that still fits.
         h.attribute("ImageDescription", "ab");
         h.attribute("Software", "dus");
       }},
      {"an ICC profile", 3, 9, 7, [](ImageSpec& h) { AddProfile(h, IccProfile()); }},
      {"Debian's sRGB profile, a description and a resolution", 3, 9, 7,
       [](ImageSpec& h) {
         AddProfile(h, InstalledProfile("sRGB.icc"));
         h.attribute("ImageDescription", "a plate");
         h.attribute("XResolution", 300.0f);
         h.attribute("YResolution", 150.0f);
         h.attribute("ResolutionUnit", "in");
       }},
      {"a grey profile on grey", 1, 9, 7,
       [](ImageSpec& h) { AddProfile(h, InstalledProfile("Gray.icc")); }},
      {"a profile of three markers", 3, 9, 7,
       [](ImageSpec& h) { AddProfile(h, InstalledProfile("LCMSLABI.ICM")); }},
  };
}

TEST_F(JpegFilesTest, TheDirectReaderGivesOpenImageIosHeaderAndPixels) {
  std::uint32_t seed = 40;
  for (const ReadCase& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    ImageSpec like;
    c.attributes(like);
    WriteInput("in.jpg", c.channels, c.width, c.height, like, seed++);
    // Without this check, a file left to OpenImageIO would be compared with OpenImageIO's own
    // reading and pass without testing the direct reader.
    EXPECT_TRUE(TakenDirectly(Path("in.jpg")));
    ExpectReadAsOpenImageIoReads("in.jpg");
  }
}

// Each file of the table rendered into a JPEG: the tool's writer and
// OpenImageIO's write the same bytes; and so for headers of TIFF inputs,
// with their metadata.
TEST_F(JpegFilesTest, TheDirectWriterWritesTheBytesOpenImageIoWrites) {
  std::uint32_t seed = 60;
  std::vector<std::pair<std::string, std::string>> inputs;  // name, file
  for (const ReadCase& c : ReadCases()) {
    ImageSpec like;
    c.attributes(like);
    // The number is the count of inputs so far, so each file gets a name of its own. They must all
    // remain on disk, as they are rendered in a later loop; the TIFF files below continue the same
    // numbering.
    const std::string name = "in" + std::to_string(inputs.size()) + ".jpg";
    WriteInput(name, c.channels, c.width, c.height, like, seed++);
    inputs.emplace_back(c.name, name);
  }
  const struct {
    const char* name;
    std::function<void(ImageSpec&)> attributes;
  } tiffs[] = {
      {"TIFF with an ICC profile, orientation and resolution in centimetres",
       [](ImageSpec& h) {
         const std::vector<std::uint8_t> icc = IccProfile();
         h.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, static_cast<int>(icc.size())),
                     icc.data());
         h.attribute("Orientation", 8);
         h.attribute("XResolution", 118.0f);
         h.attribute("YResolution", 118.0f);
         h.attribute("ResolutionUnit", "cm");
       }},
      {"TIFF with text tags",
       [](ImageSpec& h) {
         for (const char* name :
              {"Artist", "Copyright", "DocumentName", "HostComputer", "Make", "Model"})
           h.attribute(name, std::string("the ") + name);
       }},
      {"TIFF with a long description",
       [](ImageSpec& h) { h.attribute("ImageDescription", std::string(1500, 'd')); }},
  };
  for (const auto& t : tiffs) {
    ImageSpec like;
    t.attributes(like);
    const std::string name = "in" + std::to_string(inputs.size()) + ".tif";
    WriteInput(name, 3, 29, 21, like, seed++);
    inputs.emplace_back(t.name, name);
  }
  for (const auto& [what, name] : inputs) {
    SCOPED_TRACE(what);
    // The empty optional leaves the quality to `PlanOutput` and appears as 0 in the trace.
    for (const std::optional<int> quality : {std::optional<int>{}, std::optional<int>{75}}) {
      SCOPED_TRACE(quality.value_or(0));
      const cli::InputHeader input = cli::DecodeHeader({Path(name), nullptr});
      cli::OutputOptions options;
      options.quality = quality;
      const cli::OutputPlan plan = cli::PlanOutput(input, Path("direct.jpg"), options);
      // An empty string means the direct writer accepts the plan. Without this, both files could
      // come from OpenImageIO and match without testing anything.
      EXPECT_EQ(cli::JpegWriterRefuses(plan.header, plan.depth), "");
      WriteBoth(plan, "direct.jpg", "oiio.jpg", seed++);
      // Comparing inside `EXPECT_TRUE` keeps a mismatch from printing two whole binary files into
      // the log.
      EXPECT_TRUE(FileBytes(Path("direct.jpg")) == FileBytes(Path("oiio.jpg")));
      ExpectReadAsOpenImageIoReads("direct.jpg");
    }
  }
}

TEST_F(JpegFilesTest, TheToolsOwnOutputsAreReadAndWrittenDirectly) {
  ImageSpec like;
  like.attribute("ImageDescription", "a plate");
  like.attribute("XResolution", 300.0f);
  like.attribute("YResolution", 300.0f);
  like.attribute("ResolutionUnit", "in");
  WriteInput("in.jpg", 3, 45, 31, like, 7);
  // The order matters: the first pass makes a.jpg, which the second takes as its input. The second
  // pass thus shows that the tool's own JPEG is again one that the direct reader takes and the
  // direct writer accepts.
  for (const auto& [from, to] : {std::pair{"in.jpg", "a.jpg"}, std::pair{"a.jpg", "b.jpg"}}) {
    SCOPED_TRACE(to);
    ASSERT_TRUE(TakenDirectly(Path(from)));
    const cli::InputHeader input = cli::DecodeHeader({Path(from), nullptr});
    EXPECT_EQ(cli::JpegWriterRefuses(cli::PlanOutput(input, Path(to), {}).header, input.depth), "");
    const Outcome run = Duskara({"render", from, to});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
  // The loop checks each input before rendering it, and b.jpg is not an input of either pass, so
  // it is checked here.
  EXPECT_TRUE(TakenDirectly(Path("b.jpg")));
}

TEST_F(JpegFilesTest, HeadersTheDirectWriterDoesNotWriteAreLeftToOpenImageIo) {
  WriteInput("in.jpg", 3, 23, 17, {}, 90);
  const cli::InputHeader input = cli::DecodeHeader({Path("in.jpg"), nullptr});
  const struct {
    // The exact answer expected of `JpegWriterRefuses`: the name of the attribute that stands in
    // the way, or the phrase for a wrong depth.
    const char* refused;
    std::function<void(cli::Header&)> change;
    cli::Depth depth = cli::Depth::k8;
  } cases[] = {
      {"pixels other than 8-bit", [](cli::Header&) {}, cli::Depth::k16},
      {"jpeg:progressive", [](cli::Header& h) { h.attribute("jpeg:progressive", 1); }},
      {"Exif:Flash", [](cli::Header& h) { h.attribute("Exif:Flash", 1); }},
      {"GPS:Altitude", [](cli::Header& h) { h.attribute("GPS:Altitude", 10.0f); }},
      {"PixelAspectRatio", [](cli::Header& h) { h.attribute("PixelAspectRatio", 2.0f); }},
      {"XResolution", [](cli::Header& h) { h.attribute("XResolution", 72.5f); }},
      {"Exif:ColorSpace",
       [](cli::Header& h) {
         h.attribute("oiio:ColorSpace", "linear");
         h.attribute("Exif:ColorSpace", 1);
       }},
      {"Software", [](cli::Header& h) { h.attribute("Software", std::string(40, 's')); }},
  };
  std::uint32_t seed = 91;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    // The plan is made anew for each case, so a change made for one row does not reach the next
    // and cause a refusal there for the wrong reason.
    cli::OutputPlan plan = cli::PlanOutput(input, Path("direct.jpg"), {});
    c.change(plan.header);
    plan.depth = c.depth;
    EXPECT_EQ(cli::JpegWriterRefuses(plan.header, plan.depth), c.refused);
    // `WriteBoth` fills an 8-bit image, so for the 16-bit row only the refusal is checked.
    if (c.depth != cli::Depth::k8) continue;
    // A refused header still goes through the tool's `BandWriter`, which has to leave it to
    // OpenImageIO. Equal bytes show that the refusal changes nothing in the file.
    WriteBoth(plan, "direct.jpg", "oiio.jpg", seed++);
    EXPECT_TRUE(FileBytes(Path("direct.jpg")) == FileBytes(Path("oiio.jpg")));
  }
}

TEST_F(JpegFilesTest, MarkersOfOtherWritersAreReadAsOpenImageIoReadsThem) {
  WriteInput("plain.jpg", 3, 21, 13, {}, 3);
  const std::string plain = FileBytes(Path("plain.jpg"));
  // Written after the JFIF and Exif blocks, so read after them.
  const std::string iptc = std::string(
                               "Photoshop 3.0\0"
                               "8BIM\x04\x04\0\0\0\0\0\x0a",
                               26) +
                           std::string("\x1c\x02\x78\0\x05", 5) + "hello";
  // The pieces of a profile of three, numbered as `numbers` say, after
  // the markers of `to`.
  const std::vector<std::uint8_t> icc = InstalledProfile("sRGB.icc");
  const auto pieces = [&](std::vector<int> numbers, int count, std::string to) {
    // Rounded up, so that three pieces cover the whole profile and the last may be shorter. For 10
    // bytes the pieces are 4, 4 and 2 long, starting at 0, 4 and 8. Piece numbers start at 1.
    const std::size_t third = (icc.size() + 2) / 3;
    for (const int n : numbers) {
      const std::size_t from = std::min(icc.size(), third * static_cast<std::size_t>(n - 1));
      const std::string piece(reinterpret_cast<const char*>(icc.data()) + from,
                              std::min(third, icc.size() - from));
      // The pieces land in the file in the order of `numbers`, each labelled with the given
      // `count` whether or not that many are written. That is how the cases below make sets that
      // are shuffled, incomplete, doubled or wrongly counted.
      to = WithSegment(to, 0xE2, IccPiece(n, count, piece));
    }
    return to;
  };
  const struct {
    const char* name;
    std::string bytes;
    bool direct;
  } cases[] = {
      {"a comment", WithSegment(plain, 0xFE, std::string("a note\0", 7)), true},
      {"two comments", WithSegment(WithSegment(plain, 0xFE, "first"), 0xFE, "second"), true},
      {"an IPTC caption alone", WithSegment(plain, 0xED, iptc), true},
      {"a comment with a zero inside", WithSegment(plain, 0xFE, std::string("a\0b", 3)), false},
      {"XMP", WithSegment(plain, 0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33)),
       false},
      {"an Adobe block", WithSegment(plain, 0xEE, std::string("Adobe\0\x64\0\0\0\0\x01", 12)),
       false},
      {"an unknown APP5", WithSegment(plain, 0xE5, "anything"), false},
      {"an ICC profile's pieces out of order", pieces({2, 1, 3}, 3, plain), true},
      {"an ICC profile's pieces apart",
       pieces({3}, 3, WithSegment(pieces({1, 2}, 3, plain), 0xFE, "a comment")), true},
      {"an ICC profile's piece missing", pieces({1, 3}, 3, plain), false},
      {"an ICC profile's piece twice", pieces({1, 2, 2, 3}, 3, plain), false},
      {"an ICC profile's pieces counted apart", pieces({1, 2, 3}, 4, plain), false},
      {"an ICC piece too short to be one",
       WithSegment(plain, 0xE2, std::string("ICC_PROFILE\0\1", 13)), false},
      {"an ICC profile of no bytes", WithSegment(plain, 0xE2, IccPiece(1, 1, "")), false},
      {"an ICC profile and another APP2", WithSegment(pieces({1, 2, 3}, 3, plain), 0xE2, "FPXR"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("in.jpg"), c.bytes);
    // The flag settles only which path takes the file. The comparison after it holds for both
    // values, so a file the direct reader declines must still read as OpenImageIO reads it.
    EXPECT_EQ(TakenDirectly(Path("in.jpg")), c.direct);
    ExpectReadAsOpenImageIoReads("in.jpg");
  }
  // A profile OpenImageIO's reader would run past is refused.
  const std::vector<std::uint8_t> past = MadeProfile({{"cprt", TextTag("abc"), std::nullopt, 7}});
  WriteFile(Path("in.jpg"),
            WithSegment(plain, 0xE2, IccPiece(1, 1, std::string(past.begin(), past.end()))));
  // An exception and not a null result: null would hand the file on to the very reader that runs
  // past the profile.
  EXPECT_THROW(TakenDirectly(Path("in.jpg")), cli::Failure);
  ExpectRefusedForItsProfile([&](const auto& args) { return Duskara(args); }, "in.jpg");
}

TEST_F(JpegFilesTest, FilesTheDirectReaderDoesNotCarryAreLeftToOpenImageIo) {
  const struct {
    const char* name;
    std::function<void(ImageSpec&)> attributes;
  } cases[] = {
      {"progressive", [](ImageSpec& h) { h.attribute("jpeg:progressive", 1); }},
      {"a GPS directory", [](ImageSpec& h) { h.attribute("GPS:Altitude", 10.0f); }},
      {"Exif sub-directory", [](ImageSpec& h) { h.attribute("Exif:Flash", 1); }},
      {"IPTC beyond the caption", [](ImageSpec& h) { h.attribute("IPTC:City", "Paris"); }},
      {"resolution not whole",
       [](ImageSpec& h) {
         h.attribute("XResolution", 72.5f);
         h.attribute("YResolution", 72.5f);
       }},
  };
  std::uint32_t seed = 80;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ImageSpec like;
    c.attributes(like);
    WriteInput("in.jpg", 3, 19, 11, like, seed++);
    // The answer must come as null, without an exception, for the decoder to go on to OpenImageIO.
    // The next line checks that it does.
    EXPECT_FALSE(TakenDirectly(Path("in.jpg")));
    ExpectReadAsOpenImageIoReads("in.jpg");
  }
  // Cut short: OpenImageIO renders what it holds, with its warning.
  WriteInput("in.jpg", 3, 19, 11, {}, seed);
  const std::string whole = FileBytes(Path("in.jpg"));
  // The cut takes the end marker along with the last of the image data. The direct reader has to
  // notice this on opening, since once it has taken a file there is no falling back.
  WriteFile(Path("in.jpg"), whole.substr(0, whole.size() - 40));
  EXPECT_FALSE(TakenDirectly(Path("in.jpg")));
  // Read at another depth: OpenImageIO converts.
  WriteInput("in.jpg", 3, 19, 11, {}, seed);
  // The input was written again in full just above, so the null here is due to the requested depth
  // and not to the cut. Asking for the file's own 8 bits gives a reader.
  EXPECT_EQ(cli::OpenJpeg({Path("in.jpg"), nullptr}, cli::Depth::k16), nullptr);
  EXPECT_NE(cli::OpenJpeg({Path("in.jpg"), nullptr}, cli::Depth::k8), nullptr);
}

TEST_F(JpegFilesTest, DamagedFilesTheDirectReaderTakesFailWithOneLine) {
  WriteInput("good.jpg", 3, 64, 64, {}, 5);
  const std::string good = FileBytes(Path("good.jpg"));
  const std::size_t data = good.find("\xFF\xDA");
  ASSERT_NE(data, std::string::npos);
  std::string corrupt = good;
  // Starting 40 bytes after the marker passes the scan header, so only compressed data is hit: 23
  // bytes, at offsets 40, 47 and so on up to 194. An FF not followed by a zero reads as a marker
  // there, which breaks the data while the header stays intact.
  for (std::size_t i = data + 40; i < data + 200; i += 7) corrupt[i] = '\xFF';
  std::string huge = good;
  const std::size_t frame = good.find("\xFF\xC0");
  huge[frame + 5] = '\xFF';  // height 65280 or more, the data for 64 rows
  // After the frame marker come two bytes of length and one of precision, then height and width,
  // high byte first. Replacing the high bytes turns 64x64 (0040 each) into a width of 7F40, or
  // 32576, and a height of FF40, or 65344: over 6 GB of RGB values.
  huge[frame + 7] = '\x7F';
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"corrupt data", corrupt}, {"a huge declared size", huge}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("bad.jpg"), c.bytes);
    // The damage lies past what opening checks, so the direct reader takes the file and the
    // failure has to come from decoding it.
    EXPECT_TRUE(TakenDirectly(Path("bad.jpg")));
    for (const char* isolation : {"--isolation", "--no-isolation"}) {
      SCOPED_TRACE(isolation);
      std::vector<std::string> args{"render", "bad.jpg", "out.png"};
      // Isolation is the default, so "--isolation" serves only as a label in the trace and is not
      // passed to the tool.
      if (std::string(isolation) == "--no-isolation") args.push_back(isolation);
      const Outcome run = Duskara(args);
      EXPECT_EQ(run.exitCode, 1);
      ExpectOneErrorLine(run);
      EXPECT_TRUE(run.err.starts_with("duskara: error: cannot read bad.jpg: ")) << run.err;
      EXPECT_FALSE(std::filesystem::exists(Path("out.png")));
    }
  }
}

// As OpenImageIO did: libjpeg's complaint after the last row (here of bytes
// before the end marker, which some writers leave; libjpeg counts those it
// had not taken for data) is a warning, and the pixels are the file's.
TEST_F(JpegFilesTest, BytesAfterTheLastRowAreAWarning) {
  WriteInput("good.jpg", 3, 40, 24, {}, 6);
  const std::string good = FileBytes(Path("good.jpg"));
  // The two bytes of the end marker are taken off and put back after the 20 stray bytes. libjpeg's
  // warning counts 14 of them, the other 6 having been taken for image data.
  WriteFile(Path("in.jpg"), good.substr(0, good.size() - 2) + std::string(20, '\x11') + "\xFF\xD9");
  ASSERT_TRUE(TakenDirectly(Path("in.jpg")));
  ASSERT_EQ(Duskara({"render", "good.jpg", "good.png"}).exitCode, 0);
  for (const char* isolation : {"--isolation", "--no-isolation"}) {
    SCOPED_TRACE(isolation);
    std::vector<std::string> args{"render", "in.jpg", "out.png"};
    if (std::string(isolation) == "--no-isolation") args.push_back(isolation);
    const Outcome run = Duskara(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err,
              "duskara: warning: in.jpg: Corrupt JPEG data: 14 extraneous bytes before marker "
              "0xd9\n");
    EXPECT_EQ(ReadImage<std::uint8_t>("out.png").values,
              ReadImage<std::uint8_t>("good.png").values);
    // With the output removed, the second pass cannot succeed on the picture the first one left.
    std::filesystem::remove(Path("out.png"));
  }
}

TEST_F(JpegFilesTest, TheSandboxedDecoderReadsDirectlyWhatTheToolReadsInItsOwnProcess) {
  // The two runs differ only in the process that decodes, and are compared with each other;
  // agreement with OpenImageIO is checked by the tests above. One and three channels cover grey
  // and colour.
  for (const int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    ImageSpec like;
    like.attribute("Software", "duskara");
    WriteInput("in.jpg", channels, 301, 203, like, 12);
    const Outcome isolated = Duskara({"render", "in.jpg", "isolated.png"});
    ASSERT_EQ(isolated.exitCode, 0) << isolated.err;
    const Outcome own = Duskara({"render", "in.jpg", "own.png", "--no-isolation"});
    ASSERT_EQ(own.exitCode, 0) << own.err;
    EXPECT_EQ(ReadImage<std::uint8_t>("isolated.png").values,
              ReadImage<std::uint8_t>("own.png").values);
  }
}

}  // namespace
}  // namespace duskara::testing
