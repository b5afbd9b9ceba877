#include "cli/files/BufferOutput.h"

#include <string>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"
#include "cli/files/CheckedFile.h"
#include "cli/files/Formats.h"

namespace duskara::cli {

void WriteBuffer(const PendingFile& file, OIIO::ImageBuf& image, OIIO::TypeDesc type) {
  const std::string cannot = "cannot write " + file.path();
  const LibraryWork work(cannot);
  CheckedFile checked(file.temporaryPath(), file.path());
  const bool byName = WritesByName(FormatOfExtension(file.path()));
  if (!byName) image.set_write_ioproxy(&checked);
  image.set_write_format(type);
  if (!image.write(file.temporaryPath())) {
    if (byName) checked.FindWhyWriterFailed();
    checked.ThrowIfFailed();
    throw Failure(cannot + ": " + OneLine(image.geterror()));
  }
  checked.Finish();
}

}  // namespace duskara::cli
