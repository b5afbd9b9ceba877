// The Python module `duskara`: numpy arrays rendered through the effect's
// kernels, and the presets. Arguments are checked and the look resolved
// with the GIL held; the pixels are rendered without it, on the part pool.
// Failures raise ValueError or TypeError with the tool's own line; nothing
// is written to `out` then.
#include <dlfcn.h>
#include <pthread.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/base/Numbers.h"
#include "cli/files/ImageLibrary.h"
#include "cli/looks/ControlOptions.h"
#include "cli/looks/PresetControls.h"
#include "cli/render/Lut.h"
#include "core/ColorChannels.h"
#include "core/ControlTable.h"
#include "core/Identity.h"
#include "core/TypedValues.h"
#include "parts/PartPool.h"
#include "presets/Presets.h"
#include "python/ArrayRender.h"
#include "python/Look.h"

namespace py = pybind11;

namespace duskara::python {
namespace {

// The colour controls, in the order of the keyword arguments.
constexpr ControlIndex kColorControls[] = {ControlIndex::Highlights, ControlIndex::Brights,
                                           ControlIndex::Midtones, ControlIndex::Darktones,
                                           ControlIndex::Shadows};

// Neither of these two returns, and callers lean on that: ParseTones goes on with `text` unset in
// no case, and TypeOf and ParseColor end in a call to TypeError instead of a return.
[[noreturn]] void ValueError(const std::string& text) { throw py::value_error(text); }
[[noreturn]] void TypeError(const std::string& text) { throw py::type_error(text); }

std::string TypeName(const py::handle& value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

// One pool for the process: its threads start with the first render. A
// child forked from a process that rendered (multiprocessing's default)
// begins with the parent's pool but none of its threads, and perhaps with
// its lock held by a thread that was rendering: it makes a pool of its own
// and never touches the parent's. Pools are never destroyed, so that no
// exit waits for threads. Called with the GIL held, which keeps two
// threads from making one at once.
parts::PartPool* processPool = nullptr;

// Runs in the child right after a fork, as the handler the module registers when it is imported.
// It takes no lock and frees nothing, because a lock held by another thread at the fork stays held
// in the child.
void ForgetParentsPool() { processPool = nullptr; }

parts::PartPool& Pool() {
  if (processPool == nullptr) processPool = new parts::PartPool(0);
  return *processPool;
}

void Warn(const std::string& text) {
  // A warning filter set to "error" makes PyErr_WarnEx return nonzero with the Python error
  // already set; error_already_set carries that error up to the caller.
  if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) throw py::error_already_set();
}

// The built-in presets, then the user's file, read again on every call so
// that a change to the file is seen, its faults as warnings; but for the
// refusal of `quietFor`, which the caller raises.
presets::Library LoadPresets(const std::string& quietFor = "") {
  // Warn calls into Python, so the GIL must be held during the loading.
  return cli::LoadPresets({}, quietFor, Warn);
}

std::vector<std::string_view> ToneChoices() {
  return ChoiceEntries(SettingsOf(ControlIndex::Tones).popup.choices);
}

// An int or what stands for one (numpy's integers), but not a bool.
bool Whole(const py::handle& value) {
  // Python's bool is a kind of int and would pass the index check: True would be taken for tone
  // mode 1.
  return !py::isinstance<py::bool_>(value) && PyIndex_Check(value.ptr()) != 0;
}

// A number is turned into its decimal text, so that names and numbers go through one parser.
// `__index__` first makes a plain int of a numpy integer: numpy's int64 2 becomes "2".
std::int32_t ParseTones(const py::handle& value) {
  std::string text;
  if (py::isinstance<py::str>(value))
    text = py::cast<std::string>(value);
  else if (Whole(value))
    text = py::str(py::reinterpret_borrow<py::object>(value).attr("__index__")());
  else
    TypeError("tones: a tone mode's name or number, not " + TypeName(value));
  return cli::ParseChoice("tones", ToneChoices(), text);
}

// Takes text, which the tool's own parser reads, or three numbers. Anything else, a sequence of
// another length included, falls through to the TypeError at the end.
PixelF32 ParseColor(const std::string& name, const py::handle& value) {
  if (py::isinstance<py::str>(value))
    return cli::ParseColour(name, py::cast<std::string>(value)).color;
  // A bytes object is a sequence of ints, and b"abc" would otherwise be read as the colour 97, 98,
  // 99.
  if (py::isinstance<py::sequence>(value) && !py::isinstance<py::bytes>(value)) {
    const auto channels = py::reinterpret_borrow<py::sequence>(value);
    if (channels.size() == 3) {
      float rgb[3];
      for (std::size_t c = 0; c < 3; ++c) {
        const py::handle channel = channels[c];
        // Python's own numbers pass by type. The test for `__float__` lets in others, such as
        // numpy's float32, which is not a subclass of Python's float.
        if (!py::isinstance<py::float_>(channel) && !py::isinstance<py::int_>(channel) &&
            !py::hasattr(channel, "__float__"))
          TypeError(name + ": a colour's channels are numbers, not " + TypeName(channel));
        rgb[c] = static_cast<float>(py::cast<double>(channel));
        // Tested after the narrowing to float, so that a finite double too large for one, such as
        // 1e39, is refused along with infinities and NaN.
        if (!std::isfinite(rgb[c]))
          ValueError("--" + name + ": malformed colour \"" + std::string(py::str(value)) +
                     "\": expected #RRGGBB or r,g,b");
      }
      // Alpha comes first in the pixel and is full. The channels are not held to 0..1 here: a
      // float render uses them as they are, and the 8-bit and 16-bit jobs limit their own stops.
      return PixelF32{1.0f, rgb[0], rgb[1], rgb[2]};
    }
  }
  // The message shows the value and not just its type, since a tuple of two numbers is of a
  // fitting type and wrong only in its length.
  TypeError(name + ": a colour is \"#RRGGBB\", \"r,g,b\" or three floats (1.0 full), not " +
            std::string(py::repr(value)));
}

// Turns a percentage into the 16.16 value the look holds. The wrong type raises TypeError; a
// number that is not finite or is out of range raises ValueError, each with a message of its own.
std::int32_t ParseBlend(const py::handle& value) {
  if (py::isinstance<py::bool_>(value) ||
      (!py::isinstance<py::float_>(value) && !py::isinstance<py::int_>(value) &&
       !py::hasattr(value, "__float__")))
    TypeError("blend: a percentage 0 to 100, not " + TypeName(value));
  const double percent = py::cast<double>(value);
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", percent);
  // NaN and the infinities are refused as malformed before the conversion, so BlendFixed is only
  // asked about finite numbers.
  if (!std::isfinite(percent))
    ValueError(std::string("--blend: malformed value \"") + text + "\": expected a percentage");
  const auto fixed = presets::BlendFixed(percent);
  if (!fixed) {
    const SliderSettings& slider = SettingsOf(ControlIndex::Blend).slider;
    char range[64];
    // The slider's limits are 16.16 values like the blend itself, so a limit of 65536 is shown as
    // 65536 * 100 / 65536 = 100.
    std::snprintf(range, sizeof range, "%g to %g", slider.validMin * 100.0 / kFixedOne,
                  slider.validMax * 100.0 / kFixedOne);
    // The text is written again in the short form for this message: %g gives 100.1 where %.17g
    // would spell out the double's digits.
    std::snprintf(text, sizeof text, "%g", percent);
    ValueError(std::string("--blend: ") + text + " is out of range " + range);
  }
  return *fixed;
}

// In the same order as kColorControls and as each `colors` array of five that the entry points
// build. Index i must mean one colour in all of them, or a colour would land on another control
// without an error.
const char* kColorNames[] = {"highlights", "brights", "midtones", "darktones", "shadows"};

// The look of the arguments: the preset's (or the effect's defaults),
// with each argument given in its place.
Look ResolveLook(const py::object& tones, const py::object (&colors)[5], const py::object& blend,
                 const py::object& preset, std::optional<std::string>* presetName = nullptr) {
  // Three layers, the later over the earlier: defaults, preset, arguments. None marks an argument
  // as left out, so a given 0 still counts.
  Look look = DefaultLook();
  if (!preset.is_none()) {
    if (!py::isinstance<py::str>(preset))
      TypeError("preset: a preset's name, not " + TypeName(preset));
    const std::string name = py::cast<std::string>(preset);
    // The name goes along as `quietFor`, so that a fault in the very preset asked for is not given
    // as a warning as well as raised.
    const presets::Preset found = cli::FindPreset(LoadPresets(name), name);
    // This replaces the whole look, so the arguments have to be applied after it.
    look = LookOf(found);
    // The name as the preset itself holds it, which WriteLutFile passes on for the LUT's title.
    if (presetName != nullptr) *presetName = found.name;
  }
  if (!tones.is_none()) look.tones = ParseTones(tones);
  for (std::size_t i = 0; i < 5; ++i)
    if (!colors[i].is_none()) look.Color(kColorControls[i]) = ParseColor(kColorNames[i], colors[i]);
  if (!blend.is_none()) look.blend = ParseBlend(blend);
  return look;
}

// Colours given as floats with channels above 1, rendered at 8 or 16 bits,
// where they are held at 1: most likely 8-bit values meant as "#RRGGBB".
void WarnOfChannelsAbove1(const py::object (&colors)[5], const Look& look, ValueType type) {
  if (type == ValueType::kFloat32) return;
  for (std::size_t i = 0; i < 5; ++i) {
    // The "#" form is passed over because two hex digits reach at most 255 / 255 = 1. The "r,g,b"
    // form can go above 1 and is looked at like a tuple.
    if (colors[i].is_none() ||
        (py::isinstance<py::str>(colors[i]) && py::cast<std::string>(colors[i]).starts_with('#')))
      continue;
    // The colour is read from the look, where ResolveLook has already put the argument, so this
    // must run after it.
    if (auto warning = cli::ChannelsAboveOneWarning(kColorNames[i], look.Color(kColorControls[i])))
      Warn(*warning);
  }
}

template <typename T>
bool HoldsType(const py::array& array) {
  // Only the dtype is compared and nothing is converted. An array of the other byte order does not
  // match, so the kernels get values in the machine's own order.
  return py::isinstance<py::array_t<T>>(array);
}

// The shape as Python writes a tuple: (4, 6, 3) for three dimensions, and (5,) with its comma for
// one. Render also compares two shapes by this text.
std::string ShapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < array.ndim(); ++i)
    text += (i ? ", " : "") + std::to_string(array.shape(i));
  return text + (array.ndim() == 1 ? ",)" : ")");
}

