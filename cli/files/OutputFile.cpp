#include "cli/files/OutputFile.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"
#include "cli/base/QuietLibraries.h"
#include "cli/base/Terminal.h"
#include "cli/files/CheckedFile.h"
#include "cli/files/DataTypes.h"
#include "cli/files/Formats.h"
#include "cli/files/JpegMarkers.h"
#include "cli/files/Metadata.h"
#include "cli/files/PendingFile.h"
#include "cli/files/PixelMaps.h"

namespace duskara::cli {
namespace {

using hostsim::Image;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

}  // namespace

void WriteImage(const PendingFile& file, const Image& image, const OutputPlan& plan,
                std::vector<std::byte>& values) {
  const std::string cannot = "cannot write " + file.path();
  const LibraryWork work(cannot);
  const QuietLibraries quiet;
  const Depth depth = DepthOfFormat(image.format());
  const std::string& target = file.temporaryPath();
  CheckedFile checked(target, file.path());
  const bool byName = WritesByName(plan.format);
  // The reason a write failed comes before the writer's own account of it.
  const auto fail = [&](const std::string& why) {
    if (byName) checked.FindWhyWriterFailed();
    checked.ThrowIfFailed();
    throw Failure(cannot + ": " + why);
  };
  const auto open = [&](const ImageSpec& header) {
    auto out = OIIO::ImageOutput::create(target);
    if (!out) fail(OneLineOr(OIIO::geterror(), "no image format is known by its extension"));
    checked.Restart();
    if (!byName) out->set_ioproxy(&checked);
    const bool opened = out->open(target, header);
    return std::make_pair(std::move(out), opened);
  };
  ImageSpec header = plan.header;
  const int channels = header.nchannels;
  if (plan.format == "jpeg")
    for (const std::string& left : FitJpegMarkers(header))
      Warn(file.path() + ": written without the input's " + left + ", more than a JPEG file holds");
  auto [out, opened] = open(header);
  // A writer may refuse the input's colour profile (libpng checks it more
  // strictly than JPEG or TIFF do); the output goes without it, and says so.
  if (!opened && checked.failure() == 0 && header.find_attribute(kIccProfile)) {
    const std::string why = OneLineOr(out->geterror(), "refused");
    EraseIccProfile(header);
    std::tie(out, opened) = open(header);
    if (opened) Warn(file.path() + ": written without the input's ICC profile: " + why);
  }
  if (!opened) fail(OneLineOr(out->geterror(), "cannot open"));
  // CheckWritable ran before the render; this only guards against a writer
  // that changed its mind.
  if (HeaderOf(*out).format != header.format || HeaderOf(*out).nchannels != channels) {
    out->close();
    fail("the format cannot hold " + DataTypeName(header.format) + " pixels");
  }
  // The render's values as its depth's file type; the writer converts them
  // to the stored type, when that is another, once.
  const bool written = WithMap(depth, [&](auto map) {
    using Map = decltype(map);
    using File = typename Map::File;
    const std::size_t rowValues =
        static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(channels);
    const std::int32_t band = BandRows(header, plan.format, rowValues * sizeof(File));
    File* data = Room<File>(values, rowValues * static_cast<std::size_t>(band));
    const TypeDesc type = OIIO::BaseTypeFromC<File>::value;
    for (std::int32_t y = 0; y < image.height(); y += band) {
      const std::int32_t end = std::min(image.height(), y + band);
      Pack<Map>(image, channels, y, end, data);
      if (!(band == image.height()
                ? out->write_image(type, data)
                : out->write_scanlines(header.y + y, header.y + end, 0, type, data)))
        return false;
      // The file is lost with the first write that failed.
      if (checked.failure() != 0) return false;
    }
    return true;
  });
  if (!written) {
    const std::string why = OneLineOr(out->geterror(), "write error");
    out->close();
    fail(why);
  }
  // A writer's messages after a good close are not shown: OpenImageIO 2.4's
  // TIFF writer leaves one about its Exif directory on every file.
  if (!out->close()) fail(OneLineOr(out->geterror(), "write error"));
  checked.Finish();
}

}  // namespace duskara::cli
