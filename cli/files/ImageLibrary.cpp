#include "cli/files/ImageLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "cli/base/FatalPaths.h"
#include "cli/files/Sandbox.h"
#include "hostsim/Library.h"

namespace duskara::cli {
namespace {

std::mutex loading;
std::atomic<const ImageLibrary*> loaded{nullptr};
std::string failed;  // why it could not be loaded; under `loading`
std::atomic<bool> needed{false};
std::mutex placing;
std::vector<std::string> places;  // LookForImagesIn's; under `placing`

using Entry = const ImageLibrary* (*)(const ImageLibraryAbi*);

// Loads the bridge, or says why it cannot be; under `loading`.
const ImageLibrary* Load(std::string& why) {
  const std::string path = ImageLibraryPath();
  // Local: nothing of OpenImageIO's hundreds of libraries may stand in for
  // the tool's own symbols, nor the tool's for theirs.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    why = error ? error : path + ": cannot be loaded";
    return nullptr;
  }
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, kImageLibraryEntry));
  const ImageLibraryAbi abi = ImageLibraryAbiOf(DUSKARA_BRIDGE_VERSION);
  const ImageLibrary* library = entry ? entry(&abi) : nullptr;
  if (!library) {
    why = path + (entry ? " was built for another duskara than " DUSKARA_BRIDGE_VERSION
                        : " is not duskara's bridge to OpenImageIO");
    dlclose(handle);
    return nullptr;
  }
  // The handle stays open for the life of the process.
  HandleExitBefore();
  return library;
}

}  // namespace

void LookForImagesIn(std::vector<std::string> folders) {
  const std::lock_guard lock(placing);
  places = std::move(folders);
}

std::string ImageLibraryPath() {
  std::vector<std::string> folders;
  {
    const std::lock_guard lock(placing);
    folders = places;
  }
  // Found as the effect is, but for a front end that says where.
  if (folders.empty()) return hostsim::ToolLibraryPath(kImageLibraryFile);
  std::error_code error;
  for (const std::string& folder : folders) {
    const std::filesystem::path path =
        (std::filesystem::path(folder) / kImageLibraryFile).lexically_normal();
    if (std::filesystem::exists(path, error)) return path.string();
  }
  return (std::filesystem::path(folders.front()) / kImageLibraryFile).lexically_normal().string();
}

bool LoadImages() {
  if (loaded.load()) return true;
  const std::lock_guard lock(loading);
  if (loaded.load()) return true;
  if (!failed.empty()) return false;
  if (const ImageLibrary* library = Load(failed)) loaded.store(library);
  return loaded.load() != nullptr;
}

bool ImagesLoaded() { return loaded.load() != nullptr; }

bool NeededImageLibrary() { return needed.load(); }

const ImageLibrary& Images() {
  if (const ImageLibrary* library = loaded.load()) return *library;
  {
    const std::lock_guard lock(loading);
    // Behind the sandbox's walls no file opens: the decoder parent loads it
    // for the next decoder.
    if (failed.empty() && InSandbox()) {
      needed.store(true);
      throw NeedsImageLibrary();
    }
  }
  if (!LoadImages()) {
    const std::string during = CurrentLibraryWork();
    const std::lock_guard lock(loading);
    throw Failure((during.empty() ? std::string() : during + ": ") +
                  "OpenImageIO is needed, and its bridge cannot be loaded: " + failed);
  }
  return *loaded.load();
}

}  // namespace duskara::cli
