/*
 * Turns the user's options into a loaded effect library and hosts set up alike, then renders
 * images by one of two routes. The session's constructor parses the version, loads the library,
 * sets up the first host, resolves the controls against it and last picks the route. The resolved
 * control values are kept, so that later hosts get the same ones without resolving them again. A
 * render takes its controls from the host it is given and the route and thread pool from the
 * session.
 */
#include "cli/render/Session.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "cli/base/Errors.h"
#include "cli/base/Stages.h"
#include "cli/looks/PresetControls.h"

namespace duskara::cli {
namespace {

// Whether `path` names the library beside the executable, the one built
// from the core the tool renders with.
bool IsDefaultLibrary(const std::string& path) {
  if (path.empty()) return true;
  struct stat given {};
  struct stat own {};
  // Device and inode together identify a file, so a relative path or a symbolic link to the
  // default library also counts as it. When either stat fails the answer is false, which sends
  // renders through the effect.
  return stat(path.c_str(), &given) == 0 && stat(hostsim::DefaultEffectPath().c_str(), &own) == 0 &&
         given.st_dev == own.st_dev && given.st_ino == own.st_ino;
}

}  // namespace

LoadedEffect LoadEffect(const std::string& path) {
  const std::string file = path.empty() ? hostsim::DefaultEffectPath() : path;
  try {
    LoadedEffect effect;
    effect.library = std::make_unique<hostsim::EffectLibrary>(file);
    effect.registration = hostsim::Register(*effect.library);
    return effect;
  } catch (const hostsim::RegistrationError& error) {
    throw Failure("effect library " + file + " failed to register: " + OneLine(error.what()));
  } catch (const hostsim::LoadError& error) {
    throw Failure(OneLine(error.what()));
  }
}

void ParseHostVersion(const std::string& text, hostsim::HostSettings& settings) {
  const auto dot = text.find('.');
  const auto part = [&](const std::string& digits) {
    // Five digits at most keep std::stoi within int, and the 32767 bound below keeps the later
    // cast to int16_t exact. "12.10" gives 12 and 10; "12.1.0" fails because its second part,
    // "1.0", holds a dot; "13.40000" fails on the bound.
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return -1;
    const int value = std::stoi(digits);
    return value <= 32767 ? value : -1;
  };
  const int major = dot == std::string::npos ? -1 : part(text.substr(0, dot));
  const int minor = dot == std::string::npos ? -1 : part(text.substr(dot + 1));
  if (major < 0 || minor < 0)
    throw UsageError("--host-version: malformed version \"" + text +
                     "\": expected MAJOR.MINOR, such as 12.10 or 13.28");
  settings.majorVersion = static_cast<std::int16_t>(major);
  settings.minorVersion = static_cast<std::int16_t>(minor);
}

std::unique_ptr<hostsim::Host> SetUpHost(const hostsim::EffectLibrary& library,
                                         const hostsim::HostSettings& settings) {
  auto host = std::make_unique<hostsim::Host>(library, settings);
  if (const ErrorCode code = host->Setup())
    throw Failure("the effect library " + library.path() + " failed to set up: error " +
                  std::to_string(code));
  return host;
}

Session::Session(const SessionOptions& options)
    : path_(options.planned ? hostsim::RenderPath::kPlanned : hostsim::RenderPath::kDirect),
      threads_(options.threads > 0 ? options.threads
                                   : std::max(1u, std::thread::hardware_concurrency())) {
  if (!options.hostVersion.empty()) ParseHostVersion(options.hostVersion, hostSettings_);
  effect_ = LoadEffect(options.library);
  hostSettings_.threads = threads_;
  // The host is built on the library that effect_ owns. Members are destroyed in reverse order of
  // declaration, so host_ goes before effect_.
  host_ = SetUpHost(*effect_.library, hostSettings_);
  settings_ = ResolveControls(*host_, options.controls);
  if (options.preset) {
    const auto preset = PresetSettings(*host_, *options.preset, settings_);
    settings_.insert(settings_.end(), preset.begin(), preset.end());
  }
  ApplyControls(*host_, settings_);
  // Default settings give the version to compare with, so naming that same version explicitly does
  // not force the effect's route.
  const hostsim::HostSettings standIn;
  throughEffect_ = options.throughEffect || options.planned || !IsDefaultLibrary(options.library) ||
                   hostSettings_.majorVersion != standIn.majorVersion ||
                   hostSettings_.minorVersion != standIn.minorVersion;
  if (!throughEffect_) pool_ = std::make_unique<parts::PartPool>(threads_);
}

ErrorCode Session::Render(hostsim::Host& host, hostsim::Image& source, hostsim::Image& result,
                          std::int32_t time, const std::stop_token& stop) {
  const StageClock clock(Stage::kRender);
  if (stop.stop_requested()) throw RenderStopped();
  ErrorCode code = kErrorSuccess;
  if (throughEffect_)
    code = hostsim::RenderImage(host, source, result, time, path_);
  else
    RenderCoreImage(CoreJobAt(host.controls(), time, host.input().timeScale), source, result,
                    *pool_, stop);
  // Checked again because a stop during the render may have left parts undone; it takes precedence
  // over an error code.
  if (stop.stop_requested()) throw RenderStopped();
  return code;
}

std::unique_ptr<hostsim::Host> Session::MakeHost(unsigned iterationThreads) const {
  hostsim::HostSettings settings = hostSettings_;
  // Works on a copy, so the session's own thread count stays; a request for 0 threads becomes 1.
  settings.threads = std::max(1u, iterationThreads);
  auto host = SetUpHost(*effect_.library, settings);
  ApplyControls(*host, settings_);
  return host;
}

}  // namespace duskara::cli
