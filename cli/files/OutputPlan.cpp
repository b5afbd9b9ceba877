/*
 * Settles how an output will be written before any pixel exists. The format name comes first, from
 * the output's extension, because later choices depend on it: whether the input's tiles are kept,
 * which metadata goes over, how half is stored and which compression applies. A finished plan can
 * then be reduced to a one-pixel header, and that header to a text key by which plans are
 * compared. Names that lead to no written format end in UsageError.
 */
#include "cli/files/OutputPlan.h"

#include <memory>
#include <utility>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"
#include "cli/base/QuietLibraries.h"
#include "cli/files/CheckedFile.h"
#include "cli/files/DataTypes.h"
#include "cli/files/Formats.h"
#include "cli/files/ImageLibrary.h"
#include "cli/files/Metadata.h"
#include "cli/files/PendingFile.h"

namespace duskara::cli {
namespace {

using TypeDesc = ValueType;

// Lets the TIFF writer store half, which it otherwise turns into float.
constexpr const char* kTiffHalf = "tiff:half";

}  // namespace

// Size, position and descriptive metadata are left out. The listed attributes are copied only
// where the plan has them, so an unset one stays unset in the probe too.
Header ProbeHeader(const OutputPlan& plan) {
  const Header& header = plan.header;
  Header probe(1, 1, header.nchannels, header.format);
  probe.alpha_channel = header.alpha_channel;
  // Set here rather than copied, since PlainPlan does not put it in its header.
  probe.attribute(kUnassociatedAlpha, 1);
  for (const char* name :
       {kCompressionAttribute, kQualityAttribute, kPngLevelAttribute, kTiffHalf, kBitsPerSample})
    if (const Attribute* value = header.find_attribute(name)) probe.attribute(value->Renamed(name));
  return probe;
}

std::unique_ptr<LibraryWriter> WriterFor(const std::string& output) {
  std::string error;  // consumed, so it cannot show up in a later message
  auto writer = Images().CreateOutput(output, error);
  if (!writer) {
    throw UsageError("cannot write " + output + ": no image format is known by its extension");
  }
  return writer;
}

namespace {

// OpenImageIO's name of the format a path's extension names.
std::string FormatOfOutput(const std::string& output) {
  // The formats written are known without asking the library.
  if (const std::string format = WriterFormatOf(output); IsWrittenFormat(format)) return format;
  const std::string work = "cannot write " + output;
  const LibraryWork during(work);
  const QuietLibraries quiet;
  const auto writer = WriterFor(output);
  // The library may know an extension that the tool does not write, so the name it reports is
  // checked as well.
  const std::string format = writer->format_name();
  if (!IsWrittenFormat(format))
    throw UsageError("cannot write " + output + ": " + format + " files are not written; duskara " +
                     "writes " + FormatList(WrittenFormats()) + " files");
  return format;
}

}  // namespace

// With no input to follow, the depth is derived from `type` and the size is 1 by 1. Channel 3 is
// alpha for four channels; -1 means there is none.
OutputPlan PlainPlan(const std::string& output, TypeDesc type, int channels) {
  OutputPlan plan;
  plan.format = FormatOfOutput(output);
  plan.depth = DepthOfFileType(type);
  plan.header = Header(1, 1, channels, type);
  plan.header.alpha_channel = channels == 4 ? 3 : -1;
  return plan;
}

OutputPlan PlanOutput(const InputHeader& input, const std::string& output,
                      const OutputOptions& options) {
  OutputPlan plan;
  plan.format = FormatOfOutput(output);
  // The render depth and the stored type are chosen separately: an 8-bit input with only a float
  // data type asked for keeps its 8-bit depth and is stored as float.
  plan.depth = options.depth.value_or(input.depth);
  // The stored type: as asked; else the depth's, when a depth is asked
  // for; else the input's.
  const TypeDesc stored = options.dataType ? *options.dataType
                          : options.depth  ? FileTypeOf(*options.depth)
                                           : input.header.format;
  // Without an option the output has colour channels even for a grey input: grey becomes 3
  // channels, grey with alpha 4.
  const int channels = options.channels.value_or(input.alpha ? 4 : 3);

  const Header& in = input.header;
  Header& header = plan.header;
  header = Header(in.width, in.height, channels, stored);
  header.x = in.x;
  header.y = in.y;
  header.full_x = in.full_x;
  header.full_y = in.full_y;
  // An input that gives no full size gets its own pixel size as the full one.
  header.full_width = in.full_width > 0 ? in.full_width : in.width;
  header.full_height = in.full_height > 0 ? in.full_height : in.height;
  // Tile sizes carry over only within one format.
  if (plan.format == input.format) {
    header.tile_width = in.tile_width;
    header.tile_height = in.tile_height;
  }
  header.alpha_channel = channels == 4 ? 3 : -1;
  KeepMetadata(header, input, plan.format);
  // Given after KeepMetadata, so the plan's own value is the last one set under this name.
  header.attribute(kUnassociatedAlpha, 1);
  if (stored == TypeDesc::HALF && plan.format == "tiff") header.attribute(kTiffHalf, 1);
  ApplyCompression(header, plan.format, output, options.compression, options.quality);
  return plan;
}

// Built from the probe, so two plans that differ only in size or in a description share a key,
// while 3 and 4 channels give different ones. The attributes' fixed order in ProbeHeader keeps the
// key the same for like plans.
std::string WritableKey(const OutputPlan& plan) {
  const Header probe = ProbeHeader(plan);
  std::string key = plan.format + "/" + probe.format.name() + "/" + std::to_string(probe.nchannels);
  for (const Attribute& value : probe.extra_attribs)
    key += "/" + value.name() + "=" + value.get_string();
  return key;
}

}  // namespace duskara::cli
