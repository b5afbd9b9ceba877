// The tool's own header type against OpenImageIO's: real files' headers
// convert both ways exactly, through the decoder's bytes too, and the
// type's names, sizes and attribute readings are the library's.

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/files/Decoder.h"
#include "cli/files/Formats.h"
#include "cli/files/Header.h"
#include "cli/files/HeaderTransfer.h"
#include "cli/bridge/ImageLibraryOiio.h"
#include "tests/cli/support/CliSupport.h"
#include "tests/cli/support/Programs.h"

namespace duskara::testing {
namespace {

using cli::ValueType;
using OIIO::ImageSpec;
using OIIO::ParamValue;
using OIIO::TypeDesc;

// Two of the library's headers alike field for field and attribute for
// attribute, values byte for byte and strings as text.
void ExpectSame(const ImageSpec& a, const ImageSpec& b) {
  // These checks are not fatal, so one run reports every field that differs. The ASSERTs further
  // down guard later reads; a failed one ends this helper only, and the test that called it goes
  // on.
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.z, b.z);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.depth, b.depth);
  EXPECT_EQ(a.full_x, b.full_x);
  EXPECT_EQ(a.full_y, b.full_y);
  EXPECT_EQ(a.full_z, b.full_z);
  EXPECT_EQ(a.full_width, b.full_width);
  EXPECT_EQ(a.full_height, b.full_height);
  EXPECT_EQ(a.full_depth, b.full_depth);
  EXPECT_EQ(a.tile_width, b.tile_width);
  EXPECT_EQ(a.tile_height, b.tile_height);
  EXPECT_EQ(a.tile_depth, b.tile_depth);
  EXPECT_EQ(a.nchannels, b.nchannels);
  EXPECT_EQ(a.format, b.format);
  EXPECT_EQ(a.channelformats, b.channelformats);
  EXPECT_EQ(a.channelnames, b.channelnames);
  EXPECT_EQ(a.alpha_channel, b.alpha_channel);
  EXPECT_EQ(a.z_channel, b.z_channel);
  EXPECT_EQ(a.deep, b.deep);
  // The loop indexes both lists by the positions of the first, so a shorter second list would be
  // read past its end. Pairing by position also makes the order of the attributes part of what is
  // compared.
  ASSERT_EQ(a.extra_attribs.size(), b.extra_attribs.size());
  for (std::size_t i = 0; i < a.extra_attribs.size(); ++i) {
    const ParamValue& p = a.extra_attribs[i];
    const ParamValue& q = b.extra_attribs[i];
    SCOPED_TRACE(p.name().string());
    EXPECT_EQ(p.name(), q.name());
    ASSERT_EQ(p.type(), q.type());
    // TypeDesc's own equality leaves this field out, so it gets a check of its own.
    EXPECT_EQ(p.type().reserved, q.type().reserved);
    ASSERT_EQ(p.nvalues(), q.nvalues());
    EXPECT_EQ(p.interp(), q.interp());
    if (p.type().basetype == TypeDesc::STRING) {
      // As text: the library holds an empty string as no string at times.
      const std::size_t n = static_cast<std::size_t>(p.nvalues()) * p.type().basevalues();
      // The values are ustrings, which are pointers to text, so comparing bytes would compare
      // addresses. One value of type string[3] gives n = 1 * 3 = 3.
      for (std::size_t k = 0; k < n; ++k)
        EXPECT_EQ(static_cast<const OIIO::ustring*>(p.data())[k].string(),
                  static_cast<const OIIO::ustring*>(q.data())[k].string());
    } else {
      // One length bounds the read of both buffers, so it must hold for both before memcmp runs.
      // Comparing bytes tells -0.0 from 0.0 and accepts equal NaNs, which == would not.
      ASSERT_EQ(p.datasize(), q.datasize());
      EXPECT_EQ(std::memcmp(p.data(), q.data(), p.datasize()), 0);
    }
  }
}