ValueType TypeOf(const py::array& image) {
  if (HoldsType<std::uint8_t>(image)) return ValueType::kUint8;
  if (HoldsType<std::uint16_t>(image)) return ValueType::kUint16;
  if (HoldsType<float>(image)) return ValueType::kFloat32;
  TypeError("image: dtype " + std::string(py::str(image.dtype())) +
            " cannot be rendered: expected uint8, uint16 or float32");
}

Strides StridesOf(const py::array& array) {
  // Needs an array of three dimensions; Render checks the image's shape, and that of `out` against
  // it, before calling this.
  return {array.strides(0), array.strides(1), array.strides(2)};
}

// The first and one past the last byte an array's elements occupy.
std::pair<const std::byte*, const std::byte*> Span(const py::array& array) {
  // data() is the address of element 0, which is not the lowest one when a stride is negative. For
  // uint8 pixels of shape (4, 6, 3) and strides (-18, 3, 1), `low` moves by 3 * -18 = -54 and
  // `high` goes from 1 to 1 + 15 + 2 = 18, which spans the 72 bytes of the array.
  auto* low = static_cast<const std::byte*>(array.data());
  auto* high = low + array.itemsize();
  for (py::ssize_t i = 0; i < array.ndim(); ++i) {
    const py::ssize_t reach = (array.shape(i) - 1) * array.strides(i);
    (reach < 0 ? low : high) += reach;
  }
  return {low, high};
}

