// What the tool checks of a colour configuration file before OpenColorIO
// uses it: a file the user may not have written, which must
// neither hang nor crash the tool nor have it read without end.
#pragma once

#include <cstddef>
#include <string>

namespace duskara::cli {

// A configuration is a text of a few hundred lines; a LUT it names may be
// large, but one of more than this is none a look needs (a 256-point 3D
// cube in text is about 400 MiB, and OpenColorIO takes minutes and
// gigabytes over it).
inline constexpr std::size_t kMaxColorConfigBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxLutFileBytes = std::size_t{64} << 20;

// Throws UsageError, naming `label` ("--colorconfig FILE" or "OCIO=FILE"),
// when `file` is not a regular file (a FIFO is never waited on), is larger
// than kMaxColorConfigBytes, or OpenColorIO reads it as a configuration in
// which a look, colour space, named transform or view transform refers
// back to itself (OpenColorIO would follow the loop until its stack runs
// out), or which names a LUT file that is not a regular file or is larger
// than kMaxLutFileBytes. A file OpenColorIO cannot read at all is left for
// the caller to refuse with OpenColorIO's reason.
void CheckColorConfig(const std::string& file, const std::string& label);

}  // namespace duskara::cli