// The tool's readings of an attribute are the library's.
void ExpectReadAlike(const cli::Attribute& ours, const ParamValue& theirs) {
  SCOPED_TRACE(theirs.name().string() + " " + theirs.type().c_str());
  EXPECT_EQ(ours.type().name(), theirs.type().c_str());
  // The default of -99 shows when a value can't be read as a number, so the two must also agree on
  // which attributes they refuse.
  EXPECT_EQ(ours.get_int(-99), theirs.get_int(-99));
  const float f = ours.get_float(-99.0f);
  const float g = theirs.get_float(-99.0f);
  // Equal bits pass, which keeps -0.0 apart from 0.0. The second half accepts two NaNs of
  // different bits, as only a NaN differs from itself.
  EXPECT_TRUE(std::memcmp(&f, &g, sizeof f) == 0 || (f != f && g != g)) << f << " " << g;
  EXPECT_EQ(ours.get_string(), theirs.get_string());
  // The argument limits how many values are turned into text. With 2, longer arrays are cut short;
  // with 0, the limit is met before the first value.
  EXPECT_EQ(ours.get_string(2), theirs.get_string(2));
  EXPECT_EQ(ours.get_string(0), theirs.get_string(0));
}

// An attribute of every kind a reader or writer makes: ints, floats,
// strings, arrays, matrices, time codes, rationals, a colour profile.
void PutEveryKind(ImageSpec& header) {
  // A format's writer may drop or rename some of these. The tests therefore compare against the
  // header read back from the file, not against the one filled here.
  header.attribute("Artist", "Ada");
  header.attribute("ImageDescription", "the tool's own header, with \"quotes\" and \xC3\xA9");
  header.attribute("Orientation", 6);
  header.attribute("XResolution", 300.0f);
  header.attribute("YResolution", 150.5f);
  header.attribute("ResolutionUnit", "in");
  header.attribute("ExposureTime", 0.004f);
  header.attribute("Exif:ISOSpeedRatings", 400);
  header.attribute("IPTC:City", "Paris");
  header.attribute("Keywords", "dusk; tone");
  const std::vector<std::uint8_t> icc = IccProfile();
  // The profile is a single value whose type is an array of bytes, so its length is part of the
  // type and must match the buffer.
  header.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, static_cast<int>(icc.size())),
                   icc.data());
  const float matrix[16] = {1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -2, 0, 10, 20, 30, 1};
  header.attribute("worldToCamera", OIIO::TypeMatrix, matrix);
  const unsigned timecode[2] = {0x01234524u, 0x00000000u};
  header.attribute("smpte:TimeCode", OIIO::TypeTimeCode, timecode);
  // Two ints as one fraction, 24000/1001 or about 23.976. Read as a plain pair, the type would
  // lose its rational meaning.
  const int rate[2] = {24000, 1001};
  header.attribute("FramesPerSecond", OIIO::TypeRational, rate);
  const float chroma[8] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f};
  header.attribute("chromaticities", TypeDesc(TypeDesc::FLOAT, 8), chroma);
  const float centre[2] = {0.25f, -0.5f};
  header.attribute("screenWindowCenter", TypeDesc(TypeDesc::FLOAT, TypeDesc::VEC2), centre);
  const float up[3] = {0, 1, 0};
  header.attribute("upVector", OIIO::TypeVector, up);
  // A third has no exact float, so a conversion that passed through float would change the bytes
  // and be caught.
  const double exposure = 1.0 / 3.0;
  header.attribute("exposureDouble", TypeDesc::DOUBLE, &exposure);
  header.attribute("dpx:UserBits", 1u);
}

// One file of the table: what to write, and how to get there when OpenImageIO can't write the
// format itself.
struct Written {
  const char* name;  // with the format's extension
  int channels;
  TypeDesc type;
  int tileSide = 0;         // tiled when not 0
  bool floatAlpha = false;  // alpha stored as float, the colour as `type`
  // ImageMagick's `convert` options to make it from a PNG, for the formats
  // OpenImageIO does not write.
  std::vector<std::string> convert = {};
};

class HeaderFiles : public CliTest {};

