// The effect library as the host loads it: by path, with its two entry
// points resolved by name.
#pragma once

#include <stdexcept>
#include <string>

#include "host/Records.h"
#include "host/Registration.h"

namespace duskara::hostsim {

// A library that cannot be loaded or used; the message says why.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EffectLibrary {
 public:
  // Loads the library and resolves MainEntry and PluginDataEntryFunction2.
  // Throws LoadError.
  explicit EffectLibrary(const std::string& path);
  ~EffectLibrary();
  EffectLibrary(const EffectLibrary&) = delete;
  EffectLibrary& operator=(const EffectLibrary&) = delete;

  const std::string& path() const { return path_; }
  MainEntryFn mainEntry() const { return mainEntry_; }
  PluginDataEntryFn pluginDataEntry() const { return pluginDataEntry_; }

 private:
  std::string path_;
  void* handle_ = nullptr;
  MainEntryFn mainEntry_ = nullptr;
  PluginDataEntryFn pluginDataEntry_ = nullptr;
};

// The directory of the running executable, with a trailing separator.
std::string ExecutableDirectory();

// The effect library built beside the running executable.
std::string DefaultEffectPath();

}  // namespace duskara::hostsim
