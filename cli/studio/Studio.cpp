/*
 * Does the studio's work on a fixed list of images: previews, thumbnails, the tone ramp, presets,
 * LUT files, renders and command lines. Each look arrives as option texts, which Complete() fills
 * up with the starting values and Resolve() turns into settings for a host. A preview takes a
 * scaled copy from a small cache, cut into bands that several threads render with a host each and
 * write into one RGBA buffer. Requests come from several threads, so each group of state has its
 * own mutex: renderMutex_ for the cache and the band hosts, controlsMutex_ for the host that
 * answers questions about controls, lutMutex_ for the commands that write files, and
 * progressMutex_ for the background render.
 */
#include "cli/studio/Studio.h"

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "cli/base/Errors.h"
#include "cli/files/Formats.h"
#include "cli/files/ImageLibrary.h"
#include "cli/files/PixelMaps.h"
#include "cli/looks/PresetControls.h"
#include "cli/render/Frames.h"
#include "cli/render/JobRenderer.h"
#include "cli/render/Lut.h"
#include "cli/render/Presets.h"
#include "cli/render/Render.h"
#include "core/ToneRamp.h"
#include "presets/Presets.h"

namespace duskara::cli {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Scaled images kept for previews: the current one at a size or two.
constexpr std::size_t kScaledKept = 3;
// Thumbnails: up to this size a side, of every image.
constexpr std::int32_t kThumbnailSide = 256;
constexpr std::size_t kThumbnailsKept = 512;
// A preview renders on at most this many threads with a host each, in
// bands of at least this many rows, a few bands a thread: a replaced
// preview stops at the end of its bands, and a thread slowed by a busy
// machine leaves its bands to the others.
constexpr unsigned kMostBandThreads = 8;
constexpr std::int32_t kBandRows = 32;
constexpr std::int32_t kBandsPerThread = 4;

// The still's time, as render gives a file of no sequence.
std::int32_t StillTime() { return TimeOfFrame(FrameRange{}.first); }

std::string ShortestNumber(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// A private folder for the files the studio makes for itself; removed at
// the end.
std::string MakeScratch() {
  // An empty TMPDIR counts as unset.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/duskara-studio-XXXXXX";
  // mkdtemp writes the name it chose over the X's in place, so afterwards `pattern` is the real
  // path. The folder is made for its owner alone.
  if (mkdtemp(pattern.data()) == nullptr)
    throw Failure("cannot make a folder for the studio's own files in " +
                  std::string(base && *base ? base : "/tmp"));
  return pattern;
}

// The whole file, byte for byte; throws Failure when it cannot be opened.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read back " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `work`, giving what it printed on stdout as lines, so that a
// command's summary reaches the page and not the server's terminal.
template <typename Work>
std::vector<std::string> Quietly(Work&& work) {
  // Standard output is the process's own: one capture at a time.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // What is still in the buffer was printed before the capture and belongs to the terminal.
  // Without this flush it would land in the capture file.
  std::fflush(stdout);
  // The commands print one summary line: a pipe would do, but a file
  // cannot fill up and stall the writer.
  std::FILE* capture = std::tmpfile();
  // Keeps the real stdout so that it can be put back. If this or tmpfile() fails, nothing is
  // redirected: `work` still runs, prints where it always would, and no lines come back.
  const int saved = dup(STDOUT_FILENO);
  if (capture != nullptr && saved >= 0) dup2(fileno(capture), STDOUT_FILENO);
  // Flushes first, while stdout is still the capture file, so the last of what `work` printed is
  // caught, and only then puts the real stdout back.
  const auto restore = [&] {
    std::fflush(stdout);
    if (capture != nullptr && saved >= 0) dup2(saved, STDOUT_FILENO);
    if (saved >= 0) close(saved);
  };
  std::vector<std::string> lines;
  try {
    work();
  } catch (...) {
    // Stdout must come back on this path too, or all later output of the program would go into a
    // file that is being closed.
    restore();
    if (capture != nullptr) std::fclose(capture);
    throw;
  }
  restore();
  if (capture != nullptr) {
    // Writing left the file position at the end.
    std::rewind(capture);
    char line[4096];
    // A line longer than the buffer comes back in pieces, as several entries.
    while (std::fgets(line, sizeof line, capture) != nullptr) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      lines.push_back(text);
    }
    std::fclose(capture);
  }
  return lines;
}

// The bytes of a row of a picture of `image`.
std::size_t PictureRowBytes(const hostsim::Image& image) {
  return static_cast<std::size_t>(image.width()) * 4;
}

}  // namespace