// Each file is written with many attributes, read back by the library, and its header taken
// through three paths that must agree: to the tool's type and back, through the decoder's bytes,
// and through the tool's own reading of the file. The last part checks that the files did carry
// the attributes the test is about.
TEST_F(HeaderFiles, RealHeadersConvertToTheToolsTypeAndBackExactly) {
  const Written files[] = {
      {"rgba.exr", 4, TypeDesc::HALF},
      {"mixed.exr", 4, TypeDesc::HALF, 0, true},
      {"tiled.exr", 3, TypeDesc::FLOAT, 16},
      {"grey.tif", 1, TypeDesc::UINT16},
      {"rgba.tif", 4, TypeDesc::UINT8},
      {"tiled.tif", 3, TypeDesc::FLOAT, 16},
      {"rgb.png", 3, TypeDesc::UINT16},
      {"ga.png", 2, TypeDesc::UINT8},
      {"rgb.jpg", 3, TypeDesc::UINT8},
      {"rgb.dpx", 3, TypeDesc::UINT16},
      {"rgb.bmp", 3, TypeDesc::UINT8},
      {"rgba.tga", 4, TypeDesc::UINT8},
      {"rgb.ppm", 3, TypeDesc::UINT8},
      {"rgb.hdr", 3, TypeDesc::FLOAT},
      {"rgb.webp", 3, TypeDesc::UINT8},
      {"rgb.gif", 3, TypeDesc::UINT8},
      {"rgba.iff", 4, TypeDesc::UINT8},
      {"rgb.jp2", 3, TypeDesc::UINT8, 0, false, {}},
      {"rgb.psd", 3, TypeDesc::UINT8, 0, false, {"-compress", "RLE"}},
      {"rgba.dds", 4, TypeDesc::UINT8, 0, false, {"-define", "dds:compression=none"}},
  };
  for (const Written& file : files) {
    SCOPED_TRACE(file.name);
    // Chosen by name and not by a filled `convert`, because the jp2 row is converted with no
    // options at all.
    const bool converted = file.name == std::string("rgb.jp2") ||
                           file.name == std::string("rgb.psd") ||
                           file.name == std::string("rgba.dds");
    // The extension picks the library's writer, so rgb.psd starts as rgb.psd.png and is converted
    // from there.
    const std::string written = converted ? std::string(file.name) + ".png" : file.name;
    // Width and height differ, so swapping them would show. Both are below the tile side of 16, so
    // a tiled file holds one partly filled tile.
    ImageSpec header(9, 7, file.channels, file.type);
    if (file.tileSide) header.tile_width = header.tile_height = file.tileSide;
    // One format per channel, so a row that sets floatAlpha must have four channels.
    if (file.floatAlpha) header.channelformats = {file.type, file.type, file.type, TypeDesc::FLOAT};
    PutEveryKind(header);
    // A colour profile is of colour pixels (libpng refuses it on grey).
    if (file.channels < 3) header.erase_attribute("ICCProfile");
    {
      // The block ends the writer's life before the file is read or converted. Closing is checked
      // too, since a writer may only finish the file there.
      auto out = OIIO::ImageOutput::create(Path(written));
      ASSERT_TRUE(out && out->open(Path(written), header)) << OIIO::geterror();
      // Room for every channel of every pixel: 9 * 7 * 4 = 252 floats for an RGBA file. The
      // library converts them to the file's type as it writes.
      const std::vector<float> pixels(9 * 7 * static_cast<std::size_t>(file.channels), 0.25f);
      ASSERT_TRUE(out->write_image(TypeDesc::FLOAT, pixels.data())) << out->geterror();
      ASSERT_TRUE(out->close());
    }
    if (converted) {
      std::vector<std::string> args = {"convert", Path(written)};
      args.insert(args.end(), file.convert.begin(), file.convert.end());
      args.push_back(Path(file.name));
      ASSERT_EQ(RunProgram(args, Path(""), Path("")).exitCode, 0);
    }
    const ImageSpec read = ReadHeader(file.name);
    // An empty header would convert both ways without a difference, so a file that was not read
    // must stop the test here.
    ASSERT_GT(read.width, 0);
    const cli::Header ours = cli::ToolHeader(read);
    ExpectSame(cli::LibraryHeader(ours), read);
    // Attributes are paired by position, which needs the conversion to keep their number and
    // order.
    for (std::size_t i = 0; i < read.extra_attribs.size(); ++i)
      ExpectReadAlike(ours.extra_attribs[i], read.extra_attribs[i]);

    // Through the decoder's bytes, as from a sandboxed reader.
    const cli::InputHeader input{ours, "format", cli::Depth::k16, true};
    const std::vector<std::byte> bytes = cli::HeaderBytes(input);
    const auto back = cli::HeaderFromBytes(bytes.data(), bytes.size());
    // `back` is dereferenced below, so bytes that don't decode must end the test first.
    ASSERT_TRUE(back);
    // Compared twice: by the tool's own equality, then field by field as library headers, so that
    // the check doesn't rest on that equality alone.
    EXPECT_EQ(back->header, ours);
    ExpectSame(cli::LibraryHeader(back->header), read);

    // The tool's own read of the file, by name and opened first (in this
    // process: the formats read in the sandbox alone are left out).
    if (cli::IsSandboxedReadFormat(cli::FormatOfExtension(file.name))) continue;
    EXPECT_EQ(cli::DecodeHeader({Path(file.name), nullptr}).header, ours);
    // DecodeHeader gets the address of `opened`, so it has to outlive the call.
    cli::InputBytes opened(Path(file.name));
    EXPECT_EQ(cli::DecodeHeader({Path(file.name), &opened}).header, ours);
  }
  // What the table covers: every kind of attribute the library makes.
  const cli::Header exr = cli::ToolHeader(ReadHeader("rgba.exr"));
  // Without these checks, a writer that dropped an attribute would leave the loop above passing
  // with that kind never tried.
  for (const char* name :
       {"worldToCamera", "smpte:TimeCode", "FramesPerSecond", "chromaticities",
        "screenWindowCenter", "upVector", "exposureDouble", "Orientation", "XResolution", "Artist"})
    EXPECT_TRUE(exr.find_attribute(name)) << name;
  EXPECT_TRUE(cli::ToolHeader(ReadHeader("rgba.tif")).find_attribute("ICCProfile"));
  // The half colour and float alpha must come back as a list of four formats; if the file held a
  // single type, the mixed case would go untested.
  EXPECT_EQ(cli::ToolHeader(ReadHeader("mixed.exr")).channelformats.size(), 4u);
  EXPECT_TRUE(
      cli::ToolHeader(ReadHeader("rgb.jpg")).find_attribute("Exif:PhotographicSensitivity"));
}