py::object Render(const py::object& imageObject, const py::object& tones,
                  const py::object& highlights, const py::object& brights,
                  const py::object& midtones, const py::object& darktones,
                  const py::object& shadows, const py::object& blend, const py::object& preset,
                  const std::string& channels, const py::object& outObject) {
  // A list or another array-like is refused here, not converted.
  if (!py::isinstance<py::array>(imageObject))
    TypeError("image: a numpy array, not " + TypeName(imageObject));
  const auto image = py::reinterpret_borrow<py::array>(imageObject);
  const ValueType type = TypeOf(image);
  if (image.ndim() != 3 || (image.shape(2) != 3 && image.shape(2) != 4))
    ValueError("image: shape " + ShapeText(image) +
               ": expected (height, width, 3) or (height, width, 4), the channels last");
  // The text settles only whether blue comes first. Whether there is alpha follows from the shape,
  // so "bgr" and "bgra" mean the same for a given array.
  bool blueFirst = false;
  if (channels == "bgr" || channels == "bgra")
    blueFirst = true;
  else if (channels != "rgb" && channels != "rgba")
    ValueError("channels: unknown order \"" + channels + "\": expected rgba, rgb, bgra or bgr");

  const py::object colors[5] = {highlights, brights, midtones, darktones, shadows};
  const Look look = ResolveLook(tones, colors, blend, preset);

  py::array out;
  if (outObject.is_none()) {
    // A new array has its rows packed one after the other, whatever the strides of the image, and
    // its values are unset until the render fills them.
    out = py::array(image.dtype(), {image.shape(0), image.shape(1), image.shape(2)});
  } else {
    if (!py::isinstance<py::array>(outObject))
      TypeError("out: a numpy array, not " + TypeName(outObject));
    out = py::reinterpret_borrow<py::array>(outObject);
    // Being the same object is the quick test. Two dtypes can be equal without it, so numpy's own
    // comparison decides the rest.
    if (!out.dtype().is(image.dtype()) && !py::bool_(out.dtype().attr("__eq__")(image.dtype())))
      TypeError("out: dtype " + std::string(py::str(out.dtype())) + " is not the image's " +
                std::string(py::str(image.dtype())));
    // Equal texts mean equal lengths in an equal number of dimensions, which also assures the
    // three dimensions StridesOf reads.
    if (ShapeText(out) != ShapeText(image))
      ValueError("out: shape " + ShapeText(out) + " is not the image's " + ShapeText(image));
    // Comes before mutable_data, which has a check of its own, so that the message names the
    // argument.
    if (!out.writeable()) ValueError("out: the array is read-only");
    // The same memory as the image, element for element, renders in
    // place; any other overlap would read pixels already written.
    const auto [inLow, inHigh] = Span(image);
    const auto [outLow, outHigh] = Span(out);
    // The shapes are known to be equal here, so the same start and the same strides put each
    // element of `out` on that of the image. A flipped view of the image starts elsewhere or steps
    // the other way, and does not count as the same.
    const bool same = image.data() == out.data() && StridesOf(image).row == StridesOf(out).row &&
                      StridesOf(image).pixel == StridesOf(out).pixel &&
                      StridesOf(image).channel == StridesOf(out).channel;
    // Ranges that merely touch do not overlap, as each ends one past its last byte. The test looks
    // at ranges, not elements: a[:, ::2] and a[:, 1::2] share no pixel but interleave, and are
    // refused.
    if (!same && inLow < outHigh && outLow < inHigh)
      ValueError("out: the array overlaps the image without being it");
  }

  // ImageArrays holds bare pointers. `image` and `out` keep references to the arrays in this
  // function, so the memory stays alive while the threads work without the GIL.
  ImageArrays arrays;
  arrays.height = static_cast<std::size_t>(image.shape(0));
  arrays.width = static_cast<std::size_t>(image.shape(1));
  arrays.channels = static_cast<int>(image.shape(2));
  arrays.blueFirst = blueFirst;
  arrays.in = static_cast<const std::byte*>(image.data());
  arrays.inStrides = StridesOf(image);
  arrays.out = static_cast<std::byte*>(out.mutable_data());
  arrays.outStrides = StridesOf(out);
  // Has to come before the render: warning needs the GIL, and a filter can turn the warning into
  // an exception, which must leave `out` untouched.
  WarnOfChannelsAbove1(colors, look, type);
  // Fetched while the GIL is still held, since that is what guards the pointer to the pool.
  parts::PartPool& pool = Pool();
  {
    // The inner block ends the release before `out` is returned, because handing a Python object
    // over needs the GIL.
    py::gil_scoped_release released;
    RenderArrays(arrays, type, look, pool);
  }
  return out;
}

