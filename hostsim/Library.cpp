#include "hostsim/Library.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "hostsim/Faults.h"
#include "hostsim/LibraryFile.h"

// The host's side of RegistrationRef: one registration in progress.
struct RegistrationContext {
  // Compared before `call` is followed, so it must hold the mark for as long as the registration
  // runs.
  std::uint32_t magic;
  duskara::hostsim::RegistrationCall* call;
};

namespace duskara::hostsim {
namespace {

constexpr std::uint32_t kRegistrationMagic = 0x4F565247u;  // "OVRG"
// Longer texts than any property can hold mean a pointer to something else.
constexpr std::size_t kMaxArgumentLength = 1024;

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

// Rethrows a refused list as LoadError, so that a caller of the constructor meets the same type
// for a bad list as for a failed load.
PropertyList ValidatedProperties(const std::string& path) {
  try {
    return ReadPropertyList(path);
  } catch (const PropertyListError& error) {
    throw LoadError("effect library " + path + " refused: " + error.what());
  }
}

// Copies a C string the effect passed, refusing null and runaway ones.
bool TakeText(const char* text, std::string& out) {
  if (text == nullptr) return false;
  // The scan covers at most 1025 bytes and ends at the first terminator: a text of 1024 characters
  // passes with its terminator in the last place, and one of 1025 is refused.
  const char* end = std::find(text, text + kMaxArgumentLength + 1, '\0');
  if (end == text + kMaxArgumentLength + 1) return false;
  out.assign(text, end);
  return true;
}

// Runs inside the effect's call of its registration entry. A refused text is noted in `misuse` and
// an accepted call in `calls`, so a call with a good context leaves its trace in one of the two
// lists.
ErrorCode HostRegister(RegistrationRef context, const char* effectName, const char* matchName,
                       const char* categoryKey, const char* entryPointName, std::uint32_t kind,
                       std::int32_t majorVersion, std::int32_t minorVersion,
                       std::int32_t reservedInfo, const char* supportUrl) {
  try {
    // Only the live registration's own context gets this far, so a recorded
    // call proves the effect passed the context through unchanged. A call
    // with any other context has nowhere to be recorded.
    if (context == nullptr || context->magic != kRegistrationMagic) return kHostErrorBadArgument;
    RegistrationCall& call = *context->call;
    RegistrationArguments arguments{{},           {},           {},           {}, kind,
                                    majorVersion, minorVersion, reservedInfo, {}};
    // Positions count the callback's own parameters from 1, the context being the first, so that
    // messages match its signature. The out pointers lead into `arguments`, which is moved only
    // after the loop has finished with them.
    const struct {
      int position;
      const char* text;
      std::string* out;
    } texts[] = {{2, effectName, &arguments.effectName},
                 {3, matchName, &arguments.matchName},
                 {4, categoryKey, &arguments.categoryKey},
                 {5, entryPointName, &arguments.entryPointName},
                 {10, supportUrl, &arguments.supportUrl}};
    for (const auto& text : texts) {
      if (!TakeText(text.text, *text.out)) {
        call.misuse.push_back("argument " + std::to_string(text.position) +
                              " is null or longer than " + std::to_string(kMaxArgumentLength) +
                              " characters");
        // The first bad text ends the call: later ones are not looked at, and the partly filled
        // arguments are dropped.
        return kHostErrorBadArgument;
      }
    }
    call.calls.push_back(std::move(arguments));
    return call.answer;
  } catch (...) {
    // No exception may cross into the effect, which calls this through a plain function pointer,
    // so even a failed allocation becomes an error code.
    return kHostErrorBadArgument;
  }
}

// Both values must have the same type T, which is why callers widen the list's interface numbers
// to int32 first. Strings are quoted in the message so that empty ones and stray spaces show.
template <typename T>
void Agree(int position, const char* what, const T& argument, const T& property, const char* key) {
  if (argument == property) return;
  std::string text = "registration argument " + std::to_string(position) + " (" + what + ") ";
  if constexpr (std::is_same_v<T, std::string>) {
    text += "\"" + argument + "\" differs from property " + key + ", \"" + property + "\"";
  } else {
    text += std::to_string(argument) + " differs from property " + key + ", " +
            std::to_string(property);
  }
  throw RegistrationError(text);
}

}  // namespace

// `properties_` is initialised before the body runs, so a refused list throws before the library
// is opened. That order matters because opening a library can already run its initialisers.
EffectLibrary::EffectLibrary(const std::string& path)
    : path_(path), properties_(ValidatedProperties(path)) {
  std::string error;
  handle_ = OpenLibrary(path, error);
  if (handle_ == nullptr) throw LoadError("cannot load effect library " + path + ": " + error);
  const std::string& entryPoint = properties_.entryPointName;
  mainEntry_ = reinterpret_cast<MainEntryFn>(FindSymbol(handle_, entryPoint.c_str()));
  pluginDataEntry_ =
      reinterpret_cast<PluginDataEntryFn>(FindSymbol(handle_, kRegistrationEntryName));
  if (mainEntry_ == nullptr || pluginDataEntry_ == nullptr) {
    // A constructor that throws gets no destructor call, so the handle must be closed here. When
    // both symbols are missing, the message names the main entry point.
    CloseLibrary(handle_);
    throw LoadError("effect library " + path + " does not export " +
                    (mainEntry_ == nullptr ? entryPoint : kRegistrationEntryName));
  }
}

EffectLibrary::~EffectLibrary() { CloseLibrary(handle_); }

RegistrationCallback HostRegistrationCallback() { return HostRegister; }

RegistrationCall CallRegistration(const EffectLibrary& library, ErrorCode answer) {
  RegistrationCall call;
  // Set before the call, because the callback reads the answer from this record while the effect
  // is still running.
  call.answer = answer;
  RegistrationContext context{kRegistrationMagic, &call};
  // The last two arguments are not read by the effect; give it nothing.
  call.result = library.pluginDataEntry()(&context, HostRegister, nullptr, nullptr);
  context.magic = 0;  // a late callback must not find this registration
  return call;
}

// The order of the checks decides which message appears. A refused argument also tends to change
// the result and leaves `calls` short, so `misuse` comes first, as it names the argument at fault.
void CheckRegistration(const PropertyList& list, const RegistrationCall& call) {
  if (!call.misuse.empty()) {
    throw RegistrationError("the registration callback refused a call: " + call.misuse.front());
  }
  if (call.result != call.answer) {
    throw RegistrationError("PluginDataEntryFunction2 gave " + std::to_string(call.result) +
                            ", not the callback's " + std::to_string(call.answer));
  }
  // Must come before front() below, which needs an entry. A call refused for its context leaves no
  // record, so it can show up here as 0 times.
  if (call.calls.size() != 1) {
    throw RegistrationError("the registration callback was called " +
                            std::to_string(call.calls.size()) + " times, not once");
  }
  const RegistrationArguments& arguments = call.calls.front();
  Agree(2, "effect name", arguments.effectName, list.effectName, "name");
  Agree(3, "match name", arguments.matchName, list.matchName, "eMNA");
  Agree(4, "category key", arguments.categoryKey, list.categoryKey, "catg");
  Agree(5, "entry point", arguments.entryPointName, list.entryPointName, "8664");
  Agree(6, "kind", arguments.kind, list.kind, "kind");
  // The braces widen the value and would not compile if the conversion could lose any of it.
  Agree(7, "interface major version", arguments.majorVersion, std::int32_t{list.interfaceMajor},
        "eSVR");
  Agree(8, "interface minor version", arguments.minorVersion, std::int32_t{list.interfaceMinor},
        "eSVR");
  // Argument 9, the reserved-information value, is a field of its own: the
  // property of that name holds something else.
  Agree(10, "support address", arguments.supportUrl, list.supportUrl, "eURL");
}

// Uses the default answer, success, so a result other than success is reported before the finer
// checks. An effect that passes on the callback's refusal therefore fails here with the bare code,
// not with the text in `misuse`.
RegistrationArguments Register(const EffectLibrary& library) {
  const RegistrationCall call = CallRegistration(library);
  if (call.result != kErrorSuccess) {
    throw RegistrationError("PluginDataEntryFunction2 of " + library.path() + " gave " +
                            std::to_string(call.result));
  }
  CheckRegistration(library.properties(), call);
  return call.calls.front();
}

std::string ExecutableDirectory() {
  std::vector<char> buffer(4096);
#if defined(_WIN32)
  const DWORD length =
      GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  std::string path(buffer.data(), length);
  const auto slash = path.find_last_of("\\/");
#else
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink adds no terminator, so the length bounds the text; a failure (-1) gives an empty
  // path.
  std::string path(buffer.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
  const auto slash = path.find_last_of('/');
#endif
  // The cut keeps the separator: "/opt/host/run" gives "/opt/host/". Without a separator the
  // result is empty, and DefaultEffectPath is then a bare file name.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ToolLibraryPath(const std::string& file) {
#if defined(_WIN32)
  return ExecutableDirectory() + file;
#else
  const std::string beside = ExecutableDirectory() + file;
  const std::filesystem::path installed =
      (std::filesystem::path(ExecutableDirectory()) / DUSKARA_EFFECT_DIR_FROM_BIN / file)
          .lexically_normal();
  std::error_code error;
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error))
    return installed.string();
  return beside;
#endif
}

std::string DefaultEffectPath() {
#if defined(_WIN32)
  return ToolLibraryPath("duskara.dll");
#else
  return ToolLibraryPath("libduskara.so");
#endif
}

}  // namespace duskara::hostsim