// Every type the library describes: the same name, sizes and comparisons,
// and the same type again after a round trip.
TEST(HeaderTypes, ValueTypesAreTheLibrarysTypes) {
  // Added by hand: the two codes have meanings of their own, and the loop below starts after
  // UNKNOWN and NONE.
  std::vector<TypeDesc> types = {OIIO::TypeTimeCode, OIIO::TypeKeyCode, TypeDesc::UNKNOWN,
                                 TypeDesc::NONE};
  for (int base = TypeDesc::UINT8; base < TypeDesc::LASTBASE; ++base) {
    const auto b = TypeDesc::BASETYPE(base);
    // 0 is no array, and -1 an array of no set length. Each length gives 19 types: 1 scalar, 3 * 5
    // vectors, 1 rational and 2 matrices. With the two boxes, that makes 4 * 19 + 2 = 78 for a
    // base type.
    for (const int length : {0, 2, 7, -1}) {
      types.emplace_back(b, length);
      for (const auto aggregate : {TypeDesc::VEC2, TypeDesc::VEC3, TypeDesc::VEC4})
        for (const auto semantics : {TypeDesc::NOXFORM, TypeDesc::COLOR, TypeDesc::POINT,
                                     TypeDesc::VECTOR, TypeDesc::NORMAL})
          types.emplace_back(b, aggregate, semantics, length);
      types.emplace_back(b, TypeDesc::VEC2, TypeDesc::RATIONAL, length);
      types.emplace_back(b, TypeDesc::MATRIX33, TypeDesc::NOXFORM, length);
      types.emplace_back(b, TypeDesc::MATRIX44, TypeDesc::NOXFORM, length);
    }
    // Bounds: a pair of corners.
    types.emplace_back(b, TypeDesc::VEC2, TypeDesc::BOX, 2);
    types.emplace_back(b, TypeDesc::VEC3, TypeDesc::BOX, 2);
  }
  for (const TypeDesc& theirs : types) {
    const ValueType ours = cli::ValueTypeOf(theirs);
    SCOPED_TRACE(theirs.c_str());
    EXPECT_EQ(cli::TypeDescOf(ours), theirs);
    EXPECT_EQ(ours.name(), theirs.c_str());
    EXPECT_EQ(ours.basesize(), theirs.basesize());
    // An array of length -1 has no definite size or element count, so for those only the other
    // properties are compared.
    if (theirs.arraylen >= 0) {
      EXPECT_EQ(ours.size(), theirs.size());
      EXPECT_EQ(ours.numelements(), theirs.numelements());
    }
    EXPECT_EQ(ours.is_floating_point(), theirs.is_floating_point());
    // Compares each type with every base type, matching or not. The same number is cast to both
    // enums, so the two must number their base types alike.
    for (int base = TypeDesc::UNKNOWN; base < TypeDesc::LASTBASE; ++base)
      EXPECT_EQ(ours == ValueType::BaseType(base), theirs == TypeDesc::BASETYPE(base));
  }
}