// A whole number argument within the tool's range for its option.
int WholeArgument(const char* option, const py::handle& value, int low, int high) {
  // `option` must begin with two dashes: "--size" + 2 is "size", the name the Python caller knows.
  if (!Whole(value))
    TypeError(std::string(option + 2) + ": a whole number, not " + TypeName(value));
  // The number goes to the tool's option reader as text, so that a value out of range is refused
  // in the same words as on the command line.
  return static_cast<int>(cli::WholeOption(
      option, std::string(py::str(py::reinterpret_borrow<py::object>(value).attr("__index__")())),
      low, high));
}

// Both forms end in the tool's parser, the pair by way of text. A string is tried first, since a
// string of two characters is a sequence of length two as well.
cli::LutDomain DomainArgument(const py::handle& value) {
  if (py::isinstance<py::str>(value)) return cli::ParseDomain(py::cast<std::string>(value));
  if (py::isinstance<py::sequence>(value) && py::len(value) == 2) {
    // The ends as the floats they become, in text that reads back to them.
    const auto ends = py::reinterpret_borrow<py::sequence>(value);
    char text[64];
    // Nine significant digits tell any two floats apart: 0.1 is written as 0.100000001 and reads
    // back to the same float. Two such numbers and the comma fit well within the 64 characters.
    std::snprintf(text, sizeof text, "%.9g,%.9g",
                  static_cast<double>(static_cast<float>(py::cast<double>(ends[0]))),
                  static_cast<double>(static_cast<float>(py::cast<double>(ends[1]))));
    return cli::ParseDomain(text);
  }
  TypeError("domain: (min, max) or \"MIN,MAX\", not " + std::string(py::repr(value)));
}

