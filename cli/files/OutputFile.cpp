#include "cli/files/OutputFile.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"
#include "cli/base/QuietLibraries.h"
#include "cli/base/Stages.h"
#include "cli/base/Terminal.h"
#include "cli/files/CheckedFile.h"
#include "cli/files/DataTypes.h"
#include "cli/files/ExrOutput.h"
#include "cli/files/Formats.h"
#include "cli/files/JpegMarkers.h"
#include "cli/files/JpegOutput.h"
#include "cli/files/Metadata.h"
#include "cli/files/PendingFile.h"
#include "cli/files/PixelMaps.h"
#include "cli/files/PngOutput.h"
#include "cli/files/TiffOutput.h"

namespace duskara::cli {
namespace {

using hostsim::Image;
using TypeDesc = ValueType;

}  // namespace

bool WritesDirectly(const std::string& format, const Header& header, Depth depth) {
  return (format == "tiff" && WritesTiffDirectly(header, depth)) ||
         (format == "openexr" && WritesExrDirectly(header, depth)) ||
         (format == "png" && WritesPngDirectly(header, depth)) ||
         (format == "jpeg" && WritesJpegDirectly(header, depth));
}

std::int32_t WriteBandRows(const OutputPlan& plan, Depth depth) {
  const std::size_t valueBytes =
      WithMap(depth, [](auto map) { return sizeof(typename decltype(map)::File); });
  const std::size_t rowBytes = static_cast<std::size_t>(plan.header.width) *
                               static_cast<std::size_t>(plan.header.nchannels) * valueBytes;
  // OpenEXR's own writer takes tiles a row of them at a time.
  if (plan.format == "openexr" && plan.header.tile_height > 0 &&
      WritesExrDirectly(plan.header, depth))
    return BlockBandRows(plan.header.height, plan.header.tile_height, rowBytes);
  return BandRows(plan.header, plan.format, rowBytes);
}

BandWriter::BandWriter(PendingFile& file, const OutputPlan& plan, Depth depth)
    : shown_(file.path()),
      cannot_("cannot write " + file.path()),
      depth_(depth),
      byName_(WritesByName(plan.format)),
      header_(plan.header) {
  const StageClock clock(Stage::kWrite);
  const LibraryWork work(cannot_);
  const QuietLibraries quiet;
  const std::string& target = file.temporaryPath();
  checked_ = std::make_unique<CheckedFile>(file);
  band_ = WriteBandRows(plan, depth_);
  if (plan.format == "tiff" && WritesTiffDirectly(header_, depth_)) {
    byName_ = false;
    tiff_ = std::make_unique<TiffWriter>(*checked_, header_, shown_);
    return;
  }
  if (plan.format == "openexr" && WritesExrDirectly(header_, depth_)) {
    byName_ = false;
    exr_ = std::make_unique<ExrWriter>(*checked_, header_, shown_);
    return;
  }
  if (plan.format == "png" && WritesPngDirectly(header_, depth_)) {
    png_ = std::make_unique<PngWriter>(*checked_, header_, shown_);
    return;
  }
  if (plan.format == "tiff" && NeedsBigTiff(SizeOf(header_)))
    header_.attribute(kBigTiffAttribute, 1);
  const auto open = [&](const Header& header) {
    std::string error;
    auto out = Images().CreateOutput(target, error);
    if (!out) Fail(OneLineOr(error, "no image format is known by its extension"));
    checked_->Restart();
    const bool opened = out->open(target, header, byName_ ? nullptr : checked_.get());
    return std::make_pair(std::move(out), opened);
  };
  // The direct writer takes only texts a JPEG file holds whole, so what
  // FitJpegMarkers leaves out is the other writer's concern.
  if (plan.format == "jpeg" && WritesJpegDirectly(header_, depth_)) {
    byName_ = false;
    jpeg_ = std::make_unique<JpegWriter>(*checked_, header_, shown_);
    return;
  }
  if (plan.format == "jpeg")
    for (const std::string& left : FitJpegMarkers(header_))
      Warn(shown_ + ": written without the input's " + left + ", more than a JPEG file holds");
  bool opened = false;
  std::tie(out_, opened) = open(header_);
  // A writer may refuse the input's colour profile (libpng checks it more
  // strictly than JPEG or TIFF do); the output goes without it, and says so.
  if (!opened && checked_->failure() == 0 && header_.find_attribute(kIccProfile)) {
    const std::string why = OneLineOr(out_->geterror(), "refused");
    EraseIccProfile(header_);
    std::tie(out_, opened) = open(header_);
    if (opened) Warn(shown_ + ": written without the input's ICC profile: " + why);
  }
  if (!opened) Fail(OneLineOr(out_->geterror(), "cannot open"));
  // CheckWritable ran before the render; this only guards against a writer
  // that changed its mind.
  const Header taken = out_->header();
  if (taken.format != header_.format || taken.nchannels != header_.nchannels) {
    out_->close();
    Fail("the format cannot hold " + DataTypeName(header_.format) + " pixels");
  }
}

BandWriter::~BandWriter() {
  tiff_.reset();
  jpeg_.reset();
  exr_.reset();
  png_.reset();
  if (!out_) return;
  const LibraryWork work(cannot_);
  const QuietLibraries quiet;
  try {
    out_.reset();  // a writer left unfinished by a failure; its file is not kept
  } catch (...) {
  }
}

void BandWriter::Fail(const std::string& why) {
  // The reason a write failed comes before the writer's own account of it.
  if (byName_) checked_->FindWhyWriterFailed();
  checked_->ThrowIfFailed();
  throw Failure(cannot_ + ": " + why);
}

void BandWriter::Write(const Image& image, std::int32_t at, std::int32_t first, std::int32_t end,
                       std::vector<std::byte>& values, parts::PartPool* pool) {
  const StageClock clock(Stage::kWrite);
  const LibraryWork work(cannot_);
  const QuietLibraries quiet;
  const int channels = header_.nchannels;
  // The render's values as its depth's file type; the writer converts them
  // to the stored type, when that is another, once.
  const bool written = WithMap(depth_, [&](auto map) {
    using Map = decltype(map);
    using File = typename Map::File;
    const std::size_t rowValues =
        static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(channels);
    // A writer of the tool's own: the file is lost with the first write
    // that failed.
    const auto direct = [&](auto& writer) {
      File* room = reinterpret_cast<File*>(writer->Room(end - first));
      ShareRows(pool, 0, end - first, rowValues * sizeof(File),
                [&](std::int32_t from, std::int32_t to) {
                  Pack<Map>(image, channels, at + from, at + to,
                            room + static_cast<std::size_t>(from) * rowValues);
                });
      writer->Filled(end - first);
      if (checked_->failure() != 0) {
        writer.reset();
        Fail("write error");
      }
      return true;
    };
    if (tiff_) return direct(tiff_);
    if (jpeg_) return direct(jpeg_);
    if (exr_) return direct(exr_);
    if (png_) return direct(png_);
    File* data = Room<File>(values, rowValues * static_cast<std::size_t>(end - first));
    ShareRows(pool, 0, end - first, rowValues * sizeof(File),
              [&](std::int32_t from, std::int32_t to) {
                Pack<Map>(image, channels, at + from, at + to,
                          data + static_cast<std::size_t>(from) * rowValues);
              });
    if (!out_->WriteRows(first, end, FileTypeOf(depth_), data)) return false;
    // The file is lost with the first write that failed.
    return checked_->failure() == 0;
  });
  if (!written) {
    const std::string why = OneLineOr(out_->geterror(), "write error");
    out_->close();
    out_.reset();
    Fail(why);
  }
}

void BandWriter::Finish() {
  const LibraryWork work(cannot_);
  const QuietLibraries quiet;
  if (tiff_ || jpeg_ || exr_ || png_) {
    {
      const StageClock clock(Stage::kWrite);
      if (tiff_) tiff_->Finish();
      if (jpeg_) jpeg_->Finish();
      if (exr_) exr_->Finish();
      if (png_) png_->Finish();
    }
    tiff_.reset();
    jpeg_.reset();
    exr_.reset();
    png_.reset();
    checked_->Finish();
    return;
  }
  // A writer's messages after a good close are not shown: OpenImageIO 2.4's
  // TIFF writer leaves one about its Exif directory on every file.
  const bool closed = [&] {
    const StageClock clock(Stage::kWrite);
    return out_->close();
  }();
  const std::string why = closed ? "" : OneLineOr(out_->geterror(), "write error");
  out_.reset();
  if (!closed) Fail(why);
  checked_->Finish();
}

void WriteImage(PendingFile& file, const Image& image, const OutputPlan& plan,
                std::vector<std::byte>& values) {
  BandWriter writer(file, plan, DepthOfFormat(image.format()));
  const std::int32_t band = writer.BandHeight();
  for (std::int32_t y = 0; y < image.height(); y += band) {
    const std::int32_t end = std::min(image.height(), y + band);
    writer.Write(image, y, y, end, values);
  }
  writer.Finish();
}

}  // namespace duskara::cli