// Attributes read as the library reads them, whatever their type: the
// first value as an int or a float, and the text of all of them.
TEST(HeaderTypes, AttributesReadAsTheLibraryReadsThem) {
  ImageSpec header;
  // Values with a sign, a fraction and more than one byte, in every
  // number type, as a scalar, an array and a pair.
  const double values[] = {-3.75, 70000.5, 2.0, 0.1, -0.0, 1e-7, 250.0, 3.0};
  const int bases[] = {TypeDesc::UINT8,  TypeDesc::INT8,  TypeDesc::UINT16, TypeDesc::INT16,
                       TypeDesc::UINT32, TypeDesc::INT32, TypeDesc::UINT64, TypeDesc::INT64,
                       TypeDesc::HALF,   TypeDesc::FLOAT, TypeDesc::DOUBLE};
  for (const int base : bases) {
    const TypeDesc element{TypeDesc::BASETYPE(base)};
    // Eight values of at most eight bytes, the size of a double or a 64-bit integer. The
    // attributes below read from its start, and the longest takes all eight elements.
    std::vector<char> data(8 * 8);
    // Whatever the conversion makes of a value the element type can't hold, both sides then read
    // the same bytes, so no expected results need writing down.
    OIIO::convert_pixel_values(TypeDesc::DOUBLE, values, element, data.data(), 8);
    const std::string name = std::string("n.") + element.c_str();
    header.attribute(name, element, data.data());
    header.attribute(name + "[3]", TypeDesc(TypeDesc::BASETYPE(base), 3), data.data());
    header.attribute(name + "[70]", TypeDesc(TypeDesc::BASETYPE(base), 8), data.data());
    header.attribute(name + ".vec2", TypeDesc(TypeDesc::BASETYPE(base), TypeDesc::VEC2),
                     data.data());
    header.attribute(name + ".rational",
                     TypeDesc(TypeDesc::BASETYPE(base), TypeDesc::VEC2, TypeDesc::RATIONAL),
                     data.data());
    header.attribute(name + ".color",
                     TypeDesc(TypeDesc::BASETYPE(base), TypeDesc::VEC3, TypeDesc::COLOR),
                     data.data());
  }
  // Two time codes of two words each; `codes + 2` below is the second.
  const unsigned codes[4] = {0x23595924u, 0u, 0xC1020344u, 0u};  // with the flag bits
  header.attribute("timecode", OIIO::TypeTimeCode, codes);
  header.attribute("flagged timecode", OIIO::TypeTimeCode, codes + 2);
  const int keycode[7] = {1, 2, 3, 4, 5, 6, 7};
  header.attribute("keycode", OIIO::TypeKeyCode, keycode);
  // An array of two fractions, 1/2 and -3/0. The second has a zero denominator, which a reading as
  // float has to handle as the library does.
  const int rationals[4] = {1, 2, -3, 0};
  header.attribute("rationals", TypeDesc(TypeDesc::INT, TypeDesc::VEC2, TypeDesc::RATIONAL, 2),
                   rationals);
  const float matrix[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9.5f};
  header.attribute("matrix33", TypeDesc(TypeDesc::FLOAT, TypeDesc::MATRIX33), matrix);
  const char* strings[3] = {"12", "b", ""};
  header.attribute("strings", TypeDesc(TypeDesc::STRING, 3), strings);
  // Text read as numbers: blanks before and after, signs, exponents, hexadecimal, trailing letters
  // and no digits at all. 99999999999 is past a 32-bit int and 1e99 past a float. The text is part
  // of the name, so a failure shows which one it was.
  for (const char* text :
       {"12",   " 12",  "12 ", "+12", "-3", "1.5", "1e3",         "0x1F",         "",  "12abc",
        " 1.5", "1.5 ", "inf", "nan", "-0", "3.",  "99999999999", "-99999999999", "-", "1e99"})
    header.attribute(std::string("text[") + text + "]", text);
  // Three values of type int, not one value of type int[3], and with an interpolation of its own;
  // attribute() makes neither. The vector is a temporary, so the ParamValue must copy the ints
  // before the statement ends.
  header.extra_attribs.emplace_back("three ints", TypeDesc::INT, 3, ParamValue::INTERP_VERTEX,
                                    std::vector<int>{4, 5, 6}.data());
  const cli::Header ours = cli::ToolHeader(header);
  ExpectSame(cli::LibraryHeader(ours), header);
  for (std::size_t i = 0; i < header.extra_attribs.size(); ++i)
    ExpectReadAlike(ours.extra_attribs[i], header.extra_attribs[i]);
}

