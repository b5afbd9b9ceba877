// The render written into its output's hidden file as planned, every write
// checked (CheckedFile.h); the file takes its name when its PendingFile is
// committed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/files/Depth.h"
#include "cli/files/ImageLibrary.h"
#include "cli/files/OutputPlan.h"
#include "hostsim/Image.h"
#include "parts/PartPool.h"

namespace duskara::cli {

class CheckedFile;
class JpegWriter;
class PendingFile;
class ExrWriter;
class PngWriter;
class TiffWriter;

// True when the tool's own writer of `format` takes `header` for pixels of
// `depth`, so that the image library is not needed to write it.
bool WritesDirectly(const std::string& format, const Header& header, Depth depth);

// The rows a writer of the plan takes best at once, for pixels of `depth`
// (BandRows); the whole height for tiled images.
std::int32_t WriteBandRows(const OutputPlan& plan, Depth depth);

// The render written a band of rows at a time, in order, into the pending
// file as the plan says: whole frames (WriteImage) and streamed renders
// alike. Throws Failure; a writer that failed is not used again.
class BandWriter {
 public:
  // Opens the writer for pixels of `depth`.
  BandWriter(PendingFile& file, const OutputPlan& plan, Depth depth);
  ~BandWriter();
  BandWriter(const BandWriter&) = delete;
  BandWriter& operator=(const BandWriter&) = delete;

  // WriteBandRows of its plan.
  std::int32_t BandHeight() const { return band_; }

  // Writes rows [first, end) of the output from `image`'s rows from `at`;
  // `values` is scratch. The rows are taken from the host's layout on the
  // threads of `pool` when given.
  void Write(const hostsim::Image& image, std::int32_t at, std::int32_t first, std::int32_t end,
             std::vector<std::byte>& values, parts::PartPool* pool = nullptr);
  // Closes the writer and the file, flushed to the disk (by the pending
  // file's Sync when it syncs later).
  void Finish();

 private:
  [[noreturn]] void Fail(const std::string& why);

  std::string shown_;
  std::string cannot_;
  Depth depth_;
  bool byName_;
  Header header_;
  std::unique_ptr<CheckedFile> checked_;
  std::unique_ptr<LibraryWriter> out_;
  std::unique_ptr<TiffWriter> tiff_;  // a TIFF written through libtiff itself
  std::unique_ptr<JpegWriter> jpeg_;  // a JPEG written through libjpeg itself
  std::unique_ptr<ExrWriter> exr_;    // an OpenEXR file written through OpenEXR itself
  std::unique_ptr<PngWriter> png_;    // a PNG written through libpng itself
  std::int32_t band_ = 1;
};

// Writes `image` into the pending file as the plan says; `values` is
// scratch. Throws Failure.
void WriteImage(PendingFile& file, const hostsim::Image& image, const OutputPlan& plan,
                std::vector<std::byte>& values);

}  // namespace duskara::cli
