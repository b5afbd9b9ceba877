// An image held whole in memory, written as an output file with every write
// checked, as the tool's rendered frames are (CheckedFile, Formats.h).
#pragma once

#include "cli/files/Header.h"
#include "cli/files/ImageLibrary.h"
#include "cli/files/PendingFile.h"

namespace duskara::cli {

// Writes `image`, stored as `type`, into the hidden file of `file` in the
// format its extension names. Throws Failure with the system's reason for a
// write that failed, else with the writer's; commits nothing.
void WriteBuffer(const PendingFile& file, LibraryPicture& image, ValueType type);

}  // namespace duskara::cli
