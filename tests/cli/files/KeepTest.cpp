// What an output keeps of its input: every metadata attribute OpenImageIO
// reads (but the writing software), the stored data type and, in the same
// format, the compression; and what --data-type, --compression and --quality
// change.
#include <algorithm>
#include <filesystem>
#include <set>

#include "cli/files/Compression.h"
#include "tests/cli/support/Reference.h"

namespace duskara::testing {
namespace {

using OIIO::ImageSpec;
using OIIO::ParamValue;

// The array length in the type is the only record of the profile's size, so a reader of the
// attribute gets its byte count from there. The profile must not be empty: a TypeDesc with array
// length 0 means one single byte, not an empty array.
void AddProfile(ImageSpec& header, const std::vector<std::uint8_t>& profile) {
  header.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, static_cast<int>(profile.size())),
                   profile.data());
}

// The type comes first so that a failure message tells two values apart that print alike, such as
// an int 7 and a float 7. At most four elements are printed, which keeps a whole ICC profile out
// of the message.
std::string Shown(const ParamValue& value) {
  return std::string(value.type().c_str()) + " " + value.get_string(4);
}

// What `out` lost or changed of `in`'s attributes, but those in `except`.
std::vector<std::string> Lost(const ImageSpec& in, const ImageSpec& out,
                              const std::set<std::string>& except) {
  // The comparison runs one way: what `out` has beyond `in` is not reported. The result holds one
  // readable line per loss, so a test compares it with an empty vector and a failure prints each
  // lost attribute at once.
  std::vector<std::string> lost;
  for (const ParamValue& attribute : in.extra_attribs) {
    const std::string name = attribute.name().string();
    if (except.count(name)) continue;
    const ParamValue* kept = out.find_attribute(name);
    // The types are compared before the bytes, because the byte count is taken from the input's
    // type and could otherwise run past a shorter value in `kept`. A string attribute holds a
    // pointer to OpenImageIO's one shared copy of its text, so comparing the bytes of the pointers
    // is enough for equal texts. Floats must match bit for bit.
    if (kept == nullptr) {
      lost.push_back(name + " (" + Shown(attribute) + ") is missing");
    } else if (kept->type() != attribute.type() ||
               std::memcmp(kept->data(), attribute.data(), attribute.type().size()) != 0) {
      lost.push_back(name + " is " + Shown(*kept) + ", was " + Shown(attribute));
    }
  }
  return lost;
}

class KeepTest : public CliTest {
 protected:
  // A file's values as it stores them, and their type.
  std::pair<TypeDesc, std::vector<std::byte>> NativeValues(const std::string& name) const {
    ImageSpec config;
    // Asks the reader not to multiply color by alpha. Without it, a format that stores
    // unassociated alpha, such as PNG, would be handed over premultiplied, and the values would no
    // longer be those in the file.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(Path(name), &config);
    // A method that returns a value cannot use ASSERT, so the failure is recorded here and an
    // empty result goes back to the caller.
    EXPECT_TRUE(in) << name;
    if (!in) return {};
    const ImageSpec& header = cli::HeaderOf(*in);
    // Sized for all channels at the header's one format, which is also the format asked of
    // read_image, so the values arrive without conversion.
    std::vector<std::byte> values(header.image_bytes());
    EXPECT_TRUE(in->read_image(0, 0, 0, header.nchannels, header.format, values.data()));
    return {header.format, std::move(values)};
  }
};

