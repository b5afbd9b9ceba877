/*
 * Opens an input picture and gives its header, or its rows as values of the depth to render at.
 * Each entry point offers the file to the direct PNG, TIFF, JPEG and OpenEXR readers in that order
 * and turns to the image library last, so a file one of them takes in full needs no library
 * reader. DecodeImage pushes bands into a BandSink, Start first and then Room and Filled for each
 * band; LocalBands keeps one band at a time, which Decode reads and Put copies into an image.
 * InputBytes holds the descriptor they read through, and Reading turns library exceptions into
 * Failures that name the file.
 */
#include "cli/files/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"
#include "cli/base/QuietLibraries.h"
#include "cli/base/Stages.h"
#include "cli/base/Terminal.h"
#include "cli/files/DataTypes.h"
#include "cli/files/Decoder.h"
#include "cli/files/DpxHeader.h"
#include "cli/files/ExrInput.h"
#include "cli/files/Formats.h"
#include "cli/files/ImageLibrary.h"
#include "cli/files/JpegInput.h"
#include "cli/files/PixelMaps.h"
#include "cli/files/PngInput.h"
#include "cli/files/TiffHeader.h"
#include "cli/files/TiffInput.h"
#include "cli/files/TiffLibrary.h"

namespace duskara::cli {
namespace {

using hostsim::Image;
using TypeDesc = ValueType;

// Goes by the count alone; the channels' names are not looked at.
bool HasAlpha(const Header& header) { return header.nchannels == 2 || header.nchannels == 4; }

// A reader open on a file.
struct OpenFile {
  std::unique_ptr<LibraryReader> in;
  Header header;
};

// Throws the Failure of a header the tool cannot render, or whose rows
// OpenImageIO could not read.
void CheckHeader(const std::string& path, const Header& header) {
  if (header.deep) throw Failure("cannot render " + path + ": deep images are not supported");
  if (header.depth > 1)
    throw Failure("cannot render " + path + ": volume images are not supported");
  // With the count held to 4, the row sizes worked out further on stay within four values a pixel.
  if (header.nchannels < 1 || header.nchannels > 4)
    throw Failure("cannot render " + path + ": it has " + std::to_string(header.nchannels) +
                  " channels; grey, grey and alpha, RGB and RGBA images can be rendered");
  // The host's rows are addressed with 32-bit byte counts.
  constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max() / sizeof(PixelF32);
  // A row of kMaxSide PixelF32 pixels still has a byte count that fits 31 bits. The height is held
  // to the same limit.
  if (header.width < 1 || header.height < 1 || header.width > kMaxSide || header.height > kMaxSide)
    throw Failure("cannot render " + path + ": its size " + std::to_string(header.width) + "x" +
                  std::to_string(header.height) + " is not supported");
  // OpenImageIO reads rows in chunks of whole strips, by this attribute of
  // any format's file: 0 would divide by zero, a huge count never end.
  // (A TIFF's strips may be taller than the image, up to the largest count
  // of its short form.)
  if (const Attribute* rows = header.find_attribute(kRowsPerStrip)) {
    constexpr int kMaxShortCount = 65535;
    // An attribute of another type counts as 0, which the next test refuses.
    const int count = rows->type() == TypeDesc::INT ? rows->get_int() : 0;
    // An image 100 rows high may claim strips of up to 65535 rows, one 100000 rows high up to
    // 100000.
    if (count < 1 || count > std::max(header.height, kMaxShortCount))
      throw Failure("cannot read " + path + ": its " + kRowsPerStrip + " " + rows->get_string() +
                    " is not a count of rows");
  }
}

// Opens a file whose first image the tool can render; throws Failure.
OpenFile OpenInput(const OpenedInput& input) {
  const std::string& path = input.path;
  // Opened by name, the file may be missing or a folder; this says so before a reader fails on it
  // in its own words.
  if (!input.bytes) CheckInputPath(path);
  CheckDpxUserData(input);

  OpenFile file;
  std::string error;
  file.in = OpenReadFormat(path, input.bytes, error);
  if (!file.in) throw Failure("cannot read " + path + ": " + OneLineOr(error, "not an image"));
  file.header = file.in->header();
  CheckHeader(path, file.header);
  return file;
}

// The header libtiff alone reads of a TIFF the direct reader takes, with
// the checks of the image library's; nothing for any other file.
std::optional<InputHeader> DirectTiffHeader(const OpenedInput& input) {
  std::optional<InputHeader> header = ReadTiffHeader(input);
  // ReadTiffHeader's result gets the same check as the library's, so both ways of reading refuse
  // the same headers.
  if (header) CheckHeader(input.path, header->header);
  return header;
}

// Decodes a file DirectTiffHeader took straight into `sink`; false, before
// any band, for one to read through the image library.
bool DecodeTiffHere(const OpenedInput& input, const InputHeader& header, std::optional<Depth> depth,
                    BandSink& sink) {
  // The caller's depth wins; without one the file is rendered at its own.
  const Depth renderDepth = depth.value_or(header.depth);
  if (!ReadsTiffDirectly(header, renderDepth)) return false;
  // The factors are widened before they are multiplied, since a wide row would overflow an int.
  // 1920 pixels of 3 channels at 2 bytes a value make 11520 bytes.
  const std::size_t rowBytes = static_cast<std::size_t>(header.header.width) *
                               static_cast<std::size_t>(header.header.nchannels) *
                               TiffValueBytes(renderDepth);
  return DecodeTiff(input, header, renderDepth, TiffBandRows(header.header, rowBytes), sink);
}

// The depth given is that of the type the file stores. A depth the caller asked for is applied
// later and does not show here.
InputHeader HeaderFrom(const OpenFile& file) {
  const Header& header = file.header;
  return {header, file.in->format_name(), DepthOfFileType(header.format), HasAlpha(header)};
}

// Runs `read`, a library's exception (a damaged file can make a reader
// throw) becoming the file's Failure.
template <typename F>
decltype(auto) Reading(const std::string& cannot, F&& read) {
  try {
    // The handlers run from the particular to the general, and the order matters: std::bad_alloc
    // is a std::exception too and would otherwise lose its own wording.
    return read();
  } catch (const Failure&) {
    // Rethrown as it is, so a NeedsImageLibrary keeps its type and the decoder parent can still
    // tell that the library must be loaded.
    throw;
  } catch (const std::bad_alloc&) {
    throw Failure(cannot + ": out of memory");
  } catch (const std::exception& error) {
    throw Failure(cannot + ": " + OneLineOr(error.what(), "read error"));
  }
}

// A file's bands read in this process.
class LocalBands : public BandReader {
 public:
  // The file is opened among the initialisers, before the clock and the guards, and OpenInputFile
  // words its own failures. The constructor then settles on one way to read the pixels, which
  // Decode follows for each band.
  LocalBands(const std::string& path, std::optional<Depth> depth)
      : path_(path), cannot_("cannot read " + path), bytes_(OpenInputFile(path)) {
    const StageClock clock(Stage::kRead);
    const LibraryWork work(cannot_);
    const QuietLibraries quiet;
    const OpenedInput opened{path, bytes_.get()};
    Reading(cannot_, [&] {
      // A reader that does not take the file gives nothing, and the next one is tried. input_ is
      // set by whichever takes it.
      if ((png_ = PngRows::Open(opened, depth))) {
        input_ = png_->input();
        return;
      }
      if (std::optional<InputHeader> tiff = DirectTiffHeader(opened)) {
        const Depth renderDepth = depth.value_or(tiff->depth);
        // A TIFF whose header was read may still have pixels the direct reader does not take at
        // this depth. It then goes on to the library below. The header is moved into input_ after
        // Open has used it.
        if (ReadsTiffDirectly(*tiff, renderDepth) &&
            (tiff_ = TiffRows::Open(opened, *tiff, renderDepth))) {
          input_ = *std::move(tiff);
          return;
        }
      }
      jpeg_ = OpenJpeg(opened, depth);
      if (jpeg_) {
        input_ = jpeg_->input();
        return;
      }
      if (std::optional<InputHeader> exr = ExrHeader(opened)) {
        CheckHeader(path, exr->header);
        // Nothing comes back for a file to be read through the library instead, and input_ is then
        // set from the library's header.
        exr_ = ExrPixels::Open(opened, *exr, depth.value_or(exr->depth));
        if (exr_) {
          input_ = *std::move(exr);
          return;
        }
      }
      file_ = OpenInput(opened);
      input_ = HeaderFrom(file_);
      // The library's header, and libtiff's strips.
      const Depth renderDepth = depth.value_or(input_.depth);
      // When this opens, the strips come from libtiff while file_ stays open beside it, so Finish
      // can still pass on the library reader's complaints. When it does not, Decode uses file_.
      if (ReadsTiffDirectly(input_, renderDepth))
        tiff_ = TiffRows::Open(opened, input_, renderDepth);
    });
    depth_ = depth.value_or(input_.depth);
    // The map is passed for its type alone: its File is the type one channel's value has in
    // values_.
    const std::size_t valueBytes =
        WithMap(depth_, [](auto map) { return sizeof(typename decltype(map)::File); });
    const std::size_t rowBytes = static_cast<std::size_t>(input_.header.width) *
                                 static_cast<std::size_t>(input_.header.nchannels) * valueBytes;
    // OpenEXR files bring their own band height and TIFFs get one from their strips' reader; PNG,
    // JPEG and the library's files share the general rule.
    band_ = exr_    ? exr_->BandHeight()
            : tiff_ ? TiffBandRows(input_.header, rowBytes)
                    : BandRows(input_.header, input_.format, rowBytes);
  }

