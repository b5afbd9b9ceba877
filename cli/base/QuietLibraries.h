// What libraries print on stderr by themselves, kept out of the tool's
// output.
#pragma once

namespace duskara::cli {

// While one of these lives, what libraries print on stderr by themselves
// (libpng prints its errors there) is kept out of the tool's output: the
// tool reports a failure once, as one line, from the error text the library
// also returns. It is kept aside, not lost: should a library end the
// process, its last line is shown (FatalPaths.h). Nests, and may be held by
// several threads at once. The tool itself draws on its terminal stream
// (Terminal.h) meanwhile.
class QuietLibraries {
 public:
  QuietLibraries();
  ~QuietLibraries();
  QuietLibraries(const QuietLibraries&) = delete;
  QuietLibraries& operator=(const QuietLibraries&) = delete;
};

}  // namespace duskara::cli