std::vector<float> Coordinates(int size, cli::LutDomain domain) {
  // One list serves red, green and blue alike, as RenderLattice looks up all three in it.
  std::vector<float> coordinates(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i)
    coordinates[static_cast<std::size_t>(i)] = cli::LatticeCoordinate(i, size, domain);
  return coordinates;
}

// The lattice of the look, the GIL released; throws Failure when it holds
// a value no LUT can.
std::vector<float> Lattice(const Look& look, int size, cli::LutDomain domain) {
  // The pool is fetched before the next line gives up the GIL.
  parts::PartPool& pool = Pool();
  // Lasts to the end of the function. If the check below throws, unwinding takes the GIL back
  // before the exception is turned into a Python error.
  py::gil_scoped_release released;
  std::vector<float> lattice = RenderLattice(look, Coordinates(size, domain), pool);
  cli::CheckLatticeFinite(lattice, false);
  return lattice;
}

py::array Lut(const py::object& size, const py::object& domain, const py::object& tones,
              const py::object& highlights, const py::object& brights, const py::object& midtones,
              const py::object& darktones, const py::object& shadows, const py::object& blend,
              const py::object& preset) {
  // The arguments are checked in turn, size, domain, then look, and nothing is rendered until all
  // have passed.
  const int points =
      WholeArgument("--size", size, cli::LutOptions::kMinSize, cli::LutOptions::kMaxSize);
  const cli::LutDomain span = domain.is_none() ? cli::LutDomain{} : DomainArgument(domain);
  const py::object colors[5] = {highlights, brights, midtones, darktones, shadows};
  const Look look = ResolveLook(tones, colors, blend, preset);
  std::vector<float> lattice = Lattice(look, points, span);
  const auto n = static_cast<py::ssize_t>(points);
  py::array_t<float> result({n, n, n, py::ssize_t{3}});
  // A straight copy is enough: the new array is packed with its last index fastest, and
  // RenderLattice writes red fastest, then green, then blue. With n = 3, entry [2, 1, 0] starts at
  // float (2 * 9 + 1 * 3 + 0) * 3 = 63 in both.
  std::copy(lattice.begin(), lattice.end(), result.mutable_data());
  return result;
}