  ~LocalBands() override {
    const LibraryWork work(cannot_);
    const QuietLibraries quiet;
    try {
      // Closed here rather than with the members, while the guards above are still in force and
      // bytes_ is still open.
      file_.in.reset();
    } catch (...) {  // a reader's close may throw on a damaged file; its pixels are read
    }
  }

  const InputHeader& input() const override { return input_; }
  Depth depth() const override { return depth_; }
  std::int32_t BandHeight() const override { return band_; }

  // Reads rows [first, end) to the start of values_, over the band before. The PNG and JPEG
  // readers are told how many rows to read but not which, so bands must be asked for from the top,
  // each starting where the last ended.
  void Decode(std::int32_t first, std::int32_t end) override {
    const StageClock clock(Stage::kRead);
    const LibraryWork work(cannot_);
    const QuietLibraries quiet;
    Reading(cannot_, [&] {
      if (png_) {
        const std::size_t rowBytes = png_->rowBytes();
        png_->Read(Room<std::byte>(values_, rowBytes * static_cast<std::size_t>(end - first)),
                   end - first);
        return;
      }
      const Header& header = input_.header;
      if (jpeg_) {
        // The room is counted at one byte a value, unlike the readers below, whose values have the
        // map's File type.
        jpeg_->Read(end - first,
                    Room<std::byte>(values_, static_cast<std::size_t>(header.width) *
                                                 static_cast<std::size_t>(header.nchannels) *
                                                 static_cast<std::size_t>(end - first)));
        return;
      }
      WithMap(depth_, [&](auto map) {
        using File = typename decltype(map)::File;
        const int channels = header.nchannels;
        const std::size_t rowValues =
            static_cast<std::size_t>(header.width) * static_cast<std::size_t>(channels);
        File* values = Room<File>(values_, rowValues * static_cast<std::size_t>(end - first));
        // Asked before the library's reader, which is absent for a file opened directly and may be
        // open beside tiff_.
        if (exr_) return exr_->Decode(first, end, reinterpret_cast<std::byte*>(values));
        if (tiff_) return tiff_->Read(first, end, reinterpret_cast<std::byte*>(values));
        LibraryReader& in = *file_.in;
        if (!in.ReadRows(first, end, FileTypeOf(depth_), values))
          throw Failure(cannot_ + ": " + OneLineOr(in.geterror(), "read error"));
      });
    });
    // Set once the rows are in, as Put shares out this many. A Decode that throws leaves the old
    // count.
    rows_ = end - first;
  }

