// What a DPX file's generic header claims, checked before its reader sees
// it: OpenImageIO's reader takes a user-data size as it comes, allocating
// up to 4 GB for it and filling it from past the end of the header.
#pragma once

#include "cli/files/Decoder.h"

namespace duskara::cli {

// Throws the file's Failure when it is a DPX file whose user data would
// not fit between its generic header and its image.
void CheckDpxUserData(const OpenedInput& input);

}  // namespace duskara::cli
