// duskara info and duskara controls: what the effect tells the host about
// itself, and which colour controls it greys out in a tone mode.
#pragma once

#include <string>

#include "cli/render/Session.h"

namespace duskara::cli {

// Prints the library's property list, registration values, About text,
// version and flags, and its controls with identifiers and defaults. Of a
// Windows library, which cannot be loaded here, only what its file shows:
// the property list and the export table; a damaged list or other exports
// than the effect's two then fail after they are shown.
void RunInfo(const std::string& library);

// The tool's version, then the effect library's path and version as the
// effect reports it at Startup (`library`, or the default one), and the
// versions of OpenImageIO and OpenColorIO, one a line. The tool's line is
// printed before the library is loaded; throws Failure when it cannot be.
std::string VersionText(const std::string& library);

// Sets Tones as `options.controls` says, sends ControlChanged as the host
// does when the user changes it, and prints how the colour controls are
// shown afterwards, as the control-UI service recorded it.
void RunControls(const SessionOptions& options);

}  // namespace duskara::cli
