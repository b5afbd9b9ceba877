/*
 * Samples the loaded effect on a regular grid of colours and stores the answers as a text .cube or
 * a 16-bit image. RunLut settles the format from the output's extension, checks the options
 * against it, opens a session and gets one flat vector of floats from RenderLattice. WriteCube and
 * WriteHald walk that vector front to back without reordering it, so its order has to be the one
 * both formats expect. The output goes to a PendingFile, which RunLut commits only after the
 * writer has returned.
 */
#include "cli/LutCommand.h"

#include <OpenImageIO/imagebuf.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "cli/BufferOutput.h"
#include "cli/CheckedFile.h"
#include "cli/Errors.h"
#include "cli/Interrupts.h"
#include "cli/PendingFile.h"
#include "cli/QuietLibraries.h"
#include "core/Identity.h"
#include "core/TypedValues.h"

namespace duskara::cli {
namespace {

// Pixels rendered at once: whole planes of the lattice, about 16 MiB of
// float pixels for each of the two buffers, whatever the size.
constexpr std::size_t kSlabPixels = std::size_t{1} << 20;

// Gives the extension with its dot in lower case, so "Look.CUBE" yields ".cube". A name with no
// dot, or whose only dot comes first, yields an empty string.
std::string ExtensionOf(const std::string& path) {
  const std::string name = NameOf(path);
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? std::string() : LowerAscii(name.substr(dot));
}

// Lattice coordinate i of a side of `size` points; the last is exactly 1.
float Coordinate(int i, int size) { return static_cast<float>(i) / static_cast<float>(size - 1); }

// A value as the shortest text that reads back as the same float.
void AppendNumber(std::string& text, float value) {
  // Negative zero compares equal to zero, so the test catches it and the assignment drops its
  // sign.
  if (value == 0.0f) value = 0.0f;  // no "-0"
  // The shortest form of a float needs far fewer than 32 characters, so to_chars cannot run out of
  // room and its error code is not read.
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

// The record at `index` must be a colour; Described checks the kind before it calls this.
std::string ColourText(hostsim::Host& host, std::int32_t index, std::int32_t time) {
  const PixelF32 color = host.controls().FloatColorAt(index, time);
  const Pixel8& stop = host.controls().Record(index).value.color.value;
  // The comparison is exact and all three channels must match. A colour between two keyframes, say
  // with red at 0.5, would need 127.5 / 255 and is therefore written as three floats.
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
  std::string text;
  for (const ControlOption& option : kControlOptions) {
    // An option whose control is not found in this effect is left out of the text, not reported.
    const auto index = FindControl(host, option.name);
    if (!index) continue;
    const ControlRecord& record = host.controls().Record(*index);
    std::string value;
    if (record.kind == kControlKindPopup)
      value = presets::TonesText(record.value.popup.value);
    else if (record.kind == kControlKindColor)
      value = ColourText(host, *index, time);
    else if (record.kind == kControlKindFixedSlider)
      value = presets::BlendText(record.value.fixedSlider.value);
    text += (text.empty() ? "" : ", ") + std::string(option.name) + " " + value;
  }
  return text;
}

// "Duskara sepia", or the tone mode without a preset.
std::string Title(hostsim::Host& host, const SessionOptions& session) {
  // Kept only when there is no preset and the effect has no "tones" control; a preset's name wins
  // over the tone mode.
  std::string look = "look";
  if (session.preset)
    look = session.preset->name;
  else if (const auto tones = FindControl(host, "tones"))
    look = presets::TonesText(host.controls().Record(*tones).value.popup.value);
  return std::string(info::kEffectName) + " " + look;
}

void WriteCube(const PendingFile& file, const std::vector<float>& lattice, int size,
               const std::string& title, const std::string& described) {
  CheckedFile out(file.temporaryPath(), file.path());
  // The "#" line is a comment to .cube readers. The domain of 0 to 1 matches the inputs
  // RenderLattice feeds the effect.
  std::string text = "TITLE \"" + title + "\"\n# " + std::string(info::kEffectName) + " " +
                     described + "\nLUT_3D_SIZE " + std::to_string(size) +
                     "\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 1\n";
  for (std::size_t i = 0; i < lattice.size(); i += 3) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (c > 0) text += ' ';
      AppendNumber(text, lattice[i + c]);
    }
    text += '\n';
    // Text is handed over in blocks of about 64 KiB, because 129 points a side make 2,146,689
    // lines.
    if (text.size() >= (std::size_t{1} << 16)) {
      out.write(text.data(), text.size());
      text.clear();
    }
  }
  // Writes what the loop left below the block size; without it the last lines would be lost.
  out.write(text.data(), text.size());
  out.Finish();
}

// The vector fills the image exactly: level 8 means 64 points a side, so 262,144 triples for
// 512x512 pixels.
void WriteHald(const PendingFile& file, const std::vector<float>& lattice, int level) {
  const int side = level * level * level;
  OIIO::ImageBuf hald(OIIO::ImageSpec(side, side, 3, OIIO::TypeDesc::UINT16));
  hald.specmod().attribute("Software", info::kEffectName);
  auto* values = static_cast<std::uint16_t*>(hald.localpixels());
  // Clamping comes first because the integer type holds nothing outside 0 to 1. The product is
  // rounded, not cut off: 0.5 gives 32767.5 and is stored as 32768.
  for (std::size_t i = 0; i < lattice.size(); ++i)
    values[i] = static_cast<std::uint16_t>(
        std::lround(static_cast<double>(std::clamp(lattice[i], 0.0f, 1.0f)) * 65535.0));
  // Lives to the end of the function, so it covers the write below.
  const QuietLibraries quiet;
  WriteBuffer(file, hald, OIIO::TypeDesc::UINT16);
}

}  // namespace

