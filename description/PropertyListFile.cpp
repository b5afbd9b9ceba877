// Writes the property list's bytes to the file named by its argument, for
// the Windows resource compiler. A program of the build machine, so the
// resource holds exactly the compile-time bytes of PropertyList.h.
#include <cstdio>

#include "description/PropertyList.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argc > 0 ? argv[0] : "PropertyListFile");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const auto& bytes = duskara::properties::kPropertyList;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