  // Copies the band Decode left, its first row going to row `at` of the image. With `at` 128, a
  // share of rows [16, 32) is read from row 16 of values_ and fills image rows 144 to 159.
  void Put(Image& image, std::int32_t at, parts::PartPool* pool) override {
    WithMap(depth_, [&](auto map) {
      using Map = decltype(map);
      const int channels = input_.header.nchannels;
      const auto* values = reinterpret_cast<const typename Map::File*>(values_.data());
      const std::size_t rowValues =
          static_cast<std::size_t>(input_.header.width) * static_cast<std::size_t>(channels);
      ShareRows(pool, 0, rows_, rowValues * sizeof(typename Map::File),
                [&](std::int32_t from, std::int32_t to) {
                  Fill<Map>(image, values + static_cast<std::size_t>(from) * rowValues, channels,
                            at + from, at + to);
                });
    });
  }

  // To be called after the last Decode, since complaints gather while rows are read. PNG and
  // OpenEXR files have nothing to report here.
  void Finish() override {
    const LibraryWork work(cannot_);
    const QuietLibraries quiet;
    // What the reader complained of and read past, such as a JPEG cut short.
    if (file_.in)
      WarnAbout(path_, file_.in->geterror());
    else if (jpeg_)
      WarnAbout(path_, jpeg_->Trailing());
  }

