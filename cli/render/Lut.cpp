/*
 * Samples the effect on a regular grid of colours and saves the answers as a 3D lookup table,
 * either .cube text or a 16-bit Hald image. RunLut settles format, options, time and grid size,
 * RenderLattice pushes the grid through the session slab by slab, and WriteCube or WriteHald fills
 * a pending file that is committed last. The grid travels as one flat vector of floats, three per
 * point, with red varying fastest, then green, then blue, and both writers rely on that order.
 * WriteLut, LutTitle and DescribeLook do the writing and wording from plain values, without asking
 * a host.
 */
#include "cli/render/Lut.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/base/Interrupts.h"
#include "cli/base/Numbers.h"
#include "cli/base/QuietLibraries.h"
#include "cli/files/BufferOutput.h"
#include "cli/files/CheckedFile.h"
#include "cli/files/ImageLibrary.h"
#include "cli/files/PendingFile.h"
#include "core/Identity.h"
#include "core/TypedValues.h"

namespace duskara::cli {
namespace {

// Pixels rendered at once: whole planes of the lattice, about 16 MiB of
// float pixels for each of the two buffers, whatever the size.
constexpr std::size_t kSlabPixels = std::size_t{1} << 20;

std::string ExtensionOf(const std::string& path) {
  // The result keeps its dot and is in lower case, so "Look.CUBE" gives ".cube". A name whose only
  // dot comes first, such as ".cube", counts as having no extension, and LutFormatOf then refuses
  // it.
  const std::string name = NameOf(path);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? std::string() : LowerAscii(name.substr(dot));
}

// A value as the shortest text that reads back as the same float.
void AppendNumber(std::string& text, float value) {
  // Minus zero compares equal to zero, so this assignment replaces it and leaves other values
  // alone.
  if (value == 0.0f) value = 0.0f;  // no "-0"
  // The shortest form of a float, even one like -1.1754944e-38, fits well within 32 characters,
  // which is why the error code of to_chars is not looked at.
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

// Gives the hex form only when each float channel is exactly its 8-bit stop divided by 255, so
// that nothing is lost by it. A green of 0.5 beside a stop of 128 fails the test, since 128 / 255
// is about 0.502, and the colour is written as three comma-separated floats instead.
std::string ColourText(const PixelF32& color, const Pixel8& stop) {
  if (color.red == stop.red / 255.0f && color.green == stop.green / 255.0f &&
      color.blue == stop.blue / 255.0f)
    return presets::HexText(stop);
  std::string text;
  for (const float channel : {color.red, color.green, color.blue}) {
    if (!text.empty()) text += ",";
    AppendNumber(text, channel);
  }
  return text;
}

// The controls the look was made with, as the options would give them.
std::string Described(hostsim::Host& host, std::int32_t time) {
  // Works from the host's control records, with colours evaluated at `time`; DescribeLook builds
  // the same kind of text from a LookValues.
  std::string text;
  for (const ControlOption& option : kControlOptions) {
    // A control that the host does not have is left out of the text rather than failing the run.
    const auto index = FindControl(host, option.name);
    if (!index) continue;
    const ControlRecord& record = host.controls().Record(*index);
    std::string value;
    if (record.kind == kControlKindPopup)
      value = presets::TonesText(record.value.popup.value);
    else if (record.kind == kControlKindColor)
      value = ColourText(host.controls().FloatColorAt(*index, time), record.value.color.value);
    else if (record.kind == kControlKindFixedSlider)
      value = presets::BlendText(record.value.fixedSlider.value);
    text += (text.empty() ? "" : ", ") + std::string(option.name) + " " + value;
  }
  return text;
}

// "Duskara sepia", or the tone mode without a preset.
std::string Title(hostsim::Host& host, const SessionOptions& session) {
  // This word stands only when there is neither a preset nor a "tones" control to name the look.
  std::string look = "look";
  if (session.preset)
    look = session.preset->name;
  else if (const auto tones = FindControl(host, "tones"))
    look = presets::TonesText(host.controls().Record(*tones).value.popup.value);
  return std::string(info::kEffectName) + " " + look;
}

// The spaces a LUT with colour options was made for, which its file holds
// nowhere else: "input linear, rendered in sRGB, output linear".
std::string SpacesText(const ColorOptions& color) {
  // An empty result tells the writers to leave out their colour note. A working or output space
  // that was not given falls back to the input space, so "linear" alone reads "input linear,
  // rendered in linear, output linear".
  if (!color.inputSpace) return {};
  const std::string& input = *color.inputSpace;
  return "input " + input + ", rendered in " + color.workingSpace.value_or(input) + ", output " +
         color.outputSpace.value_or(input);
}

// "DOMAIN_MIN 0 0 0\n"
std::string DomainLine(const char* keyword, float value) {
  // A LutDomain has one bound for all channels, while the keyword takes one number per channel,
  // hence the repetition.
  std::string text = keyword;
  for (int c = 0; c < 3; ++c) {
    text += ' ';
    AppendNumber(text, value);
  }
  return text + '\n';
}

// Writes the lattice in its stored order, which is the order a .cube expects, one point a line. It
// does not commit the file; the caller does so once this has returned.
void WriteCube(const PendingFile& file, const std::vector<float>& lattice, int size,
               LutDomain domain, const std::string& title, const std::string& described,
               const std::string& spaces) {
  CheckedFile out(file.temporaryPath(), file.path());
  const std::string effect(info::kEffectName);
  // Names a user gave (a colour space's) as Printable shows them: no line
  // break or control character ever reaches the file's lines, and no quote
  // ends the title early.
  std::string shownTitle = Printable(title);
  std::replace(shownTitle.begin(), shownTitle.end(), '"', '\'');
  std::string text =
      "TITLE \"" + shownTitle + "\"\n# " + effect + " " + Printable(described) + "\n" +
      (spaces.empty() ? "" : "# " + effect + " colour: " + Printable(spaces) + "\n") +
      "LUT_3D_SIZE " + std::to_string(size) + "\n" + DomainLine("DOMAIN_MIN", domain.min) +
      DomainLine("DOMAIN_MAX", domain.max);
  for (std::size_t i = 0; i < lattice.size(); i += 3) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (c > 0) text += ' ';
      AppendNumber(text, lattice[i + c]);
    }
    text += '\n';
    // Text goes out in pieces of about 64 KiB, because a large table has millions of lines: 129
    // points a side make 2,146,689.
    if (text.size() >= (std::size_t{1} << 16)) {
      out.write(text.data(), text.size());
      text.clear();
    }
  }
  // Writes what is left below the threshold, which for a small table is the whole file, header
  // included.
  out.write(text.data(), text.size());
  out.Finish();
}

void WriteHald(const PendingFile& file, const std::vector<float>& lattice, int level,
               const std::string& spaces) {
  // A level L table has L*L points a side, L^6 in all, exactly the pixels of a square L^3 wide.
  // The lattice therefore fills the image row by row without rearranging: level 8 has 64 points a
  // side, and 64^3 = 262,144 = 512 x 512. `lattice` must have been made for this level.
  const int side = level * level * level;
  // Integers hold nothing outside 0 to 1, so results beyond that are clamped here, while a .cube
  // keeps them. The rest is rounded to the nearest step: 0.5 becomes 32767.5 and is stored as
  // 32768.
  std::vector<std::uint16_t> values(lattice.size());
  for (std::size_t i = 0; i < lattice.size(); ++i)
    values[i] = static_cast<std::uint16_t>(
        std::lround(static_cast<double>(std::clamp(lattice[i], 0.0f, 1.0f)) * 65535.0));
  const auto hald = Images().MakePicture(side, side, 3, ValueType::UINT16, values.data());
  // This is a copy, so the attributes reach the picture only through set_header below.
  Header header = hald->header();
  header.attribute("Software", info::kEffectName);
  // Said in words only: the image is a table, not a picture in the output
  // space, and a colour space in its header (a PNG's gamma or sRGB chunk)
  // could make a program convert the table's values as it reads them.
  if (!spaces.empty())
    header.attribute("ImageDescription",
                     std::string(info::kEffectName) + " colour: " + Printable(spaces));
  hald->set_header(header);
  const QuietLibraries quiet;
  WriteBuffer(file, *hald, ValueType::UINT16);
}

}  // namespace

