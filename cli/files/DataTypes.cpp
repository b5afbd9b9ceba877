/*
 * Maps render depths to stored file types and back, and turns those types into text and text into
 * types, by fixed comparisons and one constant table, with no state kept between calls.
 */
#include "cli/files/DataTypes.h"

namespace duskara::cli {
namespace {

using TypeDesc = ValueType;

// The stored types --data-type offers.
struct NamedType {
  const char* name;
  TypeDesc::BaseType type;
};
constexpr NamedType kDataTypes[] = {{"uint8", TypeDesc::UINT8},
                                    {"uint16", TypeDesc::UINT16},
                                    {"half", TypeDesc::HALF},
                                    {"float", TypeDesc::FLOAT}};

}  // namespace

TypeDesc FileTypeOf(Depth depth) {
  switch (depth) {
    case Depth::k8:
      return TypeDesc::UINT8;
    case Depth::k16:
      return TypeDesc::UINT16;
    case Depth::kFloat:
      // Leaves the switch so that the final return serves kFloat and any value outside the
      // enumerators alike.
      break;
  }
  return TypeDesc::FLOAT;
}

Depth DepthOfFileType(TypeDesc type) {
  if (type == TypeDesc::UINT8) return Depth::k8;
  if (type == TypeDesc::UINT16) return Depth::k16;
  // The way back is lossy: HALF gives kFloat here, which FileTypeOf turns into FLOAT.
  return Depth::kFloat;
}

std::optional<TypeDesc> DataTypeNamed(const std::string& name) {
  // The match is exact, case included: "half" is found, "Half" is not.
  for (const NamedType& named : kDataTypes)
    if (name == named.name) return TypeDesc(named.type);
  return std::nullopt;
}

std::string DataTypeName(TypeDesc type) {
  // Display text only: DataTypeNamed takes "uint8", not "8-bit".
  if (type == TypeDesc::UINT8) return "8-bit";
  if (type == TypeDesc::UINT16) return "16-bit";
  if (type == TypeDesc::HALF) return "half";
  if (type == TypeDesc::FLOAT) return "float";
  return type.name();
}

}  // namespace duskara::cli