 private:
  std::string path_;
  // Begins the messages of failures, and names the work to LibraryWork.
  std::string cannot_;
  std::unique_ptr<InputBytes> bytes_;  // the file every reader below reads, outliving them
  // Its `in` is null when a direct reader took the file.
  OpenFile file_;
  std::unique_ptr<JpegReader> jpeg_;  // a JPEG read directly instead
  std::unique_ptr<ExrPixels> exr_;    // an OpenEXR file read through OpenEXR itself
  std::unique_ptr<PngRows> png_;      // a PNG read directly instead
  std::unique_ptr<TiffRows> tiff_;    // a TIFF's strips read through libtiff itself
  InputHeader input_;
  // The depth rendered at, which may differ from input_.depth, the file's own.
  Depth depth_ = Depth::k8;
  std::int32_t band_ = 1;
  // How many rows of values_ the last Decode filled.
  std::int32_t rows_ = 0;
  // One band, row after row with no gaps, read as the File type of depth_'s map.
  std::vector<std::byte> values_;
};

}  // namespace

std::unique_ptr<BandReader> OpenBandsHere(const std::string& path, std::optional<Depth> depth) {
  return std::make_unique<LocalBands>(path, depth);
}

// Does not throw when the file cannot be opened: the descriptor is then negative, pread gets 0
// bytes and size() gives 0.
InputBytes::InputBytes(const std::string& path)
    : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)), owned_(true) {}

InputBytes::~InputBytes() {
  // A descriptor that is not owned stays open for whoever lent it.
  if (owned_ && fd_ >= 0) close(fd_);
}