LutFormat LutFormatOf(const std::string& output) {
  const std::string extension = ExtensionOf(output);
  if (extension == ".cube") return LutFormat::kCube;
  if (extension == ".png" || extension == ".tif" || extension == ".tiff") return LutFormat::kHald;
  throw UsageError("lut: " + output +
                   " is neither a .cube file nor a Hald CLUT image (.png, .tif): the extension "
                   "chooses the format");
}

// Each image row runs along red, rows within a plane along green, and planes along blue. `size`
// must be at least 2, since Coordinate divides by size - 1.
std::vector<float> RenderLattice(hostsim::Host& host, hostsim::RenderPath path, int size,
                                 std::int32_t time) {
  const auto n = static_cast<std::size_t>(size);
  const std::size_t plane = n * n;
  // At 65 points a plane is 4,225 pixels, so 248 planes would fit and one pass does it all; at 256
  // points it takes 16 passes of 16 planes.
  const std::size_t planesAtOnce = std::max<std::size_t>(1, kSlabPixels / plane);
  std::vector<float> rgb(plane * n * 3);
  host.SetTime(time, kTimeStep, kTimeScale);
  for (std::size_t first = 0; first < n; first += planesAtOnce) {
    ThrowIfInterrupted();
    const std::size_t planes = std::min(planesAtOnce, n - first);
    const auto height = static_cast<std::int32_t>(n * planes);
    hostsim::Image input(kPixelFormatArgbF32, size, height);
    hostsim::Image output(kPixelFormatArgbF32, size, height);
    for (std::int32_t y = 0; y < height; ++y) {
      // With 65 points and first = 0, row 70 is green 5 of blue plane 1.
      const auto g = static_cast<int>(static_cast<std::size_t>(y) % n);
      const auto b = static_cast<int>(first + static_cast<std::size_t>(y) / n);
      PixelF32* row = input.Row<PixelF32>(y);
      for (int r = 0; r < size; ++r)
        row[r] = PixelF32{1.0f, Coordinate(r, size), Coordinate(g, size), Coordinate(b, size)};
    }
    if (const ErrorCode code = hostsim::RenderImage(host, input, output, time, path))
      throw Failure("the effect failed to render the lattice: error " + std::to_string(code));
    // Slabs land end to end, each starting after the planes before it.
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
  // Checked before either writer runs: a NaN would pass through std::clamp and has no integer
  // value to round to.
  for (const float value : rgb)
    if (!std::isfinite(value))
      throw Failure("the effect gave a value that is not a finite number; no LUT can hold it");
  return rgb;
}

void RunLut(const LutOptions& options) {
  const LutFormat format = LutFormatOf(options.output);
  if (format == LutFormat::kCube && options.level)
    throw UsageError("--level is a Hald CLUT's; a .cube takes --size");
  if (format == LutFormat::kHald && options.size)
    throw UsageError("--size is a .cube's; a Hald CLUT image takes --level");

  Session session(options.session);
  // A setting with one key is the same at every frame, so only those with two or more need
  // --frame.
  if (!options.frame)
    for (const ControlSetting& setting : session.settings())
      if (setting.keys.size() > 1)
        throw UsageError("--" + setting.option +
                         " has keyframes, and a LUT holds one look: give --frame F for the look "
                         "at frame F");
  const std::int32_t time = TimeOfFrame(options.frame.value_or(1));
  const int level = options.level.value_or(LutOptions::kDefaultLevel);
  const int size =
      format == LutFormat::kHald ? level * level : options.size.value_or(LutOptions::kDefaultSize);

  PendingFile file(options.output);
  hostsim::Host& host = session.host();
  const std::vector<float> lattice = RenderLattice(host, session.path(), size, time);
  std::string shown;
  if (format == LutFormat::kCube) {
    WriteCube(file, lattice, size, Title(host, options.session), Described(host, time));
    shown = "a 3D LUT of " + std::to_string(size) + " points a side";
  } else {
    WriteHald(file, lattice, level);
    const int side = level * level * level;
    shown = "a Hald CLUT of level " + std::to_string(level) + " (" + std::to_string(size) +
            " points a side), " + std::to_string(side) + "x" + std::to_string(side) + ", 16-bit";
  }
  // Comes before the message, so "wrote" is printed only once the commit has succeeded.
  file.Commit();
  std::printf("wrote %s: %s\n", Printable(options.output).c_str(), shown.c_str());
}

}  // namespace duskara::cli
