// The stand-in host's finding of the property list in a library file, of
// either format: hostile files refused without work beyond their size.
#include <gtest/gtest.h>

#include <string>

#include "hostsim/LibraryFile.h"
#include "tests/support/Files.h"
#include "tests/support/HostileLibraries.h"

namespace duskara {
namespace {

using hostsim::PropertyListError;
using testing::Bytes;

// Files shaped so that a reader doing more than a bounded amount of work per
// entry of the file takes many seconds (the property list is read before
// any of the library's code runs, so such a file is the first thing a host
// meets). The test's CTest timeout is the bound; a linear reader refuses
// each within milliseconds.
TEST(PropertyListRefusal, HostileFilesAreRefusedWithoutWorkBeyondTheirSize) {
  const struct {
    const char* what;
    Bytes file;
    std::string message;
  } cases[] = {
      // 1.2 MB: 131070 root entries naming one name of 65535 characters.
      {"PE, every resource entry naming one long name", testing::PeWithOneLongName(131070, 65535),
       "no property list: the library has no OVPL resource"},
      // 3.6 MB: 65535 section headers and 131070 root entries.
      {"PE, many sections before the resource section", testing::PeWithManySections(65535, 131070),
       "no property list: the library has no OVPL resource"},
      // 7.8 MB: 60000 section headers, all naming a 4 MB name without end.
      {"ELF, section names without a terminator",
       testing::ElfWithUnterminatedNames(60000, 4u << 20),
       "no property list: the library has no section ovpl_16000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      hostsim::FindPropertyListBytes(c.file);
      ADD_FAILURE() << "accepted";
    } catch (const PropertyListError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace duskara