// Reads until `size` bytes are in or no more come, and returns how many it got. If 60 of 100 bytes
// arrive first, the next call asks for 40 at offset + 60. The descriptor's own position is neither
// used nor moved.
std::size_t InputBytes::pread(void* buffer, std::size_t size, std::int64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + got, size - got,
                              static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // The end of the file and an error both stop here, so a short count does not tell which it
    // was.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::uint64_t InputBytes::size() const {
  struct stat info {};
  // 0 stands for a failed fstat as well as for an empty file.
  if (fstat(fd_, &info) != 0 || info.st_size < 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

std::unique_ptr<InputBytes> OpenInputFile(const std::string& path) {
  const std::string cannot = "cannot read " + path;
  // Without waiting for a pipe's writer, and never taking a terminal.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // A socket cannot be opened at all.
  if (fd < 0 && errno == ENXIO) throw Failure(cannot + ": not a regular file");
  if (fd < 0) throw Failure(cannot + ": " + std::strerror(errno));
  // Owned from here on, so the throws below close the descriptor.
  auto bytes = std::make_unique<InputBytes>(fd, true);
  struct stat info {};
  // Asked of the descriptor, not the path, so what is checked is the very file that will be read.
  if (fstat(fd, &info) != 0) throw Failure(cannot + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw Failure(cannot + ": it is a folder");
  if (!S_ISREG(info.st_mode)) throw Failure(cannot + ": not a regular file");
  // Non-blocking mode was for the opening alone; the other flags are kept.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return bytes;
}

// Follows links, and refuses just a missing path or a folder. OpenInputFile is stricter and
// refuses whatever is not a regular file.
void CheckInputPath(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    throw Failure("cannot read " + path + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw Failure("cannot read " + path + ": it is a folder");
}

InputHeader DecodeHeader(const OpenedInput& opened) {
  if (!opened.bytes) {
    const std::unique_ptr<InputBytes> bytes = OpenInputFile(opened.path);
    // Calls itself once, now with bytes; they stay open until the header is returned.
    return DecodeHeader({opened.path, bytes.get()});
  }
  const std::string cannot = "cannot read " + opened.path;
  const LibraryWork work(cannot);
  const QuietLibraries quiet;
  return Reading(cannot, [&] {
    if (auto png = DecodePngHeader(opened)) return std::move(*png);
    // A header libtiff could read is enough here, even if the pixels will later go through the
    // library.
    if (std::optional<InputHeader> direct = DirectTiffHeader(opened)) return *direct;
    if (const auto jpeg = OpenJpeg(opened, std::nullopt)) return jpeg->input();
    if (std::optional<InputHeader> exr = ExrHeader(opened)) {
      CheckHeader(opened.path, exr->header);
      return *std::move(exr);
    }
    const OpenFile file = OpenInput(opened);
    InputHeader header = HeaderFrom(file);
    file.in->geterror();  // messages about the header come again when the pixels are read
    return header;
  });
}

// Gives the sink the whole picture from the top down and returns the file's header, whose depth is
// the file's own and not the one rendered at.
InputHeader DecodeImage(const OpenedInput& opened, std::optional<Depth> depth, BandSink& sink) {
  if (!opened.bytes) {
    const std::unique_ptr<InputBytes> bytes = OpenInputFile(opened.path);
    return DecodeImage({opened.path, bytes.get()}, depth, sink);
  }
  const std::string& path = opened.path;
  const std::string cannot = "cannot read " + path;
  const LibraryWork work(cannot);
  const QuietLibraries quiet;
  return Reading(cannot, [&] {
    if (auto png = DecodePng(opened, depth, sink)) return std::move(*png);
    // When the header is read but the pixels are not taken, nothing has gone to the sink yet and
    // the later readers get their turn.
    if (std::optional<InputHeader> direct = DirectTiffHeader(opened);
        direct && DecodeTiffHere(opened, *direct, depth, sink))
      return *direct;
    if (const auto jpeg = OpenJpeg(opened, depth)) return DecodeJpeg(path, *jpeg, sink);
    if (std::optional<InputHeader> exr = ExrHeader(opened)) {
      CheckHeader(path, exr->header);
      if (DecodeExr(opened, *exr, depth.value_or(exr->depth), sink)) return *std::move(exr);
    }
    const OpenFile file = OpenInput(opened);
    LibraryReader* in = file.in.get();
    InputHeader input = HeaderFrom(file);
    const Header& header = input.header;
    const Depth renderDepth = depth.value_or(input.depth);
    WithMap(renderDepth, [&](auto map) {
      using File = typename decltype(map)::File;
      const int channels = header.nchannels;
      const std::size_t rowBytes = static_cast<std::size_t>(header.width) *
                                   static_cast<std::size_t>(channels) * sizeof(File);
      if (ReadsTiffDirectly(input, renderDepth) &&
          DecodeTiff(opened, input, renderDepth, TiffBandRows(header, rowBytes), sink)) {
        // The pixels came from libtiff, but the library's reader opened the file first and may
        // have complained of it.
        WarnAbout(path, in->geterror());
        return;
      }
      const std::int32_t band = BandRows(header, input.format, rowBytes);
      // Start comes before the first Room, as a sink such as FrameSink sizes its room by the bytes
      // of a full band given here.
      sink.Start(input, renderDepth, band, rowBytes * static_cast<std::size_t>(band));
      for (std::int32_t y = 0; y < header.height; y += band) {
        // The last band may be shorter: 1080 rows in bands of 64 end with rows 1024 to 1079, 56 of
        // them.
        const std::int32_t end = std::min(header.height, y + band);
        // Room is asked for again for each band, and the band's rows start at its beginning.
        if (!in->ReadRows(y, end, FileTypeOf(renderDepth), sink.Room()))
          throw Failure("cannot read " + path + ": " + OneLineOr(in->geterror(), "read error"));
        sink.Filled(y, end);
      }
      // What the reader complained of and read past, such as a JPEG cut short.
      WarnAbout(path, in->geterror());
    });
    return input;
  });
}

// Keeps a reference, so the buffers must outlive the sink.
FrameSink::FrameSink(FrameBuffers& buffers) : buffers_(buffers) {}

// The band's height goes unused: Room needs its bytes alone, and Filled is told the rows.
void FrameSink::Start(const InputHeader& input, Depth depth, std::int32_t, std::size_t bandBytes) {
  width_ = input.header.width;
  height_ = input.header.height;
  channels_ = input.header.nchannels;
  depth_ = depth;
  bandBytes_ = bandBytes;
}

// Gives the same buffer for each band, so a band must be handed to Filled before the next is read.
// The cli:: is needed because this method hides the function of that name.
std::byte* FrameSink::Room() { return cli::Room<std::byte>(buffers_.values, bandBytes_); }

void FrameSink::Filled(std::int32_t first, std::int32_t end) {
  FillFrom(buffers_.values.data(), first, end);
}

// `values` points at row `first`, not at the top of the picture. The band that holds row 0 must
// come first, since it is the one that readies the frame for this file's size and depth.
void FrameSink::FillFrom(const std::byte* values, std::int32_t first, std::int32_t end) {
  // The frame's buffers only once the file has pixels to fill them: a
  // header may claim any size.
  if (first == 0) {
    Ensure(buffers_.source, FormatOf(depth_), width_, height_);
    Ensure(buffers_.result, FormatOf(depth_), width_, height_);
  }
  WithMap(depth_, [&](auto map) {
    using Map = decltype(map);
    Fill<Map>(*buffers_.source, reinterpret_cast<const typename Map::File*>(values), channels_,
              first, end);
  });
}

}  // namespace duskara::cli