void FloatsTo8Bit(const float* values, std::uint8_t* out, std::size_t count) {
  // OpenImageIO rounds four values at a time with a call of roundf each;
  // here a value is clamped and rounded by its whole part and the rest,
  // which subtracts exactly. NaN, whose clamping is OpenImageIO's own, goes
  // through its conversion, four values at a time as it takes a whole row.
  bool nan = false;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Four values a turn, with the same arithmetic as the plain loop below, which takes what is left
  // over or, without SSE2, everything.
  const __m128 most = _mm_set1_ps(255.0f);
  const __m128 half = _mm_set1_ps(0.5f);
  for (; i + 4 <= count; i += 4) {
    const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(values + i), most);
    // The order of operands matters: for a NaN, _mm_max_ps returns its second operand, here 0, so
    // the conversion to int below gets a number in range. The byte it yields is replaced at the
    // end.
    const __m128 clamped = _mm_min_ps(_mm_max_ps(scaled, _mm_setzero_ps()), most);
    __m128i whole = _mm_cvttps_epi32(clamped);
    const __m128 rest = _mm_sub_ps(clamped, _mm_cvtepi32_ps(whole));
    // The comparison gives all ones, which is -1 as an integer, where the rest is at least one
    // half, so subtracting it adds 1. 0.5 scales to 127.5: whole 127, rest 0.5, result 128.
    whole = _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(rest, half)));
    // Narrowed from 32 to 16 to 8 bits. The values are already within 0 to 255, so the saturation
    // in these steps changes nothing.
    const __m128i words = _mm_packs_epi32(whole, whole);
    const auto bytes =
        static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
    std::memcpy(out + i, &bytes, sizeof bytes);
    // NaN is the one value that compares unordered with itself. It is only noted here, so the
    // usual row pays no more than this test.
    nan = nan || _mm_movemask_ps(_mm_cmpunord_ps(scaled, scaled)) != 0;
  }
#endif
  for (; i < count; ++i) {
    const float scaled = values[i] * 255.0f;
    // Written so that NaN, which fails every comparison, falls to 0 and the cast to int stays
    // defined.
    const float clamped = scaled > 0.0f ? (scaled < 255.0f ? scaled : 255.0f) : 0.0f;
    const auto whole = static_cast<int>(clamped);
    out[i] = static_cast<std::uint8_t>(
        whole + static_cast<int>(clamped - static_cast<float>(whole) >= 0.5f));
    nan = nan || std::isnan(scaled);
  }
  // A second pass, for rows that hold a NaN: each group of four with one in it is converted again
  // from the start. To8Bit() passes whole RGBA rows, so there the count is a multiple of four and
  // each group is one pixel.
  if (!nan) return;
  for (i = 0; i + 4 <= count; i += 4)
    if (std::any_of(values + i, values + i + 4, [](float v) { return std::isnan(v); }))
      Images().ConvertValues(ValueType::FLOAT, values + i, ValueType::UINT8, out + i, 4);
}

namespace {

// Rows [first, end) of `image` as the file type of its depth, brought to 8
// bits by OpenImageIO's conversion, as the writer stores them at
// --data-type uint8, into `rgba` row after row; alpha made opaque.
void To8Bit(const hostsim::Image& image, std::int32_t first, std::int32_t end, std::uint8_t* rgba) {
  const std::size_t rowValues = PictureRowBytes(image);
  const Depth depth = DepthOfFormat(image.format());
  // One row of room for each thread, kept between rows and calls, so the band threads neither
  // share it nor allocate for each row.
  thread_local std::vector<std::byte> values;
  for (std::int32_t y = first; y < end; ++y, rgba += rowValues) {
    if (depth == Depth::k8) {
      // Already 8 bits: packed straight into the output, with no conversion.
      Pack<Map8>(image, 4, y, y + 1, rgba);
    } else if (depth == Depth::k16) {
      auto* data = Room<std::uint16_t>(values, rowValues);
      Pack<Map16>(image, 4, y, y + 1, data);
      Images().ConvertValues(ValueType::UINT16, data, ValueType::UINT8, rgba,
                             static_cast<int>(rowValues));
    } else {
      auto* data = Room<float>(values, rowValues);
      Pack<MapF32>(image, 4, y, y + 1, data);
      FloatsTo8Bit(data, rgba, rowValues);
    }
    // Every fourth byte, starting at the fourth, is alpha. Previews show the colours as stored,
    // without the page blending them with its background.
    for (std::size_t i = 3; i < rowValues; i += 4) rgba[i] = 255;
  }
}

}  // namespace

// Turns each argument into files, in the order given: a folder becomes its readable images sorted
// by path, a sequence its frames sorted by number, and another name stays as it is. Such a plain
// name is not looked for on disk here. The place in the returned list becomes the image's number
// everywhere else.
std::vector<std::string> ExpandImages(const std::vector<std::string>& names) {
  std::vector<std::string> images;
  for (const std::string& name : names) {
    std::error_code error;
    if (fs::is_directory(name, error)) {
      std::vector<std::string> found;
      for (const auto& entry : fs::directory_iterator(name, error)) {
        const std::string path = entry.path().string();
        const std::string format = FormatOfExtension(path);
        // Files of other kinds are passed over in silence; only a folder without a single readable
        // image is an error.
        if (entry.is_regular_file(error) && !format.empty() && IsReadFormat(format))
          found.push_back(path);
      }
      if (error) throw UsageError("cannot list the folder " + name + ": " + error.message());
      if (found.empty()) throw UsageError("the folder " + name + " holds no image files");
      std::sort(found.begin(), found.end());
      images.insert(images.end(), found.begin(), found.end());
      continue;
    }
    const FramePattern pattern("image", name);
    if (!pattern.IsSequence()) {
      images.push_back(name);
      continue;
    }
    // Every file of the pattern's folder whose number gives its own name.
    const fs::path folder = fs::path(pattern.At(0)).parent_path();
    std::vector<std::pair<std::int64_t, std::string>> frames;
    // A folder that cannot be opened gives no entries, and so ends in the "no file matches" error
    // below.
    for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, error)) {
      const std::string file = entry.path().filename().string();
      // Tries each run of digits in the name as the frame number. For a pattern numbered in its
      // last part, shot2_0010.exr first gives 2, whose name from the pattern is another file, and
      // then 10, whose name is this one.
      for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] < '0' || file[i] > '9') continue;
        std::size_t end = i;
        while (end < file.size() && file[end] >= '0' && file[end] <= '9') ++end;
        std::int64_t frame = 0;
        const auto [stop, fault] = std::from_chars(file.data() + i, file.data() + end, frame);
        // A run too long for the integer, or above kMaxFrame, is no frame number; the next run is
        // still tried.
        if (fault == std::errc() && frame <= kMaxFrame) {
          const std::string path = pattern.At(static_cast<std::int32_t>(frame));
          // Asking the pattern for the name, and not just reading the number, also settles the
          // padding: a file whose zeros differ from the pattern's is left out.
          if (fs::path(path).filename() == file) {
            frames.emplace_back(frame, path);
            break;
          }
        }
        i = end;
      }
    }
    if (frames.empty()) throw UsageError("no file matches the sequence " + name);
    // Sorted by number first, so frame 10 comes after frame 9 even where the names are not padded.
    std::sort(frames.begin(), frames.end());
    for (const auto& frame : frames) images.push_back(frame.second);
  }
  return images;
}

