/*
 * Writes an in-memory image through the image library into the pending file's temporary path, and
 * on failure prefers the system's reason to the writer's own text.
 */
#include "cli/files/BufferOutput.h"

#include <string>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"
#include "cli/files/CheckedFile.h"
#include "cli/files/Formats.h"

namespace duskara::cli {

void WriteBuffer(const PendingFile& file, LibraryPicture& image, ValueType type) {
  const std::string cannot = "cannot write " + file.path();
  const LibraryWork work(cannot);
  CheckedFile checked(file.temporaryPath(), file.path());
  const bool byName = WritesByName(FormatOfExtension(file.path()));
  if (!Images().Write(image, file.temporaryPath(), type, byName ? nullptr : &checked)) {
    // A writer that works by name bypasses `checked`, so no errno is recorded until this looks for
    // one.
    if (byName) checked.FindWhyWriterFailed();
    checked.ThrowIfFailed();
    throw Failure(cannot + ": " + OneLine(image.geterror()));
  }
  checked.Finish();
}

}  // namespace duskara::cli