// Headers made, changed and searched as the library's are.
TEST(HeaderTypes, HeadersAreMadeAndChangedAsTheLibrarysAre) {
  // The default channel names and the alpha channel depend on the number of channels, so this
  // covers none, the usual one to four, and more.
  for (int channels = 0; channels <= 6; ++channels) {
    SCOPED_TRACE(channels);
    ExpectSame(cli::LibraryHeader(cli::Header(5, 3, channels, ValueType::UINT16)),
               ImageSpec(5, 3, channels, TypeDesc::UINT16));
  }
  ExpectSame(cli::LibraryHeader(cli::Header()), ImageSpec());
  ExpectSame(cli::LibraryHeader(cli::Header(ValueType::FLOAT)), ImageSpec(TypeDesc::FLOAT));
  // A generic lambda, so the same calls run on both header types; only the float type constant
  // differs and is passed in. Names match whatever their case, so "B" replaces "b", "c" replaces
  // "C" and "D" replaces "d". Three attributes remain: 2.0, "z" and 6.
  const auto changed = [](auto& header, auto floatType) {
    header.attribute("A", 1);
    header.attribute("b", "x");
    header.attribute("a", 2.0f);  // replaces "A" where it stands
    header.attribute("C", 3u);
    header.attribute("B", "y");
    header.attribute("c", "z");
    header.erase_attribute("b");
    header.attribute("", 4);  // no name: nothing
    header.attribute("d", 5);
    header.attribute("D", 6);
    header.erase_attribute("d", floatType);  // of another type: stays
  };
  ImageSpec theirs(2, 2, 3, TypeDesc::UINT8);
  cli::Header ours(2, 2, 3, ValueType::UINT8);
  changed(theirs, OIIO::TypeFloat);
  changed(ours, cli::kTypeFloat);
  ExpectSame(cli::LibraryHeader(ours), theirs);
  // The names cover a match in either case, a string, an attribute that survived the typed erase,
  // and one never set.
  for (const char* name : {"a", "A", "c", "d", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ours.find_attribute(name) != nullptr, theirs.find_attribute(name) != nullptr);
    // With a type given, a name that exists with another type must not be found.
    EXPECT_EQ(ours.find_attribute(name, cli::kTypeString) != nullptr,
              theirs.find_attribute(name, OIIO::TypeString) != nullptr);
    // The last argument asks for a match of case, so at most one of "a" and "A" is found here.
    EXPECT_EQ(ours.find_attribute(name, {}, true) != nullptr,
              theirs.find_attribute(name, TypeDesc::UNKNOWN, true) != nullptr);
    EXPECT_EQ(ours.get_int_attribute(name, -1), theirs.get_int_attribute(name, -1));
    EXPECT_EQ(ours.get_float_attribute(name, -1), theirs.get_float_attribute(name, -1));
    EXPECT_EQ(ours.get_string_attribute(name, "none"), theirs.get_string_attribute(name, "none"));
  }
  // 2 * 2 pixels of 3 one-byte channels: 12 bytes.
  EXPECT_EQ(ours.image_bytes(), theirs.image_bytes());
  // A header without tiles has a tile size of 0 bytes, so tiles are set on both first: 16 * 16 * 3
  // = 768 bytes.
  theirs.tile_width = theirs.tile_height = ours.tile_width = ours.tile_height = 16;
  EXPECT_EQ(ours.tile_bytes(), theirs.tile_bytes());
}

}  // namespace
}  // namespace duskara::testing