void WriteLutFile(const std::string& path, const py::object& size, const py::object& level,
                  const py::object& domain, const py::object& tones, const py::object& highlights,
                  const py::object& brights, const py::object& midtones,
                  const py::object& darktones, const py::object& shadows, const py::object& blend,
                  const py::object& preset) {
  const cli::LutFormat format = cli::LutFormatOf(path);
  // Passes on which options were given, not their values, so it works from the arguments before
  // defaults take the place of None.
  cli::CheckLutOptions(format, !size.is_none(), !level.is_none(), !domain.is_none());
  int points = cli::LutOptions::kDefaultSize;
  int levels = cli::LutOptions::kDefaultLevel;
  if (!size.is_none())
    points = WholeArgument("--size", size, cli::LutOptions::kMinSize, cli::LutOptions::kMaxSize);
  if (!level.is_none())
    levels =
        WholeArgument("--level", level, cli::LutOptions::kMinLevel, cli::LutOptions::kMaxLevel);
  // A Hald image is measured by its level: level 8 has 64 points a side, and its 64 * 64 * 64
  // colours fill a square of 512 x 512 pixels.
  if (format == cli::LutFormat::kHald) points = levels * levels;
  const cli::LutDomain span = domain.is_none() ? cli::LutDomain{} : DomainArgument(domain);
  const py::object colors[5] = {highlights, brights, midtones, darktones, shadows};
  // Stays empty when no preset is named, and LutTitle is given it that way.
  std::optional<std::string> presetName;
  const Look look = ResolveLook(tones, colors, blend, preset, &presetName);

  cli::LookValues values;
  values.tones = look.tones;
  for (std::size_t i = 0; i < 5; ++i) {
    const PixelF32& color = look.Color(kColorControls[i]);
    values.colors[i] = color;
    // Rounded by the same function and with the same full alpha as the stops of Job8, while
    // `colors` beside it keeps the exact floats.
    values.stops[i] = Pixel8{255, NearestChannel8(color.red), NearestChannel8(color.green),
                             NearestChannel8(color.blue)};
  }
  values.blend = look.blend;
  const cli::LutText text{cli::LutTitle(presetName, look.tones), cli::DescribeLook(values), ""};
  // Lattice takes the GIL back as it returns, which is why the next line releases it a second
  // time.
  const std::vector<float> lattice = Lattice(look, points, span);
  // From here on only C++ values are used; no Python object may be touched. A failed write throws
  // through this line, and the GIL is held again by the time the error is translated.
  py::gil_scoped_release released;
  cli::WriteLut(path, format, lattice, points, levels, span, text);
}

py::dict Presets() {
  // No name is held quiet here, as no single preset is asked for.
  const presets::Library library = LoadPresets();
  py::dict all;
  for (const presets::Library::Entry& entry : library.entries()) {
    const presets::Preset& preset = entry.preset;
    py::dict values;
    values["tones"] = presets::TonesText(preset.tones);
    // The colours are given as text that render() accepts, so a caller can change one and pass the
    // values back.
    for (std::size_t i = 0; i < 5; ++i)
      values[kColorNames[i]] = presets::HexText(preset.Color(kColorControls[i]));
    values["blend"] = presets::BlendPercent(preset.blend);
    values["origin"] = preset.origin;
    values["replaced"] = entry.replaced;
    // A Python dict keeps the order of insertion, so the caller sees the presets in the library's
    // order.
    all[py::str(preset.name)] = values;
  }
  return all;
}

