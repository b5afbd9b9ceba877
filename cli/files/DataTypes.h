// The stored types of image files: the ones --data-type offers by name,
// how the tool shows them, and how they relate to the render depths.
#pragma once

#include <optional>
#include <string>

#include "cli/files/Depth.h"
#include "cli/files/Header.h"

namespace duskara::cli {

// The type a depth's values have in files: uint8, uint16 (mapped as in
// Depth.h) or float.
ValueType FileTypeOf(Depth depth);

// The depth a file of a stored type renders at: 8-bit files at 8-bit,
// 16-bit at 16-bit, every other type (half, float, other integers) at
// float.
Depth DepthOfFileType(ValueType type);

// The stored types --data-type offers, by name ("uint8", "uint16", "half",
// "float"); nothing for another name.
std::optional<ValueType> DataTypeNamed(const std::string& name);
// A stored type's name as the tool shows it: "8-bit", "16-bit", "half",
// "float", or OpenImageIO's name of another.
std::string DataTypeName(ValueType type);

}  // namespace duskara::cli
