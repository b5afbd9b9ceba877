// What the direct OpenEXR reader and writer share of the library.
#pragma once

namespace duskara::cli {

// The threads OpenEXR decodes and encodes chunks on: its global pool, made
// once in the process that reads or writes, of one thread a core, as
// OpenImageIO made it for its own OpenEXR reads and writes.
int ExrThreads();

}  // namespace duskara::cli
