// What an output keeps of its input's metadata: every attribute the
// output's format can hold, but what the render changes (the channels, the
// data type, the writing software) and what describes the file as read.
#pragma once

#include <string>

#include "cli/files/IccProfile.h"
#include "cli/files/InputFile.h"

namespace duskara::cli {

// The bits of the stored type a file really uses (10-bit DPX, 12-bit TIFF).
inline constexpr const char* kBitsPerSample = "oiio:BitsPerSample";

// Adds to `out`, the header of an output of `format`, the input's metadata
// as the output keeps it.
void KeepMetadata(Header& out, const InputHeader& input, const std::string& format);

// Leaves the colour profile out of a header.
void EraseIccProfile(Header& header);

}  // namespace duskara::cli
