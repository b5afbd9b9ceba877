/*
 * Sizes OpenEXR's global thread pool once, at the first call, unless it already has threads, and
 * returns the count to use.
 */
#include "cli/files/ExrLibrary.h"

#include <OpenEXR/ImfThreading.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace duskara::cli {

int ExrThreads() {
  static std::once_flag made;
  std::call_once(made, [] {
    if (Imf::globalThreadCount() == 0)
      Imf::setGlobalThreadCount(
          static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  });
  return Imf::globalThreadCount();
}

}  // namespace duskara::cli
