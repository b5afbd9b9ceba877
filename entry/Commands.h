// Describe and Startup: answered from constants.
#pragma once

#include "host/Records.h"

namespace duskara {

// The About text, composed and copied into the message field with the
// host's formatted-print utility, the field's text on entry appended, cut
// after 255 characters. The field always ends up terminated within its 256
// bytes and holds only the effect's text or the host's own bytes.
// kErrorUnavailable when a print reports failure (a negative count); when
// the composing print fails, nothing is copied and the host's text stays.
// Raises kErrorUnavailable, writing nothing, when the host gave no utility
// table or formatted print.
ErrorCode Describe(const HostInput& hostInput, HostOutput& hostOutput);
ErrorCode Startup(HostOutput& hostOutput);

}  // namespace duskara
