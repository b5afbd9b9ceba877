// The effect as the tool uses it: the library loaded and checked once, and
// hosts that each have the effect applied with the user's control values.
// Every worker thread renders with a host of its own, all set up alike.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "cli/looks/ControlOptions.h"
#include "cli/render/CoreRows.h"
#include "hostsim/Host.h"
#include "hostsim/Library.h"
#include "hostsim/Renderer.h"
#include "presets/Presets.h"

namespace duskara::cli {

// Thrown by a render whose stop was requested: its result is incomplete.
class RenderStopped : public std::runtime_error {
 public:
  RenderStopped() : std::runtime_error("the render was stopped") {}
};

// Options every command that renders shares.
struct SessionOptions {
  std::string library;         // empty: the library beside the executable
  std::string hostVersion;     // "MAJOR.MINOR"; empty: the stand-in host's own
  bool planned = false;        // PlanRender and RenderPlanned instead of RenderFrame
  bool throughEffect = false;  // through the effect library and the host, not the core's rows
  unsigned threads = 0;        // all threads the run may use; 0: one per core
  ControlRequests controls;    // by option name
  // Values for the controls that no option sets.
  std::optional<presets::Preset> preset;
};

// An effect library as the host takes it on: its property list read and
// validated, the library loaded, and registered.
struct LoadedEffect {
  std::unique_ptr<hostsim::EffectLibrary> library;
  hostsim::RegistrationArguments registration;
};

// Loads and registers the effect library (the default one for an empty
// path); throws Failure naming the library and the fault.
LoadedEffect LoadEffect(const std::string& path);

// "12.10" as the host's interface version; throws UsageError.
void ParseHostVersion(const std::string& text, hostsim::HostSettings& settings);

class Session {
 public:
  // Loads the library, sets up one host and resolves the control options,
  // and the preset's values for the controls they leave, against its
  // controls. Throws UsageError or Failure.
  explicit Session(const SessionOptions& options);

  // A new host with the effect applied (Startup, DefineControls) and the
  // control values set; `iterationThreads` for its iteration services.
  std::unique_ptr<hostsim::Host> MakeHost(unsigned iterationThreads) const;

  // Renders `source` into `result` (same size and format) at `time` with
  // the controls of `host`, which has its time set: through the effect
  // when ThroughEffect(), else through the core's rows on the session's
  // threads. Several threads may render at once, each with its own host.
  // Gives the effect's result; the core's rows cannot fail. Once `stop` is
  // requested the core's rows leave the parts not begun, and the render
  // throws RenderStopped (through the effect it is asked before and after).
  ErrorCode Render(hostsim::Host& host, hostsim::Image& source, hostsim::Image& result,
                   std::int32_t time, const std::stop_token& stop = {});

  // Whether renders go through the effect library and the host: asked for,
  // or needed by an option that only the effect and the host can honour
  // (another library, another host version, planned rendering).
  bool ThroughEffect() const { return throughEffect_; }

  // The first host, already set up; its controls hold the user's values.
  hostsim::Host& host() { return *host_; }
  hostsim::RenderPath path() const { return path_; }
  unsigned threads() const { return threads_; }
  // The core's rows' threads; null when renders go through the effect.
  parts::PartPool* pool() const { return pool_.get(); }
  const std::vector<ControlSetting>& settings() const { return settings_; }

 private:
  LoadedEffect effect_;
  hostsim::HostSettings hostSettings_;
  hostsim::RenderPath path_;
  unsigned threads_;
  std::vector<ControlSetting> settings_;
  std::unique_ptr<hostsim::Host> host_;
  bool throughEffect_ = false;
  std::unique_ptr<parts::PartPool> pool_;  // the core's rows' threads
};

// A host with the effect applied; throws Failure when Startup or
// DefineControls fails.
std::unique_ptr<hostsim::Host> SetUpHost(const hostsim::EffectLibrary& library,
                                         const hostsim::HostSettings& settings);

}  // namespace duskara::cli
