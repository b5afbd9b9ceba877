#include "hostsim/Library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <vector>

namespace duskara::hostsim {
namespace {

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) error = "LoadLibrary failed with error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}
void* FindSymbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseLibrary(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* OpenLibrary(const std::string& path, std::string& error) {
  // Local binding: the effect's symbols must not leak into the host.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) error = dlerror();
  return handle;
}
void* FindSymbol(void* handle, const char* name) { return dlsym(handle, name); }
void CloseLibrary(void* handle) { dlclose(handle); }
#endif

}  // namespace

EffectLibrary::EffectLibrary(const std::string& path) : path_(path) {
  std::string error;
  handle_ = OpenLibrary(path, error);
  if (handle_ == nullptr) throw LoadError("cannot load effect library " + path + ": " + error);
  mainEntry_ = reinterpret_cast<MainEntryFn>(FindSymbol(handle_, "MainEntry"));
  pluginDataEntry_ =
      reinterpret_cast<PluginDataEntryFn>(FindSymbol(handle_, "PluginDataEntryFunction2"));
  if (mainEntry_ == nullptr || pluginDataEntry_ == nullptr) {
    CloseLibrary(handle_);
    throw LoadError("effect library " + path + " does not export " +
                    (mainEntry_ == nullptr ? "MainEntry" : "PluginDataEntryFunction2"));
  }
}

EffectLibrary::~EffectLibrary() { CloseLibrary(handle_); }

std::string ExecutableDirectory() {
  std::vector<char> buffer(4096);
#if defined(_WIN32)
  const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::string path(buffer.data(), length);
  const auto slash = path.find_last_of("\\/");
#else
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  std::string path(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
  const auto slash = path.find_last_of('/');
#endif
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string DefaultEffectPath() {
#if defined(_WIN32)
  return ExecutableDirectory() + "duskara.dll";
#else
  return ExecutableDirectory() + "libduskara.so";
#endif
}

}  // namespace duskara::hostsim