// Decides by the name alone, without regard to case, so RunLut can refuse an output before it
// loads or renders anything.
LutFormat LutFormatOf(const std::string& output) {
  const std::string extension = ExtensionOf(output);
  if (extension == ".cube") return LutFormat::kCube;
  if (extension == ".png" || extension == ".tif" || extension == ".tiff") return LutFormat::kHald;
  throw UsageError("lut: " + output +
                   " is neither a .cube file nor a Hald CLUT image (.png, .tif): the extension "
                   "chooses the format");
}

LutDomain ParseDomain(const std::string& text) {
  const auto comma = text.find(',');
  const auto min =
      comma == std::string::npos ? std::nullopt : DecimalNumber<float>(text.substr(0, comma));
  // Without a comma both numbers stay empty, so the one test below reports a missing comma and a
  // malformed number alike.
  const auto max =
      comma == std::string::npos ? std::nullopt : DecimalNumber<float>(text.substr(comma + 1));
  if (!min || !max)
    throw UsageError("--domain: malformed domain \"" + text +
                     "\": expected MIN,MAX, two finite decimal numbers such as 0,4");
  // Equal bounds are refused too: "1,1" would give every lattice point the same coordinate.
  if (!(*min < *max))
    throw UsageError("--domain: " + text + " is not a domain: MIN must be below MAX");
  // Programs divide by the span.
  if (!std::isfinite(*max - *min))
    throw UsageError("--domain: " + text + " spans more than a float holds");
  // Past what images hold the effect's own arithmetic would overflow.
  if (std::fabs(*min) > kMaxDomain || std::fabs(*max) > kMaxDomain) {
    // The limit is printed from the constant the test uses, so the message cannot drift from it.
    std::string range;
    AppendNumber(range, -kMaxDomain);
    range += " to ";
    AppendNumber(range, kMaxDomain);
    throw UsageError("--domain: " + text + " is out of range: MIN and MAX lie within " + range +
                     ", the range of a half float");
  }
  return {*min, *max};
}

