// The bridge's one export: the image library on OpenImageIO, given to a
// tool built from the same sources, and to no other.
#include "cli/bridge/ImageLibraryOiio.h"
#include "cli/files/ImageLibrary.h"

extern "C" __attribute__((visibility("default"))) const duskara::cli::ImageLibrary*
DuskaraImageLibrary(const duskara::cli::ImageLibraryAbi* tool) {
  using namespace duskara::cli;
  if (tool == nullptr || !(*tool == ImageLibraryAbiOf(DUSKARA_BRIDGE_VERSION))) return nullptr;
  return &OpenImageIOLibrary();
}