// Rows of a scaled image that render on a thread of their own, as a file
// of them would: the colour conversions around the render have steps that
// take a whole frame on one thread, which bands share out.
struct Studio::Band {
  std::int32_t first = 0;  // its first row in the image
  FrameBuffers frame;
  ColorBuffers colorBuffers;
};

// One image fitted into one box, ready to render: a cache entry, found again by index and box. The
// box is kept as asked for and not as the size that came out, so the same request finds it
// whatever the image's shape.
struct Studio::Scaled {
  std::size_t index = 0;
  std::int32_t width = 0;  // the box asked for
  std::int32_t height = 0;
  std::string path;  // the scaled file
  InputHeader header;
  std::vector<Band> bands;
  const ColorConversion* color = nullptr;
};

// Reads all headers at the start, and an exception from that ends the constructor before anything
// is served. The initialisers read options_, so it has to stay declared ahead of the members made
// from it. headers_ and shown_ run parallel to images_, with one index for all three.
Studio::Studio(StudioOptions options)
    : options_(std::move(options)),
      images_(options_.images),
      color_(options_.color),
      session_(options_.session),
      scratch_(MakeScratch()) {
  if (images_.empty()) throw UsageError("studio: give the images to design a look on");
  for (const std::string& image : images_) {
    headers_.push_back(ReadHeader(image));
    color_.For(headers_.back().header, headers_.back().format, image);
  }
  // A host apart from the session's, so that questions about controls and the ramp need not wait
  // for a preview that holds renderMutex_.
  controlsHost_ = session_.MakeHost(1);
  // Null means not decided yet; ShownColor() fills an entry when it is first needed.
  shown_.resize(images_.size(), nullptr);
  // Band threads of a few threads each: the render's and the conversions'
  // own threads share the rest.
  const unsigned bandThreads = std::clamp(session_.threads() / 2, 1u, kMostBandThreads);
  for (unsigned thread = 0; thread < bandThreads; ++thread)
    bandHosts_.push_back(session_.MakeHost(std::max(1u, session_.threads() / bandThreads)));
}

Studio::~Studio() {
  // The render thread uses this object's fields, so it must end before they go, and destroying a
  // thread that was not joined would end the program. This waits for all the images still to be
  // rendered.
  if (renderer_.joinable()) renderer_.join();
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
}

// Also the range check for an index: StartRender() and RenderCommandLine() call it just for the
// refusal it throws.
const InputHeader& Studio::Header(std::size_t index) const {
  if (index >= headers_.size())
    throw StudioRefusal("image " + std::to_string(index) + ": there are " +
                        std::to_string(headers_.size()) + " images, numbered from 0");
  return headers_[index];
}

// Reads the popup's entries from the effect's own control, so the list follows the effect and is
// not repeated here.
std::vector<std::string> Studio::ToneChoices() {
  std::lock_guard lock(controlsMutex_);
  const auto tones = FindControl(*controlsHost_, "tones");
  if (!tones) throw Failure("the effect has no Tones control");
  return PopupChoices(controlsHost_->controls().Record(*tones));
}

std::map<std::string, std::string> Studio::StartingControls() {
  // A fresh host holds the session's values: the preset's, else the
  // defaults.
  const auto host = session_.MakeHost(1);
  std::map<std::string, std::string> texts;
  for (const ControlOption& option : kControlOptions) {
    const auto index = FindControl(*host, option.name);
    // An option the effect has no control for is left out, not treated as an error.
    if (!index) continue;
    const ControlRecord& record = host->controls().Record(*index);
    // Each kind is written in the form its option is read in: the mode's text, a hex colour, or
    // the blend as a percentage.
    if (record.kind == kControlKindPopup)
      texts[option.name] = presets::TonesText(record.value.popup.value);
    else if (record.kind == kControlKindColor)
      texts[option.name] = presets::HexText(record.value.color.value);
    else if (record.kind == kControlKindFixedSlider)
      texts[option.name] = ShortestNumber(presets::BlendPercent(record.value.fixedSlider.value));
  }
  return texts;
}

