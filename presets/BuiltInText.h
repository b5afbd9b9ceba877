// The built-in presets file, as text: presets/BuiltIn.json, put into the
// program when it is built, so that the file stays the one source of the
// built-in looks and is read as every other presets file is.
#pragma once

#include <string_view>

namespace duskara::presets {

extern const std::string_view kBuiltInText;

}  // namespace duskara::presets