// Returns size^3 points of three floats. The cube is laid out as images `size` pixels wide, with
// red along a row, green down the rows of a plane, and the planes of blue stacked below one
// another.
std::vector<float> RenderLattice(Session& session, int size, LutDomain domain, std::int32_t time,
                                 const ColorConversion* conversion, int threads) {
  hostsim::Host& host = session.host();
  const auto n = static_cast<std::size_t>(size);
  const std::size_t plane = n * n;
  // At 129 points a plane has 16,641 pixels, so 63 planes fit and the slabs take 63, 63 and 3. The
  // lower bound of 1 keeps the loop advancing when a single plane exceeds the slab.
  const std::size_t planesAtOnce = std::max<std::size_t>(1, kSlabPixels / plane);
  std::vector<float> coordinates(n);
  for (int i = 0; i < size; ++i)
    coordinates[static_cast<std::size_t>(i)] = LatticeCoordinate(i, size, domain);
  std::vector<float> rgb(plane * n * 3);
  host.SetTime(time, kTimeStep, kTimeScale);
  for (std::size_t first = 0; first < n; first += planesAtOnce) {
    ThrowIfInterrupted();
    const std::size_t planes = std::min(planesAtOnce, n - first);
    const auto height = static_cast<std::int32_t>(n * planes);
    FrameBuffers frame;
    hostsim::Image& input = frame.source.emplace(kPixelFormatArgbF32, size, height);
    for (std::int32_t y = 0; y < height; ++y) {
      // With 33 points, row 40 of the first slab has green index 7 and blue index 1. Blue also
      // counts from `first`, the plane at which this slab starts.
      const float g = coordinates[static_cast<std::size_t>(y) % n];
      const float b = coordinates[first + static_cast<std::size_t>(y) / n];
      PixelF32* row = input.Row<PixelF32>(y);
      // Alpha is 1 throughout, so premultiplied and straight colour are the same.
      for (std::size_t r = 0; r < n; ++r) row[r] = PixelF32{1.0f, coordinates[r], g, b};
    }
    // With colour options, as a render does a float image in the input
    // space: its own colour steps around the effect.
    ColorBuffers buffers;
    buffers.threads = threads;
    const RenderImages images =
        conversion ? conversion->Enter(frame, Depth::kFloat, buffers)
                   : RenderImages{input, frame.result.emplace(kPixelFormatArgbF32, size, height)};
    if (const ErrorCode code = session.Render(host, images.source, images.result, time))
      throw Failure("the effect failed to render the lattice: error " + std::to_string(code));
    // The image may live in `frame` or `buffers`, which end with this pass of the loop, so its
    // values are copied out below.
    const hostsim::Image& output = conversion ? conversion->Leave(frame, buffers) : images.result;
    // Each slab starts where the previous one ended, so `rgb` fills without gaps. Alpha is
    // dropped.
    float* out = rgb.data() + first * plane * 3;
    for (std::int32_t y = 0; y < height; ++y) {
      const PixelF32* row = output.Row<PixelF32>(y);
      for (int r = 0; r < size; ++r) {
        *out++ = row[r].red;
        *out++ = row[r].green;
        *out++ = row[r].blue;
      }
    }
  }
  CheckLatticeFinite(rgb, conversion != nullptr);
  return rgb;
}

void CheckLatticeFinite(const std::vector<float>& lattice, bool converted) {
  for (const float value : lattice)
    if (!std::isfinite(value))
      throw Failure(std::string(converted ? "the colour conversion or the effect" : "the effect") +
                    " gave a value that is not a finite number; no LUT can hold it");
}

float LatticeCoordinate(int i, int size, LutDomain domain) {
  // Needs a size of at least 2, as it divides by size - 1. The last index gives a fraction of
  // exactly 1, for which lerp returns the upper bound itself. With 5 points on 0 to 4, index 1
  // gives 0.25 and so the coordinate 1.
  return std::lerp(domain.min, domain.max, static_cast<float>(i) / static_cast<float>(size - 1));
}