// Gives a value for every starting control: the caller's where there is one, else the starting
// one. Hosts are used again from look to look, so a control left out would otherwise keep the
// value of the look before. Throws StudioRefusal for an unknown name or for keyframes.
ControlRequests Studio::Complete(const ControlRequests& controls) {
  for (const auto& [option, value] : controls) {
    bool known = false;
    for (const ControlOption& named : kControlOptions) known = known || option == named.name;
    if (!known) throw StudioRefusal("no control is named \"" + option + "\"");
    // One look: keyframes are the command line's.
    if (value.find('@') != std::string::npos)
      throw StudioRefusal(option + ": one value, not keyframes");
  }
  // Kept after the first call, as finding the values means making a host. Once filled the map is
  // not written again, which is why it can be copied below without the lock.
  static std::mutex startingMutex;
  static std::map<std::string, std::string> starting;
  {
    std::lock_guard lock(startingMutex);
    if (starting.empty()) starting = StartingControls();
  }
  ControlRequests all = starting;
  for (const auto& [option, value] : controls) all[option] = value;
  return all;
}

// Complete() and then the command line's own parser, whose UsageError becomes a refusal that the
// page can show. The settings are returned and not applied: Preview() applies them to several
// hosts.
std::vector<ControlSetting> Studio::Resolve(hostsim::Host& host, const ControlRequests& controls) {
  try {
    return ResolveControls(host, Complete(controls));
  } catch (const UsageError& error) {
    throw StudioRefusal(error.what());
  }
}

// The studio's session with this look in place of its preset. The controls are expected to be
// complete, since nothing else supplies a value once the preset is gone.
SessionOptions Studio::SessionFor(const ControlRequests& controls) const {
  SessionOptions session = options_.session;
  session.preset.reset();  // every control is given
  session.controls = controls;
  return session;
}

// Finds or makes the scaled copy of an image for a box. The caller must hold renderMutex_, and the
// reference is good until a later call drops the entry.
Studio::Scaled& Studio::ScaledOf(std::size_t index, std::int32_t width, std::int32_t height) {
  const InputHeader& original = Header(index);
  if (width < kMinPreviewSide || height < kMinPreviewSide || width > kMaxPreviewSide ||
      height > kMaxPreviewSide)
    throw StudioRefusal("a preview is " + std::to_string(kMinPreviewSide) + " to " +
                        std::to_string(kMaxPreviewSide) + " pixels a side");
  // Thumbnails have a list of their own, so that a page full of them does not push out the few
  // large copies that the current preview uses.
  const bool small = width <= kThumbnailSide && height <= kThumbnailSide;
  std::list<Scaled>& kept = small ? thumbnails_ : scaled_;
  for (auto it = kept.begin(); it != kept.end(); ++it)
    if (it->index == index && it->width == width && it->height == height) {
      // Moves the entry to the front without copying it. The front is thus the most recently used,
      // and the back is the one to drop when the list is full.
      kept.splice(kept.begin(), kept, it);
      return kept.front();
    }

  // Fitted into the box, never enlarged; scaled once, at the file's own
  // type, with alpha as stored.
  const int fullWidth = original.header.width;
  const int fullHeight = original.header.height;
  // The smaller ratio keeps the whole image inside the box, and the 1.0 keeps a small one at its
  // size. 6000x4000 in a box of 1200x1200 has the ratios 0.2 and 0.3, so it becomes 1200x800.
  const double scale = std::min(
      {1.0, static_cast<double>(width) / fullWidth, static_cast<double>(height) / fullHeight});
  // A very flat image could round to nothing: 2 rows at a scale of 0.1 give 0.2, which rounds to 0
  // and is raised to 1.
  const int scaledWidth = std::max(1, static_cast<int>(std::lround(fullWidth * scale)));
  const int scaledHeight = std::max(1, static_cast<int>(std::lround(fullHeight * scale)));
  const bool floating = original.depth == Depth::kFloat;
  // Named by index and box, so two cached copies do not share a file. Float images go to EXR and
  // the others to TIFF.
  const std::string path = scratch_ + "/scaled-" + std::to_string(index) + "-" +
                           std::to_string(width) + "x" + std::to_string(height) +
                           (floating ? ".exr" : ".tif");
  std::string error;
  switch (Images().ScaleFile(images_[index], scaledWidth, scaledHeight, path, error)) {
    case ImageLibrary::Scaling::kNotRead:
      throw Failure("cannot read " + images_[index] + ": " + OneLine(error));
    case ImageLibrary::Scaling::kNotScaled:
      throw Failure("cannot scale " + images_[index] + ": " + OneLine(error));
    case ImageLibrary::Scaling::kNotWritten:
      throw Failure("cannot write the scaled image: " + OneLine(error));
    case ImageLibrary::Scaling::kScaled:
      break;
  }

  // Only after the scaling has succeeded, so a file that cannot be read costs no cached copy.
  // Dropping an entry frees its pixels; its file stays in scratch_ until the studio ends.
  if (kept.size() >= (small ? kThumbnailsKept : kScaledKept)) kept.pop_back();
  kept.emplace_front();
  Scaled& entry = kept.front();
  entry.index = index;
  entry.width = width;
  entry.height = height;
  entry.path = path;
  // Read as the render reads a file; the colour space is the original's.
  entry.color = ShownColor(index).For(original.header, original.format, images_[index]);
  FrameBuffers frame;
  // With a colour conversion the pixels are asked for as float, which is not the original's depth,
  // so the next line puts that back: it is the depth handed to the render.
  entry.header = ReadPixels(path, entry.color ? std::optional(Depth::kFloat) : std::nullopt, frame);
  entry.header.depth = original.depth;
  const hostsim::Image& whole = *frame.source;
  const auto rows = whole.height();
  // A few bands for each host, but none much under 32 rows. With 8 hosts the goal is 32 bands; 800
  // rows allow 25, so there are 25 of 32 rows each. An image of 40 rows stays in one piece.
  const auto bands =
      std::clamp<std::int32_t>(static_cast<std::int32_t>(bandHosts_.size()) * kBandsPerThread, 1,
                               std::max(1, rows / kBandRows));
  const std::size_t rowBytes =
      static_cast<std::size_t>(whole.width()) * hostsim::PixelBytes(whole.format());
  for (std::int32_t band = 0; band < bands; ++band) {
    Band& part = entry.bands.emplace_back();
    // The end of one band is by the same formula the start of the next, so no row is missed or
    // drawn twice when the division leaves a rest: 100 rows in 3 bands start at 0, 33 and 66 and
    // end at 100.
    part.first = rows * band / bands;
    const std::int32_t end = rows * (band + 1) / bands;
    hostsim::Image& source =
        part.frame.source.emplace(whole.format(), whole.width(), end - part.first);
    // Copied row by row, with only the pixels' own bytes, so it does not matter whether the two
    // images pad their rows alike.
    for (std::int32_t y = part.first; y < end; ++y)
      std::memcpy(source.Row<std::uint8_t>(y - part.first), whole.Row<std::uint8_t>(y), rowBytes);
    part.frame.result.emplace(whole.format(), whole.width(), end - part.first);
    part.colorBuffers.threads =
        std::max(1, static_cast<int>(session_.threads()) / static_cast<int>(bandHosts_.size()));
  }
  return entry;
}