// Each case writes an input, renders it to the same format without naming a data type or
// compression, and compares the two headers. The rendering options vary between cases because they
// must not affect what is kept.
TEST_F(KeepTest, ARoundTripKeepsTheMetadataTheTypeAndTheCompression) {
  struct Case {
    const char* name;
    const char* input;
    TypeDesc::BASETYPE type;
    int channels;
    ImageSpec attributes;  // the input's, beyond its pixels
    const char* output;
    std::vector<std::string> options;
    // An absent attribute and an empty one look the same here, since get_string_attribute returns
    // "" for both.
    const char* compression;  // what the output's header says, "" for nothing
  };
  std::vector<Case> cases;
  {
    ImageSpec a;
    a.attribute("ImageDescription", "a shot of the harbour");
    a.attribute("Artist", "An Artist");
    a.attribute("Copyright", "2026 An Owner");
    a.attribute("Make", "A Maker");
    a.attribute("Model", "A Camera");
    a.attribute("ExposureTime", 0.01f);
    a.attribute("FNumber", 2.8f);
    a.attribute("Exif:LensModel", "A Lens");
    a.attribute("Exif:PhotographicSensitivity", 400);
    a.attribute("IPTC:City", "A City");
    a.attribute("Keywords", "harbour; boats");
    a.attribute("XResolution", 300.0f);
    a.attribute("YResolution", 300.0f);
    a.attribute("ResolutionUnit", "in");
    AddProfile(a, IccProfile());
    cases.push_back({"JPEG with Exif, IPTC and an ICC profile",
                     "in.jpg",
                     TypeDesc::UINT8,
                     3,
                     a,
                     "out.jpg",
                     {},
                     ""});
  }
  {
    ImageSpec a;
    a.attribute("compression", "none");
    a.attribute("ImageDescription", "a scan");
    a.attribute("Artist", "An Artist");
    a.attribute("DocumentName", "a document");
    a.attribute("DateTime", "2026:01:02 03:04:05");
    a.attribute("XResolution", 72.0f);
    a.attribute("YResolution", 72.0f);
    a.attribute("ResolutionUnit", "in");
    a.attribute("IPTC:City", "A City");
    AddProfile(a, IccProfile());
    cases.push_back({"uncompressed 8-bit RGB TIFF",
                     "in.tif",
                     TypeDesc::UINT8,
                     3,
                     a,
                     "out.tif",
                     {"--tones", "pentone"},
                     "none"});
  }
  {
    ImageSpec a;
    // A compression other than the one in the case before, with the same file names, shows that
    // the output follows its input and not a fixed choice.
    a.attribute("compression", "lzw");
    a.attribute("ImageDescription", "a plate");
    a.attribute("Copyright", "2026 An Owner");
    a.attribute("Keywords", "plate; sky");
    a.attribute("Orientation", 1);
    cases.push_back({"LZW 16-bit RGBA TIFF",
                     "in.tif",
                     TypeDesc::UINT16,
                     4,
                     a,
                     "out.tif",
                     {"--blend", "25"},
                     "lzw"});
  }
  {
    ImageSpec a;
    a.attribute("ImageDescription", "a chart");
    a.attribute("Artist", "An Artist");
    a.attribute("Copyright", "2026 An Owner");
    // A key that no standard defines must pass through as well, so the tool cannot rely on a list
    // of known names.
    a.attribute("a key of our own", "a value of our own");
    AddProfile(a, IccProfile());
    cases.push_back({"16-bit RGB PNG with text and a profile",
                     "in.png",
                     TypeDesc::UINT16,
                     3,
                     a,
                     "out.png",
                     {"--tones", "duotone"},
                     ""});
  }
  {
    ImageSpec a;
    a.attribute("compression", "piz");
    a.attribute("ImageDescription", "comments on the shot");
    a.attribute("Copyright", "an owner");
    const float chromaticities[8] = {0.708f, 0.292f, 0.170f,  0.797f,
                                     0.131f, 0.046f, 0.3127f, 0.3290f};
    a.attribute("chromaticities", TypeDesc(TypeDesc::FLOAT, 8), chromaticities);
    // A rational is a numerator and a denominator, here 25/1. It has to come back with that type,
    // not as the float 25, because Lost compares types too.
    const int rate[2] = {25, 1};
    a.attribute("FramesPerSecond", TypeDesc::TypeRational, rate);
    const unsigned timeCode[2] = {0x01020304u, 0u};
    a.attribute("smpte:TimeCode", TypeDesc::TypeTimeCode, timeCode);
    // The translation 5, 6, 7 stands in the last row, so a matrix that came back transposed would
    // differ.
    const float camera[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    a.attribute("worldToCamera", TypeDesc::TypeMatrix44, camera);
    a.attribute("studio:shot", "sh010");
    // The studio attributes cover a string, an int, a float and a vector, so each must keep its
    // own type and not end up as text.
    a.attribute("studio:take", 7);
    a.attribute("studio:focus", 2.5f);
    const float direction[3] = {1, 2, 3};
    a.attribute("studio:direction", TypeDesc::TypeVector, direction);
    // The data window inside a larger display window.
    a.x = 3;
    a.y = 2;
    a.full_x = 0;
    a.full_y = 0;
    a.full_width = 48;
    a.full_height = 20;
    cases.push_back({"half RGBA EXR, piz, header attributes of a compositor's and our own",
                     "in.exr",
                     TypeDesc::HALF,
                     4,
                     a,
                     "out.exr",
                     {"--tones", "pentone"},
                     "piz"});
  }
  {
    ImageSpec a;
    // The level is part of the request only. The header reports the bare name, which is why the
    // case expects "dwaa".
    a.attribute("compression", "dwaa:100");
    a.attribute("ImageDescription", "tiled");
    // The 40 by 37 image is no multiple of the tile: it takes 3 columns and 5 rows of tiles, with
    // partly filled ones at the right and bottom edges.
    a.tile_width = 16;
    a.tile_height = 8;
    cases.push_back({"tiled float EXR, dwaa at level 100",
                     "in.exr",
                     TypeDesc::FLOAT,
                     3,
                     a,
                     "out.exr",
                     {},
                     "dwaa"});
  }
  {
    ImageSpec a;
    // Ten-bit samples are read as UINT16, so the format check below cannot tell them from 16-bit
    // ones. It is this attribute, compared by Lost, that shows whether the depth was kept.
    a.attribute("oiio:BitsPerSample", 10);
    cases.push_back(
        {"10-bit DPX", "in.dpx", TypeDesc::UINT16, 3, a, "out.dpx", {"--tones", "solid"}, ""});
  }

  // A fixed start and one step per case give each image its own noise and make a failure
  // repeatable.
  std::uint32_t seed = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taller than a TIFF strip, which its writer would shorten to the image.
    constexpr int kW = 40;
    constexpr int kH = 37;
    // Counts channel values, not pixels: 40 * 37 * 3 = 4440 for RGB and 5920 for RGBA.
    const std::size_t count = static_cast<std::size_t>(kW * kH * c.channels);
    // The buffer's element type follows the stored type. Half has no buffer type of its own: it
    // shares the float branch, and c.type tells the two apart.
    if (c.type == TypeDesc::UINT8)
      WriteImage(c.input, FileImage<std::uint8_t>{kW, kH, c.channels, c.type, Noise8(count, seed)},
                 c.attributes);
    else if (c.type == TypeDesc::UINT16)
      WriteImage(c.input,
                 FileImage<std::uint16_t>{kW, kH, c.channels, c.type, Noise16(count, seed)},
                 c.attributes);
    else
      WriteImage(c.input, FileImage<float>{kW, kH, c.channels, c.type, NoiseF32(count, seed)},
                 c.attributes);
    ++seed;
    // The header is read back from the file and not taken from c.attributes, so whatever the first
    // write rounds, renames or adds is already in the baseline. Only the losses of the render
    // itself count.
    const ImageSpec in = ReadHeader(c.input);
    // With no attributes to compare, Lost would return an empty list and the case would pass
    // without testing anything.
    ASSERT_GT(in.extra_attribs.size(), 2u);

    std::vector<std::string> args{"render", c.input, c.output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = Duskara(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A warning leaves the exit code at 0, as the tests below show, so the error stream has to be
    // checked separately.
    EXPECT_EQ(run.err, "");

    const ImageSpec out = ReadHeader(c.output);
    EXPECT_EQ(out.format, in.format);
    EXPECT_EQ(out.nchannels, in.nchannels);
    EXPECT_EQ(out.tile_width, in.tile_width);
    EXPECT_EQ(out.tile_height, in.tile_height);
    // roi() covers the data window and roi_full() the display window. Comparing both catches a
    // lost offset even when width and height are right.
    EXPECT_EQ(out.roi(), in.roi());
    EXPECT_EQ(out.roi_full(), in.roi_full());
    EXPECT_EQ(out.get_string_attribute("compression"), c.compression);
    EXPECT_EQ(out.get_string_attribute("Software"), "duskara");
    // The JPEG writer names the writing software in IPTC as well.
    EXPECT_EQ(Lost(in, out, {"Software", "IPTC:OriginatingProgram"}), std::vector<std::string>{});
    // Cases share names such as in.tif and out.tif, so a leftover file could be taken for the next
    // case's output.
    std::filesystem::remove(Path(c.input));
    std::filesystem::remove(Path(c.output));
  }
}

// The attributes that describe the picture cross over to the other format, while those that
// describe how the TIFF was stored do not.
TEST_F(KeepTest, AnotherFormatKeepsTheMetadataButTakesItsOwnCompression) {
  ImageSpec a;
  a.attribute("compression", "lzw");
  a.attribute("ImageDescription", "a plate");
  a.attribute("Artist", "An Artist");
  // With 4 rows to a strip the 9 rows need three strips. This is a layout detail of the TIFF,
  // which has no meaning in an EXR file.
  a.attribute("tiff:RowsPerStrip", 4);
  WriteImage("in.tif", FileImage<std::uint16_t>{20, 9, 3, TypeDesc::UINT16, Noise16(540, 9)}, a);
  const Outcome run = Duskara({"render", "in.tif", "out.exr", "--data-type", "half"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const ImageSpec out = ReadHeader("out.exr");
  EXPECT_EQ(out.format, TypeDesc::HALF);
  EXPECT_EQ(out.get_string_attribute("compression"), "zip");  // OpenEXR's default
  EXPECT_EQ(out.get_string_attribute("ImageDescription"), "a plate");
  EXPECT_EQ(out.get_string_attribute("Artist"), "An Artist");
  // Looks for the attribute itself, because a default value from a typed getter could hide one
  // that was carried over.
  EXPECT_EQ(out.find_attribute("tiff:RowsPerStrip"), nullptr);
  EXPECT_EQ(out.find_attribute("oiio:BitsPerSample"), nullptr);
}

TEST_F(KeepTest, AProfileTheWriterRefusesIsLeftOutWithAWarning) {
  // libpng refuses a profile whose illuminant is not D50, which JPEG holds.
  ImageSpec a;
  AddProfile(a, IccProfile(0x0000F000));
  a.attribute("ImageDescription", "a photograph");
  WriteImage("in.jpg", FileImage<std::uint8_t>{16, 8, 3, TypeDesc::UINT8, Noise8(384, 2)}, a);
  // Proves that the input really holds the profile; otherwise its absence from the output would
  // say nothing about the PNG writer.
  ASSERT_NE(ReadHeader("in.jpg").find_attribute("ICCProfile"), nullptr);
  const Outcome run = Duskara({"render", "in.jpg", "out.png"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(
      run.err.starts_with("duskara: warning: out.png: written without the input's ICC "
                          "profile: PNG write error: profile 'Embedded Profile': 0h: PCS "
                          "illuminant is not D50"))
      << run.err;
  // A single newline means one warning on one line. The check above compares only the beginning,
  // so it would not notice a second message.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  const ImageSpec out = ReadHeader("out.png");
  EXPECT_EQ(out.find_attribute("ICCProfile"), nullptr);
  EXPECT_EQ(out.get_string_attribute("ImageDescription"), "a photograph");
  // A profile libpng takes is kept.
  WriteImage("good.jpg", FileImage<std::uint8_t>{16, 8, 3, TypeDesc::UINT8, Noise8(384, 2)}, [] {
    ImageSpec good;
    AddProfile(good, IccProfile());
    return good;
  }());
  // The same steps with the default profile show that the loss above comes from the profile and
  // not from the change of format.
  ASSERT_EQ(Duskara({"render", "good.jpg", "good.png"}).exitCode, 0);
  EXPECT_NE(ReadHeader("good.png").find_attribute("ICCProfile"), nullptr);
}

// A JPEG file holds at most 65533 bytes of each of its description, Exif
// and IPTC blocks; a longer text is left out, with a warning, and the rest
// is kept.
TEST_F(KeepTest, TextsAJpegCannotHoldAreLeftOutWithAWarning) {
  for (const char* name : {"ImageDescription", "Artist", "Copyright", "IPTC:Caption", "Keywords"}) {
    SCOPED_TRACE(name);
    ImageSpec a;
    a.attribute(name, std::string(70000, 'x'));
    a.attribute(name == std::string("Artist") ? "Copyright" : "Artist", "An Artist");
    WriteImage("in.exr", FileImage<float>{16, 8, 3, TypeDesc::HALF, NoiseF32(384, 3)}, a);
    // EXR holds the full 70000 characters, so the text is known to reach the render whole and the
    // loss happens on writing the JPEG.
    ASSERT_EQ(ReadHeader("in.exr").get_string_attribute(name).size(), 70000u);
    const Outcome run = Duskara({"render", "in.exr", "out.jpg", "--data-type", "uint8"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The whole error stream is compared, so a further warning, for instance about the short
    // attribute, would fail the test.
    EXPECT_EQ(run.err, std::string("duskara: warning: out.jpg: written without the input's ") +
                           name + " (70000 bytes), more than a JPEG file holds\n");
    const ImageSpec out = ReadHeader("out.jpg");
    EXPECT_EQ(out.get_string_attribute(name), "");
    EXPECT_EQ(out.get_string_attribute(name == std::string("Artist") ? "Copyright" : "Artist"),
              "An Artist");
  }
}

// The stored type is the render's result converted once by OpenImageIO: the
// output equals the output of the render's own type, converted.
TEST_F(KeepTest, TheStoredTypeIsTheResultConvertedOnce) {
  struct Case {
    const char* name;
    const char* input;
    TypeDesc::BASETYPE inputType;
    const char* reference;  // the render in its own type
    std::vector<std::string> referenceOptions;
    const char* output;
    std::vector<std::string> options;
    TypeDesc::BASETYPE stored;
  };
  // In the first case an 8-bit 200 must become 200 * 257 = 51400 in 16 bits. The half case needs
  // --data-type float for its reference, since by default that would be rounded to half as well.
  // The --depth cases pass the same depth to both renders, so that only the stored type differs.
  const Case cases[] = {
      {"8-bit stored as 16-bit",
       "in.png",
       TypeDesc::UINT8,
       "ref.png",
       {},
       "out.tif",
       {"--data-type", "uint16"},
       TypeDesc::UINT16},
      {"8-bit stored as half",
       "in.png",
       TypeDesc::UINT8,
       "ref.png",
       {},
       "out.exr",
       {"--data-type", "half"},
       TypeDesc::HALF},
      {"16-bit stored as 8-bit",
       "in.tif",
       TypeDesc::UINT16,
       "ref.tif",
       {},
       "out.png",
       {"--data-type", "uint8"},
       TypeDesc::UINT8},
      {"float stored as 8-bit",
       "in.exr",
       TypeDesc::FLOAT,
       "ref.exr",
       {},
       "out.tif",
       {"--data-type", "uint8"},
       TypeDesc::UINT8},
      {"half rendered at float, stored as half by default",
       "in.exr",
       TypeDesc::HALF,
       "ref.exr",
       {"--data-type", "float"},
       "out.exr",
       {},
       TypeDesc::HALF},
      {"rendered at 16-bit, stored as --data-type says when --depth says otherwise",
       "in.png",
       TypeDesc::UINT8,
       "ref.tif",
       {"--depth", "16"},
       "out.tif",
       {"--depth", "16", "--data-type", "uint8"},
       TypeDesc::UINT8},
      {"8-bit rendered at float, stored as float",
       "in.png",
       TypeDesc::UINT8,
       "ref.exr",
       {"--depth", "32"},
       "out.tif",
       {"--depth", "32", "--data-type", "float"},
       TypeDesc::FLOAT},
  };
  constexpr int kW = 23;
  constexpr int kH = 9;
  constexpr int kC = 4;
  // 23 * 9 * 4 = 828 channel values, used for the noise, the buffers and both conversions.
  constexpr std::size_t kCount = kW * kH * kC;
  std::uint32_t seed = 40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.inputType == TypeDesc::UINT8)
      WriteImage(c.input, FileImage<std::uint8_t>{kW, kH, kC, c.inputType, Noise8(kCount, seed)});
    else if (c.inputType == TypeDesc::UINT16)
      WriteImage(c.input, FileImage<std::uint16_t>{kW, kH, kC, c.inputType, Noise16(kCount, seed)});
    else
      WriteImage(c.input, FileImage<float>{kW, kH, kC, c.inputType, NoiseF32(kCount, seed)});
    ++seed;
    // Both renders get the same controls, so any difference between the files comes from how the
    // result was stored.
    const std::vector<std::string> controls{"--tones", "pentone", "--blend", "30"};
    std::vector<std::string> reference{"render", c.input, c.reference};
    reference.insert(reference.end(), c.referenceOptions.begin(), c.referenceOptions.end());
    reference.insert(reference.end(), controls.begin(), controls.end());
    ASSERT_EQ(Duskara(reference).exitCode, 0);
    std::vector<std::string> args{"render", c.input, c.output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), controls.begin(), controls.end());
    const Outcome run = Duskara(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // The reference's own values converted to the stored type, and the
    // output's values, both as float (which holds every value of each).
    const auto [referenceType, referenceValues] = NativeValues(c.reference);
    // Bytes, not values: 828 values take 1656 bytes when stored as uint16 or half.
    std::vector<std::byte> stored(kCount * TypeDesc(c.stored).size());
    std::vector<float> expected(kCount);
    ASSERT_TRUE(OIIO::convert_pixel_values(referenceType, referenceValues.data(), c.stored,
                                           stored.data(), kCount));
    // This second conversion only brings the values to a common type for the comparison. The
    // rounding under test has already happened in the step before.
    ASSERT_TRUE(OIIO::convert_pixel_values(c.stored, stored.data(), TypeDesc::FLOAT,
                                           expected.data(), kCount));
    const auto output = ReadImage<float>(c.output, true);
    // The values are requested as float whatever the file holds, so the stored type has to be
    // checked on its own.
    EXPECT_EQ(output.type, c.stored);
    EXPECT_TRUE(SameValues(output.values, expected, kC));
    for (const char* file : {c.input, c.reference, c.output}) std::filesystem::remove(Path(file));
  }
}

// Where the header names the compression or its level, the test reads it there; where it does not,
// the test compares file sizes.
TEST_F(KeepTest, CompressionAndQualityAreTheOnesAskedFor) {
  WriteImage("in.tif", FileImage<std::uint8_t>{64, 48, 3, TypeDesc::UINT8, Noise8(64 * 48 * 3, 5)});
  WriteImage("in.exr", FileImage<float>{64, 48, 4, TypeDesc::HALF, NoiseF32(64 * 48 * 4, 6)});
  struct Case {
    const char* input;
    const char* output;
    std::vector<std::string> options;
    const char* compression;  // as the output's header says
  };
  // The header gives the name without its level, so "zip:9" is expected back as "zip". The last
  // case asks for a compression of the output's format, which the TIFF input could not have
  // supplied.
  const Case cases[] = {
      {"in.tif", "a.tif", {"--compression", "none"}, "none"},
      {"in.tif", "b.tif", {"--compression", "zip:9"}, "zip"},
      {"in.tif", "c.tif", {"--compression", "jpeg", "--quality", "80"}, "jpeg"},
      {"in.exr", "d.exr", {"--compression", "dwab:200"}, "dwab"},
      {"in.exr", "e.exr", {"--compression", "b44a"}, "b44a"},
      {"in.tif", "f.exr", {"--data-type", "half", "--compression", "pxr24"}, "pxr24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args{"render", c.input, c.output};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = Duskara(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ReadHeader(c.output).get_string_attribute("compression"), c.compression);
  }
  // The level of "dwab:200" is kept in an attribute of its own. The file is still there because
  // this test gives each output a different name and removes none.
  EXPECT_EQ(ReadHeader("d.exr").get_float_attribute("openexr:dwaCompressionLevel"), 200.0f);

  // Levels and qualities that no header records show in the size.
  const auto size = [&](const std::string& name, std::vector<std::string> options) {
    std::vector<std::string> args{"render", "in.tif", name};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(Duskara(args).exitCode, 0) << name;
    return std::filesystem::file_size(Path(name));
  };
  // Level 0 of zip stores the data without compressing it, so its file must be larger than that of
  // level 9.
  EXPECT_GT(size("0.png", {"--compression", "zip:0"}), size("9.png", {"--compression", "zip:9"}));
  EXPECT_GT(size("95.jpg", {"--quality", "95"}), size("20.jpg", {"--quality", "20"}));
  // Equal sizes for the same input indicate that both spellings reach the encoder as the same
  // quality.
  EXPECT_EQ(size("q.jpg", {"--quality", "20"}), size("l.jpg", {"--compression", "jpeg:20"}));
}

// Every compression the tool knows, written and read back: the file holds
// the one asked for, wherever its reader says which it holds.
TEST_F(KeepTest, EveryKnownCompressionIsTheOneTheFileHolds) {
  WriteImage("in.tif", FileImage<std::uint8_t>{32, 20, 3, TypeDesc::UINT8, Noise8(32 * 20 * 3, 8)});
  WriteImage("in.exr", FileImage<float>{32, 20, 3, TypeDesc::HALF, NoiseF32(32 * 20 * 3, 9)});
  // The keys must match the format names in CompressionTable. The EXR input is half and the others
  // are 8-bit, so no case needs --data-type.
  const std::map<std::string, std::pair<const char*, const char*>> files = {
      {"openexr", {"in.exr", "exr"}},
      {"tiff", {"in.tif", "tif"}},
      {"png", {"in.tif", "png"}},
      {"jpeg", {"in.tif", "jpg"}}};
  for (const cli::FormatCompressions& format : cli::CompressionTable()) {
    // A format added to the table without an input here stops the test with its name, before
    // files.at would throw.
    ASSERT_EQ(files.count(format.format), 1u) << format.format;
    const auto& [input, extension] = files.at(format.format);
    for (const cli::KnownCompression& known : format.names) {
      // The compression's name is part of the file name, as in "zip.tif", so outputs do not
      // overwrite each other and the trace tells which one failed.
      const std::string output = std::string(known.name) + "." + extension;
      SCOPED_TRACE(output);
      const Outcome run = Duskara({"render", input, output, "--compression", known.name});
      ASSERT_EQ(run.exitCode, 0) << run.err;
      const std::string held = ReadHeader(output).get_string_attribute("compression");
      // PNG and JPEG readers say nothing of their one compression.
      if (format.format == std::string("png") || format.format == std::string("jpeg"))
        EXPECT_EQ(held, "");
      else
        EXPECT_EQ(held, known.name);
    }
  }
}

}  // namespace
}  // namespace duskara::testing
