// What a JPEG file cannot hold of an output's metadata.
//
// The JPEG writer puts the description, the Exif block, the IPTC block and
// XMP each in one marker segment, which holds at most 65533 bytes; one
// larger makes the JPEG library end the process. The texts that overfill
// them are left out before writing, longest first.
#pragma once

#include <string>
#include <vector>

#include "cli/files/Header.h"

namespace duskara::cli {

// Leaves out of `header` the text attributes a JPEG file cannot hold, and
// returns their names with their sizes, such as "ImageDescription (70000
// bytes)".
std::vector<std::string> FitJpegMarkers(Header& header);

}  // namespace duskara::cli