// The conversion that previews of an image go through, chosen once and remembered by index.
// ScaledOf() calls it with renderMutex_ held, which also guards shown_ and shownColors_.
const ColorManagement& Studio::ShownColor(std::size_t index) {
  if (shown_[index] == nullptr) {
    // A preview is a picture for a person, as a sheet is.
    const auto shown = DisplayEncoded(options_.color, headers_[index].header);
    if (!shown) {
      shown_[index] = &color_;
    } else {
      // Images whose input and output spaces agree share one ColorManagement. The newline keeps
      // the two names apart in the key, and a space that is not set counts as empty.
      std::unique_ptr<ColorManagement>& color =
          shownColors_[shown->inputSpace.value_or("") + "\n" + shown->outputSpace.value_or("")];
      if (!color) color = std::make_unique<ColorManagement>(*shown);
      shown_[index] = color.get();
    }
  }
  return *shown_[index];
}

// A buffer of exactly this size, used again if possible. What it holds is left over from an
// earlier picture, so the caller must write every byte.
std::shared_ptr<std::vector<std::uint8_t>> Studio::PictureBytes(std::size_t size) {
  // A buffer no reply holds: its pages are the process's already.
  std::lock_guard lock(picturesMutex_);
  for (const auto& kept : pictures_)
    if (kept.use_count() == 1 && kept->size() == size) return kept;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
  constexpr std::size_t kPicturesKept = 4;
  if (pictures_.size() < kPicturesKept) {
    pictures_.push_back(bytes);
  } else {
    // With four kept, the new buffer takes the place of an idle one of another size. If all four
    // are still being sent it is not kept at all, and goes when its reply is done.
    for (auto& kept : pictures_)
      if (kept.use_count() == 1) {
        kept = bytes;
        break;
      }
  }
  return bytes;
}

// Converts a finished image on several threads; the times in the picture are left alone.
Picture Studio::ToPicture(const hostsim::Image& image) {
  Picture picture;
  picture.width = image.width();
  picture.height = image.height();
  picture.rgba = PictureBytes(PictureRowBytes(image) * static_cast<std::size_t>(image.height()));
  const auto threads = static_cast<int>(session_.threads());
  // About two bands a thread, of at least 8 rows: 1080 rows on 8 threads give 1080 / 16 + 1 = 68.
  // Each band writes its own rows of the buffer, so no lock is needed.
  const std::int64_t band = std::max<std::int64_t>(8, image.height() / (2 * threads) + 1);
  Images().ForBands(0, image.height(), band, threads, [&](std::int64_t first, std::int64_t end) {
    To8Bit(image, static_cast<std::int32_t>(first), static_cast<std::int32_t>(end),
           picture.rgba->data() + PictureRowBytes(image) * static_cast<std::size_t>(first));
  });
  return picture;
}

