// The effect library as the host loads it: its property list read and
// validated from the file first, then the library loaded by path and its
// two entry points resolved by name, then registration.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/Records.h"
#include "host/Registration.h"
#include "hostsim/PropertyList.h"

namespace duskara::hostsim {

// A library that cannot be loaded or used; the message says why.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A registration that disagrees with the library's property list.
class RegistrationError : public LoadError {
 public:
  using LoadError::LoadError;
};

class EffectLibrary {
 public:
  // Reads and validates the property list, and only then loads the library
  // and resolves the entry point the list names and
  // PluginDataEntryFunction2. Throws LoadError.
  explicit EffectLibrary(const std::string& path);
  ~EffectLibrary();
  EffectLibrary(const EffectLibrary&) = delete;
  EffectLibrary& operator=(const EffectLibrary&) = delete;

  const std::string& path() const { return path_; }
  const PropertyList& properties() const { return properties_; }
  MainEntryFn mainEntry() const { return mainEntry_; }
  PluginDataEntryFn pluginDataEntry() const { return pluginDataEntry_; }

 private:
  std::string path_;
  PropertyList properties_;
  void* handle_ = nullptr;
  MainEntryFn mainEntry_ = nullptr;
  PluginDataEntryFn pluginDataEntry_ = nullptr;
};

// The ten arguments of one call of the host's registration callback.
// The first, the host's context, is checked by the callback itself.
struct RegistrationArguments {
  std::string effectName;
  std::string matchName;
  std::string categoryKey;
  std::string entryPointName;
  std::uint32_t kind = 0;
  std::int32_t majorVersion = 0;
  std::int32_t minorVersion = 0;
  std::int32_t reservedInfo = 0;
  std::string supportUrl;
};

// One call of PluginDataEntryFunction2 and what the host's callback saw.
struct RegistrationCall {
  ErrorCode answer = kErrorSuccess;          // what the callback gave
  ErrorCode result = kErrorSuccess;          // what PluginDataEntryFunction2 gave
  std::vector<RegistrationArguments> calls;  // accepted callback calls, in order
  std::vector<std::string> misuse;           // refused callback calls, why
};

// Calls PluginDataEntryFunction2 once with the host's registration
// callback, which records its arguments and gives `answer`.
RegistrationCall CallRegistration(const EffectLibrary& library, ErrorCode answer = kErrorSuccess);

// Checks a registration against the property list: the callback's answer
// given back unchanged, the callback called exactly once, with the names, kind,
// interface version and support address the list holds. Throws
// RegistrationError naming the first disagreement.
void CheckRegistration(const PropertyList& list, const RegistrationCall& call);

// What the host does once per library: calls PluginDataEntryFunction2,
// requires success and checks the arguments against the list. Throws
// RegistrationError.
RegistrationArguments Register(const EffectLibrary& library);

// The host's registration callback itself, for tests of its own checks. It
// refuses a context other than the live registration's, and a null or
// runaway string, with kHostErrorBadArgument.
RegistrationCallback HostRegistrationCallback();

// The directory of the running executable, with a trailing separator.
std::string ExecutableDirectory();

// A library `file` of the running executable's: the one built beside it,
// else the one installed in the prefix's effect folder next to its own
// (PREFIX/lib/duskara for PREFIX/bin), found from where the executable is,
// not from the environment. The first when neither exists.
std::string ToolLibraryPath(const std::string& file);

// The effect library of the running executable, found so.
std::string DefaultEffectPath();

}  // namespace duskara::hostsim