// The first line of each of these texts is the signature that help() shows. It is plain text, so
// it must be changed together with the py::arg list of the matching def call.
constexpr const char* kRenderDoc =
    R"(render(image, *, tones=None, highlights=None, brights=None, midtones=None, darktones=None, shadows=None, blend=None, preset=None, channels="rgba", out=None)

Recolours an image by its luminance along a ramp of colours, as
`duskara render` does a file holding the same pixels, bit for bit.

image       numpy array of shape (height, width, 3) or (height, width, 4),
            the channels last, alpha last; dtype uint8, uint16 (0..65535)
            or float32 (1.0 full). Any strides: slices, flipped and
            transposed views render without a copy.
tones       tone mode: "duotone", "tritone", "pentone", "solid" (any case)
            or the choice number 1 to 5 (4 renders as tritone).
highlights, brights, midtones, darktones, shadows
            the ramp's colours: "#RRGGBB", "r,g,b" or a tuple of three
            floats, 1.0 full; float renders use values outside 0..1 as
            they are.
blend       share of the original mixed back, a percentage 0 to 100.
preset      a preset's name (see presets()): its tone mode, colours and
            blend; the other arguments override its parts.
channels    the order of the channels: "rgba" or "rgb" (red first), "bgra"
            or "bgr" (blue first, OpenCV's order).
out         an array of the image's shape and dtype to fill instead of a
            new one; the image itself renders in place.

Arguments left out take the preset's values, or the effect's defaults.
Returns the rendered array (`out` when given). Raises TypeError or
ValueError with the tool's message for bad arguments, before anything is
written. Releases the GIL and renders on all processors.)";

constexpr const char* kPresetsDoc = R"(presets()

The presets, built-in first, then those of the user's presets file
($XDG_CONFIG_HOME/duskara/presets.json or ~/.config/duskara/presets.json),
a later one taking the place of an earlier one of its name: a dict by
name of dicts of their values: "tones", the five colours as "#RRGGBB",
"blend" as a percentage, "origin" (where it comes from) and "replaced" (the
origins of the presets of its name it took the place of). What is wrong with the user's file
comes as a warning.)";

// The limits and defaults here are typed out, while the code takes the limits from
// cli::LutOptions; a change there has to be repeated in this text and the next.
constexpr const char* kLutDoc =
    R"(lut(size=65, *, domain=None, tones=None, highlights=None, brights=None, midtones=None, darktones=None, shadows=None, blend=None, preset=None)

The look as a 3D LUT: its float values at the points of a lattice of
`size` points a side (2 to 129), the entries `duskara lut` writes.

size        points a side.
domain      the input values each side spans, (min, max) or "MIN,MAX"
            (default 0 to 1); point i of a side lies i / (size - 1) of the
            way from min to max, both ends exact.
tones, highlights, brights, midtones, darktones, shadows, blend, preset
            the look, as render() takes them.

Returns a float32 array of shape (size, size, size, 3) indexed [blue,
green, red]: entry [b, g, r] is the red, green and blue the look gives the
point (red r, green g, blue b). Raises ValueError or TypeError with the
tool's message for bad arguments.)";

constexpr const char* kWriteLutDoc =
    R"(write_lut(path, *, size=None, level=None, domain=None, tones=None, highlights=None, brights=None, midtones=None, darktones=None, shadows=None, blend=None, preset=None)

Writes the look as the file `duskara lut` writes for the same values, byte
for byte: a .cube for a path ending in .cube, a 16-bit Hald CLUT image for
.png, .tif or .tiff.

path        the file to write; nothing is left there on a failure.
size        a .cube's points a side, 2 to 129 (default 65).
level       a Hald image's level L, 2 to 16: L*L points a side (default 8).
domain      a .cube's input values on each side, (min, max) or "MIN,MAX"
            (default 0 to 1).
tones, highlights, brights, midtones, darktones, shadows, blend, preset
            the look, as render() takes them.

Raises ValueError or TypeError with the tool's message for bad arguments
or a file that cannot be written.)";

}  // namespace
}  // namespace duskara::python

