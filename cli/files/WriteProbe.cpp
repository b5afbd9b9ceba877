#include "cli/files/WriteProbe.h"

#include <memory>
#include <utility>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"
#include "cli/base/QuietLibraries.h"
#include "cli/files/CheckedFile.h"
#include "cli/files/Compression.h"
#include "cli/files/DataTypes.h"
#include "cli/files/Formats.h"
#include "cli/files/ImageLibrary.h"
#include "cli/files/OutputFile.h"
#include "cli/files/PendingFile.h"

namespace duskara::cli {

void CheckWritable(const std::string& output, const OutputPlan& plan, const OutputOptions& options,
                   std::unique_ptr<PendingFile>* flushLater) {
  const std::string work = "cannot write " + output;
  const LibraryWork during(work);
  const QuietLibraries quiet;
  const std::string cannot = work + ": ";
  if (WritesDirectly(plan.format, plan.header, plan.depth)) {
    // The tool's own writer holds the plan as it stands; what is left to
    // probe is the folder, with a pixel written through that writer.
    auto probe = std::make_unique<PendingFile>(output);
    if (flushLater) probe->SyncLater();
    OutputPlan pixel = plan;
    pixel.header = ProbeHeader(plan);
    const hostsim::Image image(FormatOf(plan.depth), 1, 1);
    std::vector<std::byte> values;
    BandWriter writer(*probe, pixel, plan.depth);
    writer.Write(image, 0, 0, 1, values);
    writer.Finish();
    if (flushLater) *flushLater = std::move(probe);
    return;
  }
  auto out = WriterFor(output);
  const std::string& format = plan.format;
  const Header header = ProbeHeader(plan);
  const int channels = header.nchannels;
  if (channels == 4 && !out->supports("alpha"))
    throw UsageError(cannot + format +
                     " files cannot hold alpha; use --channels rgb or another format");

  auto probe = std::make_unique<PendingFile>(output);
  if (flushLater) probe->SyncLater();
  CheckedFile file(*probe);
  const bool byName = WritesByName(format);
  // A write that failed (a full disk) is the file's failure, not the
  // format's refusal.
  if (!out->open(probe->temporaryPath(), header, byName ? nullptr : &file)) {
    if (byName) file.FindWhyWriterFailed();
    file.ThrowIfFailed();
    throw UsageError(cannot + OneLineOr(out->geterror(), "the format refuses these pixels"));
  }
  const Header opened = out->header();
  const bool holds = opened.format == header.format && opened.nchannels == channels;
  // A complete image, so that the writer closes without complaint.
  const std::vector<float> pixel(static_cast<std::size_t>(channels), 0.0f);
  out->WriteRows(0, 1, ValueType::FLOAT, pixel.data());
  out->close();
  file.Finish();
  if (!holds)
    throw UsageError(cannot + format + " files cannot hold " + DataTypeName(header.format) +
                     " pixels; use --data-type or another format");
  // A writer falls back on its default for a compression it cannot apply to
  // these pixels (TIFF's jpeg to 16-bit ones); the file says what it got.
  if (options.compression) {
    std::string ignored;
    const auto back = Images().OpenInput(format, probe->temporaryPath(), nullptr, ignored);
    const std::string got = back ? CompressionOf(back->header()) : std::string();
    if (!back) Images().TakeError();
    if (!got.empty() && got != options.compression->name)
      throw UsageError(cannot + format + " files cannot hold " + DataTypeName(header.format) +
                       (channels == 4 ? " RGBA" : " RGB") + " pixels with " +
                       options.compression->name + " compression");
  }
  if (flushLater) *flushLater = std::move(probe);
}

}  // namespace duskara::cli
