// The property list in ELF libraries: the compile-time bytes as the whole
// content of their own section, which a host finds by name in the file's
// section headers without loading the library. Windows libraries carry the
// same bytes as a resource instead (duskara.rc).
#include "description/PropertyList.h"

#if defined(__ELF__)
namespace duskara {
namespace {

// Nothing refers to it: `used` keeps the compiler from dropping it, `retain`
// the linker when it collects unused sections.
[[gnu::section(DUSKARA_PROPERTY_LIST_SECTION), gnu::used,
  gnu::retain]] constexpr properties::PropertyListBytes kPropertyListSection =
    properties::kPropertyList;

}  // namespace
}  // namespace duskara
#endif