PYBIND11_MODULE(duskara, module) {
  using namespace duskara::python;
  // The third place is the handler for the child; the parent needs none. Registering at import
  // puts it in place before any render can make the pool.
  pthread_atfork(nullptr, nullptr, ForgetParentsPool);
  // The bridge to OpenImageIO, through which a LUT's image is written: in
  // the build's folder of programs, or in the effect's folder of the prefix
  // the module is installed under.
  if (Dl_info self{};
      dladdr(reinterpret_cast<void*>(&ForgetParentsPool), &self) && self.dli_fname) {
    // dladdr names the file an address was loaded from, so a function of this module leads to the
    // module's own path. When it finds none, no folder is added.
    const std::string folder = std::filesystem::path(self.dli_fname).parent_path().string();
    // The two macros are string literals set by the build, which the compiler joins to the "/"
    // before them.
    duskara::cli::LookForImagesIn(
        {folder + "/" DUSKARA_BRIDGE_FROM_BUILD, folder + "/" DUSKARA_BRIDGE_FROM_SITE});
  }
  // The tool's refusals, with its own line.
  py::register_exception_translator([](std::exception_ptr raised) {
    try {
      // An exception of another type leaves this function and goes on to the translators
      // registered earlier, among them pybind11's own, which handle the value_error and type_error
      // thrown above.
      if (raised) std::rethrow_exception(raised);
    } catch (const duskara::cli::UsageError& error) {
      PyErr_SetString(PyExc_ValueError, error.what());
    } catch (const duskara::cli::Failure& error) {
      PyErr_SetString(PyExc_ValueError, error.what());
    }
  });
  // The docstrings begin with signatures of their own, with the defaults
  // as a caller writes them.
  py::options options;
  // The setting holds while `options` lives, so the object has to be made before the def calls and
  // outlast them.
  options.disable_function_signatures();
  module.doc() =
      "Duskara: images in numpy arrays recoloured by their luminance along a ramp of colours, "
      "the same pixels as the duskara tool renders.";
  module.attr("__version__") = std::to_string(duskara::info::kVersionMajor) + "." +
                               std::to_string(duskara::info::kVersionMinor) + "." +
                               std::to_string(duskara::info::kVersionRevision);
  // pybind11 ties these names to Render's parameters by position. Two names swapped here would
  // swap two colours without any error, since the parameters are all py::object. What follows
  // kw_only can be given by name alone.
  module.def("render", &Render, kRenderDoc, py::arg("image"), py::kw_only(),
             py::arg("tones") = py::none(), py::arg("highlights") = py::none(),
             py::arg("brights") = py::none(), py::arg("midtones") = py::none(),
             py::arg("darktones") = py::none(), py::arg("shadows") = py::none(),
             py::arg("blend") = py::none(), py::arg("preset") = py::none(),
             py::arg("channels") = "rgba", py::arg("out") = py::none());
  module.def("presets", &Presets, kPresetsDoc);
  // `size` comes before kw_only, so lut(33) works as well as lut(size=33).
  module.def("lut", &Lut, kLutDoc, py::arg("size") = 65, py::kw_only(),
             py::arg("domain") = py::none(), py::arg("tones") = py::none(),
             py::arg("highlights") = py::none(), py::arg("brights") = py::none(),
             py::arg("midtones") = py::none(), py::arg("darktones") = py::none(),
             py::arg("shadows") = py::none(), py::arg("blend") = py::none(),
             py::arg("preset") = py::none());
  // `size` and `level` default to None, not to numbers, so that WriteLutFile can tell an option
  // left out from one given with the default value.
  module.def("write_lut", &WriteLutFile, kWriteLutDoc, py::arg("path"), py::kw_only(),
             py::arg("size") = py::none(), py::arg("level") = py::none(),
             py::arg("domain") = py::none(), py::arg("tones") = py::none(),
             py::arg("highlights") = py::none(), py::arg("brights") = py::none(),
             py::arg("midtones") = py::none(), py::arg("darktones") = py::none(),
             py::arg("shadows") = py::none(), py::arg("blend") = py::none(),
             py::arg("preset") = py::none());
}