// Draws one preview, or returns nothing when a newer one has replaced it. Previews run one at a
// time under renderMutex_, which guards the cache and the hosts; the threads are used inside a
// preview, for its bands.
std::optional<Picture> Studio::Preview(std::size_t index, std::int32_t width, std::int32_t height,
                                       const ControlRequests& controls, bool effect,
                                       std::optional<std::uint64_t> number) {
  std::lock_guard lock(renderMutex_);
  // A newer preview was asked for while this one waited: it is not drawn.
  if (number && *number < latestPreview_.load()) return std::nullopt;
  // Resolved before the image is scaled, so a bad value is refused without that work.
  const auto settings = effect ? Resolve(session_.host(), controls) : std::vector<ControlSetting>{};
  Scaled& scaled = ScaledOf(index, width, height);
  // A numbered preview stops where it is when a newer one is asked for.
  std::stop_source stop;
  if (number) {
    {
      std::lock_guard guard(stopMutex_);
      // Copies of a stop_source share one state, so a request made through rendering_ reaches the
      // local `stop`. Without a number nothing is registered, and the preview runs to its end.
      rendering_ = stop;
      renderingNumber_ = *number;
    }
    // Checked again because SeePreview() may have run since the first check and have stopped the
    // source registered before this one. It raises latestPreview_ before it takes stopMutex_, so
    // either it finds this source and stops it, or the new number is seen here.
    if (*number < latestPreview_.load()) return std::nullopt;
  }
  const hostsim::Image& first = *scaled.bands.front().frame.source;
  Picture picture;
  picture.width = first.width();
  picture.height = 0;
  for (const Band& band : scaled.bands) picture.height += band.frame.source->height();
  const std::size_t rowBytes = PictureRowBytes(first);
  picture.rgba = PictureBytes(rowBytes * static_cast<std::size_t>(picture.height));

  // The bands rendered and brought to 8 bits on the band threads, each
  // with its host, taking the next band until none is left.
  const std::size_t threads = std::min(bandHosts_.size(), scaled.bands.size());
  // One slot for each thread, so the workers write their times and failures without a lock.
  std::vector<double> renderMs(threads);
  std::vector<double> encodeMs(threads);
  std::vector<std::exception_ptr> failures(threads);
  std::atomic<std::size_t> next{0};
  const auto work = [&](std::size_t thread) {
    try {
      hostsim::Host& host = *bandHosts_[thread];
      // Every host gets the same settings before its first band, as any of them may render any
      // band.
      if (effect) ApplyControls(host, settings);
      // next++ gives each band to exactly one thread. The stop is looked at before every band; a
      // render with the effect also gets the token and can end within one, by throwing
      // RenderStopped.
      for (std::size_t b = next++; b < scaled.bands.size() && !stop.stop_requested(); b = next++) {
        Band& band = scaled.bands[b];
        const Clock::time_point start = Clock::now();
        const hostsim::Image* shown = &*band.frame.source;
        if (effect) {
          shown = &RenderFrame(host, session_, scaled.color, scaled.header.depth, StillTime(),
                               band.frame, band.colorBuffers, images_[index], stop.get_token());
        } else if (scaled.color) {
          // The input as a render that changed nothing, as the sheet
          // shows it: through the same conversions.
          const RenderImages images =
              scaled.color->Enter(band.frame, scaled.header.depth, band.colorBuffers);
          std::copy(images.source.bytes().begin(), images.source.bytes().end(),
                    images.result.bytes().begin());
          shown = &scaled.color->Leave(band.frame, band.colorBuffers);
        }
        const Clock::time_point encoding = Clock::now();
        // Placed by the band's first row, so bands can finish in any order and still land where
        // they belong.
        To8Bit(*shown, 0, shown->height(),
               picture.rgba->data() + rowBytes * static_cast<std::size_t>(band.first));
        renderMs[thread] += std::chrono::duration<double, std::milli>(encoding - start).count();
        encodeMs[thread] +=
            std::chrono::duration<double, std::milli>(Clock::now() - encoding).count();
      }
    } catch (const RenderStopped&) {
      // Replaced: nothing is sent.
    } catch (...) {
      // An exception that left a worker thread would end the program, so it is kept here and
      // thrown again once all have joined.
      failures[thread] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  for (std::size_t thread = 1; thread < threads; ++thread) workers.emplace_back(work, thread);
  // The calling thread takes part as number 0, so one thread fewer is started.
  work(0);
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  // Some bands may not have been drawn and the reused buffer may show an older picture there, so
  // nothing is returned.
  if (stop.stop_requested()) return std::nullopt;
  // The bands run side by side, so the time is that of the busiest thread and not the sum: 12 ms
  // and 15 ms of work give 15.
  picture.renderMs = *std::max_element(renderMs.begin(), renderMs.end());
  picture.encodeMs = *std::max_element(encodeMs.begin(), encodeMs.end());
  return picture;
}

// Records a preview's number and stops the one being drawn if it is older. It must not take
// renderMutex_, which that preview holds. Returns false when a newer number was already seen, so
// the caller can drop the request without waiting.
bool Studio::SeePreview(std::uint64_t number) {
  std::uint64_t latest = latestPreview_.load();
  // Raises the number and never lowers it; a failed exchange loads the current value into `latest`
  // for the next turn.
  while (latest < number && !latestPreview_.compare_exchange_weak(latest, number)) {
  }
  // The preview rendering now is replaced: its render stops.
  std::lock_guard guard(stopMutex_);
  if (renderingNumber_ < number) rendering_.request_stop();
  // `latest` is the value found before this call. With 7 seen, 5 gives false, while 7 and 8 give
  // true.
  return number >= latest;
}

std::string Studio::ScaledFile(std::size_t index, std::int32_t width, std::int32_t height,
                               std::string& name) {
  // Held until the file is read: `scaled` points into the cache, and another call could drop the
  // entry.
  std::lock_guard lock(renderMutex_);
  const Scaled& scaled = ScaledOf(index, width, height);
  name = fs::path(scaled.path).filename().string();
  return ReadBytes(scaled.path);
}

Picture Studio::Ramp(const ControlRequests& controls) {
  std::lock_guard lock(controlsMutex_);
  // The controls are applied anew each time, all of them, so it does not matter what Enabling() or
  // another look left in this host.
  ApplyControls(*controlsHost_, Resolve(*controlsHost_, controls));
  FrameBuffers frame;
  hostsim::Image& strip = frame.source.emplace(kPixelFormatArgb8, kRampWidth, 1);
  for (std::int32_t x = 0; x < kRampWidth; ++x) {
    // Whole-number steps from exactly 0 at the left end to exactly 255 at the right, as an opaque
    // grey.
    const auto v = static_cast<std::uint8_t>(x * 255 / (kRampWidth - 1));
    strip.Row<Pixel8>(0)[x] = Pixel8{255, v, v, v};
  }
  frame.result.emplace(kPixelFormatArgb8, kRampWidth, 1);
  ColorBuffers buffers;
  // A null conversion: the ramp shows what the effect does to plain greys, without the images'
  // colour spaces. "the ramp" stands where Preview() gives the image's path.
  return ToPicture(RenderFrame(*controlsHost_, session_, nullptr, Depth::k8, StillTime(), frame,
                               buffers, "the ramp"));
}

// Sets the Tones choice in the controls host and lets the effect itself say which colours it uses,
// then lists the stops of that mode. The choice stays set in the host, which does no harm to later
// calls there: those that render or print a look apply every control first.
std::vector<ControlShown> Studio::Enabling(const std::string& tones, std::vector<RampStop>& stops) {
  std::lock_guard lock(controlsMutex_);
  hostsim::Host& host = *controlsHost_;
  const auto index = FindControl(host, "tones");
  if (!index) throw Failure("the effect has no Tones control");
  std::int32_t choice = 0;
  try {
    choice = ParseChoice("tones", host.controls().Record(*index), tones);
  } catch (const UsageError& error) {
    throw StudioRefusal(error.what());
  }
  host.controls().SetPopup(*index, choice);
  host.SetTime(StillTime(), kTimeStep, kTimeScale);
  // Cleared before the calls, so that what is read afterwards is the answer to this choice.
  host.controls().ui().Clear();
  // What the host sends when the user changes a supervised control; the
  // effect answers through the control-UI service.
  if (const ErrorCode code = host.Call(kCommandControlChanged))
    throw Failure("the effect failed ControlChanged: error " + std::to_string(code));
  if (const ErrorCode code = host.Call(kCommandRefreshControls))
    throw Failure("the effect failed RefreshControls: error " + std::to_string(code));
  host.journal().Clear();

  std::vector<ControlShown> shown;
  const hostsim::ControlStore& store = host.controls();
  for (const ControlOption& option : kControlOptions) {
    // Only the colours are reported; the mode and the blend are passed over.
    if (option.kind != kControlKindColor) continue;
    const auto color = FindControl(host, option.name);
    if (!color) continue;
    shown.push_back({option.name, store.ShownGreyedOut(*color)});
  }
  const RampStops& ramp = StopsForMode(store.Record(*index).value.popup.value);
  stops.clear();
  for (std::int32_t i = 0; i < ramp.count; ++i)
    stops.push_back({presets::FieldName(ramp.stops[i]),
                     ramp.count == 1 ? 0.5 : static_cast<double>(i) / (ramp.count - 1)});
  return shown;
}

std::vector<Studio::Listed> Studio::Presets() {
  // Loaded at each call and not kept here, so a list asked for after SavePreset() comes from a
  // fresh load.
  const presets::Library library = LoadPresets(options_.presetFiles);
  std::vector<Listed> listed;
  for (const presets::Library::Entry& entry : library.entries()) {
    const presets::Preset& preset = entry.preset;
    Listed item{preset.name, preset.origin, {}};
    for (const ControlOption& option : kControlOptions)
      item.controls[option.name] = PresetOptionText(preset, option);
    listed.push_back(std::move(item));
  }
  return listed;
}

// Saves through the command line's own presets command, so the checks and the file format are the
// same. Returns the last line that command printed.
std::string Studio::SavePreset(const std::string& name, const ControlRequests& controls) {
  std::lock_guard lock(lutMutex_);
  PresetsOptions options;
  options.files = options_.presetFiles;
  options.save = name;
  // Stored complete, so the preset does not depend on what the studio was started with.
  options.session = SessionFor(Complete(controls));
  std::vector<std::string> lines;
  try {
    lines = Quietly([&] { RunPresets(options); });
  } catch (const UsageError& error) {
    throw StudioRefusal(error.what());
  }
  // The fallback also serves when the output could not be captured.
  return lines.empty() ? "saved preset " + name : lines.back();
}

std::string Studio::ExportLut(bool cube, int sizeOrLevel, const ControlRequests& controls,
                              std::string& name) {
  // Each export writes to the same name in scratch_, so the lock must last until the file has been
  // read back and removed.
  std::lock_guard lock(lutMutex_);
  LutOptions options;
  name = cube ? "look.cube" : "look.png";
  options.output = scratch_ + "/" + name;
  if (cube)
    options.size = sizeOrLevel;
  else
    options.level = sizeOrLevel;
  const int least = cube ? LutOptions::kMinSize : LutOptions::kMinLevel;
  const int most = cube ? LutOptions::kMaxSize : LutOptions::kMaxLevel;
  // The server lets a much wider range through; this is where the limits of the chosen kind apply.
  if (sizeOrLevel < least || sizeOrLevel > most)
    throw StudioRefusal(std::string(cube ? "size" : "level") + " " + std::to_string(sizeOrLevel) +
                        ": from " + std::to_string(least) + " to " + std::to_string(most));
  // A LUT maps colour alone; the colour options but that one apply.
  options.color = options_.color;
  options.color.unpremult = false;
  options.session = SessionFor(Complete(controls));
  try {
    Quietly([&] { RunLut(options); });
  } catch (const UsageError& error) {
    throw StudioRefusal(error.what());
  }
  std::string bytes = ReadBytes(options.output);
  std::error_code ignored;
  fs::remove(options.output, ignored);
  return bytes;
}

// Starts rendering in the background and returns at once; an empty list means every image.
// Everything that can be refused is refused before the thread starts, while there is still a reply
// to carry the reason.
void Studio::StartRender(std::vector<std::size_t> indices, const ControlRequests& controls) {
  if (options_.outputDir.empty())
    throw StudioRefusal("the studio was started without --output-dir, so it renders nothing");
  if (indices.empty())
    for (std::size_t i = 0; i < images_.size(); ++i) indices.push_back(i);
  for (const std::size_t index : indices) Header(index);
  const SessionOptions session = SessionFor(Complete(controls));
  {
    std::lock_guard lock(progressMutex_);
    // Tested and set under one lock, so of two requests at the same time only one starts a render.
    if (progress_.running) throw StudioRefusal("a render is running; wait for it to finish");
    progress_ = RenderProgress{0, static_cast<int>(indices.size()), true, {}};
  }
  // The thread before this one has already cleared `running`, so it is at its end and the join is
  // short. It is still needed, as assigning over a joinable thread ends the program.
  if (renderer_.joinable()) renderer_.join();
  // The list and the session are copied in, because the request that made them is over long before
  // the render is. `this` stays valid because the destructor joins.
  renderer_ = std::thread([this, indices, session] {
    for (const std::size_t index : indices) {
      // One image for each run, so that progress can be counted. The colour options are those the
      // studio was started with, not the display variant that previews may use.
      RenderOptions options;
      options.inputs = {images_[index]};
      options.outputDir = options_.outputDir;
      options.color = options_.color;
      options.session = session;
      try {
        // The render's summary goes to the studio's terminal, as the
        // command's would.
        RunRender(options);
        std::lock_guard lock(progressMutex_);
        ++progress_.done;
      } catch (const std::exception& error) {
        std::lock_guard lock(progressMutex_);
        // The first failure ends the render. If the third of five images fails, the page sees 2
        // done of 5, the reason, and no longer running.
        progress_.error = OneLine(error.what());
        break;
      }
    }
    std::lock_guard lock(progressMutex_);
    // Cleared last, after the result or the error is in place, so a reader that sees the render
    // over sees how it ended.
    progress_.running = false;
  });
}

RenderProgress Studio::Progress() {
  std::lock_guard lock(progressMutex_);
  return progress_;
}

namespace {

// A word as a shell takes it: quoted unless it is plainly safe.
std::string ShellWord(const std::string& word) {
  // A list of the characters allowed, so one nobody thought of is quoted. An empty word is quoted
  // too, or it would vanish from the command.
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                          "0123456789-_./,:=+%@") == std::string::npos;
  if (plain) return word;
  std::string quoted = "'";
  // Inside single quotes only the quote itself needs care: it closes the text, adds an escaped
  // quote and opens the text again, so it's becomes 'it'\''s'.
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// A command that renders this image with this look. It works on the texts alone and uses no host,
// so it takes no lock on one and does not parse the values.
std::string Studio::RenderCommandLine(std::size_t index, const ControlRequests& controls) {
  Header(index);
  const std::string& input = images_[index];
  const ControlRequests all = Complete(controls);
  const std::string name = fs::path(input).filename().string();
  const std::string output =
      options_.outputDir.empty() ? "look-" + name : (fs::path(options_.outputDir) / name).string();
  std::string line = "duskara render " + ShellWord(input) + " " + ShellWord(output);
  // Every control is written out, also those at their starting values, so the line gives the same
  // look without the studio's preset.
  for (const ControlOption& option : kControlOptions) {
    const auto it = all.find(option.name);
    if (it != all.end()) line += " --" + std::string(option.name) + " " + ShellWord(it->second);
  }
  const ColorOptions& color = options_.color;
  // Only the colour options that were set are repeated; the rest stay at the command's own
  // defaults.
  if (color.config) line += " --colorconfig " + ShellWord(*color.config);
  if (color.inputSpace) line += " --input-space " + ShellWord(*color.inputSpace);
  if (color.workingSpace) line += " --working-space " + ShellWord(*color.workingSpace);
  if (color.outputSpace) line += " --output-space " + ShellWord(*color.outputSpace);
  if (color.unpremult) line += " --unpremult";
  return line;
}

std::string Studio::Frei0rText(const ControlRequests& controls) {
  std::lock_guard lock(controlsMutex_);
  hostsim::Host& host = *controlsHost_;
  // Applied and then read back from the host, so the text holds the values as the effect has them
  // and not as they were typed.
  ApplyControls(host, Resolve(host, controls));
  // The filter's parameters in its order: the mode, the five colours from
  // the brightest, the blend as a fraction.
  std::string text = "frei0r=duskara:";
  // The filter reads its parameters by place, so the order of kControlOptions is part of this
  // text: the mode comes first, without a bar, and each later value follows one. A blend of 50
  // percent is written as 0.5.
  for (const ControlOption& option : kControlOptions) {
    const auto index = FindControl(host, option.name);
    if (!index) continue;
    const ControlRecord& record = host.controls().Record(*index);
    if (record.kind == kControlKindPopup) {
      text += presets::TonesText(record.value.popup.value);
    } else if (record.kind == kControlKindColor) {
      text += "|" + presets::HexText(record.value.color.value);
    } else if (record.kind == kControlKindFixedSlider) {
      text += "|" + ShortestNumber(presets::BlendPercent(record.value.fixedSlider.value) / 100.0);
    }
  }
  return text;
}

}  // namespace duskara::cli