void CheckLutOptions(LutFormat format, bool size, bool level, bool domain) {
  if (format == LutFormat::kCube && level)
    throw UsageError("--level is a Hald CLUT's; a .cube takes --size");
  if (format == LutFormat::kHald && size)
    throw UsageError("--size is a .cube's; a Hald CLUT image takes --level");
  if (format == LutFormat::kHald && domain)
    throw UsageError("--domain is a .cube's; a Hald CLUT image spans 0 to 1 always");
}

std::string LutTitle(const std::optional<std::string>& preset, std::int32_t tones) {
  return std::string(info::kEffectName) + " " + (preset ? *preset : presets::TonesText(tones));
}

// The colours and stops of `look` must follow the order of the colour controls in kControlOptions,
// since `color` advances only on those. A control that is neither popup nor colour is shown as the
// blend.
std::string DescribeLook(const LookValues& look) {
  std::string text;
  std::size_t color = 0;
  for (const ControlOption& option : kControlOptions) {
    std::string value;
    if (option.kind == kControlKindPopup) {
      value = presets::TonesText(look.tones);
    } else if (option.kind == kControlKindColor) {
      value = ColourText(look.colors[color], look.stops[color]);
      ++color;
    } else {
      value = presets::BlendText(look.blend);
    }
    text += (text.empty() ? "" : ", ") + std::string(option.name) + " " + value;
  }
  return text;
}

// A .cube ignores `level`; a Hald image ignores `size`, `domain`, the title and the description.
// If a writer throws, Commit is never reached.
void WriteLut(const std::string& output, LutFormat format, const std::vector<float>& lattice,
              int size, int level, LutDomain domain, const LutText& text) {
  PendingFile file(output);
  if (format == LutFormat::kCube)
    WriteCube(file, lattice, size, domain, text.title, text.described, text.spaces);
  else
    WriteHald(file, lattice, level, text.spaces);
  file.Commit();
}

void RunLut(const LutOptions& options) {
  const LutFormat format = LutFormatOf(options.output);
  CheckLutOptions(format, options.size.has_value(), options.level.has_value(),
                  options.domain.has_value());
  if (options.color.unpremult)
    throw UsageError(
        "--unpremult is not taken by lut: a LUT maps colour alone, without alpha to divide by; "
        "divide by alpha before the LUT is applied (oiiotool --unpremult)");

  // A LUT reads no file, so a conversion needs --input-space.
  const ColorManagement color(options.color);
  const ColorConversion* conversion = color.For(Header(), "which reads no file", "a LUT");
  Session session(options.session);
  // One key is a constant and needs no frame; only several keys make the look depend on time.
  if (!options.frame)
    for (const ControlSetting& setting : session.settings())
      if (setting.keys.size() > 1)
        throw UsageError("--" + setting.option +
                         " has keyframes, and a LUT holds one look: give --frame F for the look "
                         "at frame F");
  const std::int32_t time = TimeOfFrame(options.frame.value_or(1));
  const int level = options.level.value_or(LutOptions::kDefaultLevel);
  // A Hald level fixes the points a side at its square, so level 8 renders 64.
  const int size =
      format == LutFormat::kHald ? level * level : options.size.value_or(LutOptions::kDefaultSize);

  PendingFile file(options.output);
  const LutDomain domain = options.domain.value_or(LutDomain{});
  const std::vector<float> lattice =
      RenderLattice(session, size, domain, time, conversion, static_cast<int>(session.threads()));
  hostsim::Host& host = session.host();
  const std::string spaces = conversion ? SpacesText(options.color) : std::string();
  std::string shown;
  if (format == LutFormat::kCube) {
    WriteCube(file, lattice, size, domain, Title(host, options.session), Described(host, time),
              spaces);
    shown = "a 3D LUT of " + std::to_string(size) + " points a side";
    if (options.domain) {
      shown += " on ";
      AppendNumber(shown, domain.min);
      shown += " to ";
      AppendNumber(shown, domain.max);
    }
  } else {
    WriteHald(file, lattice, level, spaces);
    const int side = level * level * level;
    shown = "a Hald CLUT of level " + std::to_string(level) + " (" + std::to_string(size) +
            " points a side), " + std::to_string(side) + "x" + std::to_string(side) + ", 16-bit";
  }
  if (conversion) shown += conversion->Summary();
  file.Commit();
  // Printed only after Commit has returned, so the message never announces a file that failed to
  // be put in place.
  std::printf("wrote %s: %s\n", Printable(options.output).c_str(), Printable(shown).c_str());
}

}  // namespace duskara::cli
