// The stand-in host: one effect instance with the records, callbacks,
// utilities and services the real host supplies, driven command by command.
//
// Every C callback the effect can reach checks its effect reference (a
// handle with a magic number), records itself in the journal, and answers
// with a status; it never lets an exception out unless a test asked it to
// throw. The broker's operations have no context argument, so they find
// their host through the thread that runs the command.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/Records.h"
#include "hostsim/HostState.h"
#include "hostsim/Library.h"

namespace duskara::hostsim {

// The host's time until a test sets another: frame 0 of 24 frames a second,
// in units of 1/24 second (see ControlStore.h for what times mean).
inline constexpr std::int32_t kDefaultTimeStep = 1;
inline constexpr std::int32_t kDefaultTimeScale = 24;

class Host : public HostState {
 public:
  explicit Host(const EffectLibrary& effect, HostSettings settings = {});
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // What a host does when a user applies the effect: Startup, then
  // DefineControls. Gives the first non-zero result.
  ErrorCode Setup();

  // Calls MainEntry with this host's records and control array, the output
  // record from CommandOutput().
  ErrorCode Call(HostCommand command, PixelBuffer* output = nullptr, void* extra = nullptr);
  // Calls MainEntry with records of the caller's choosing; any may be null.
  ErrorCode CallWith(HostCommand command, HostInput* input, HostOutput* output,
                     ControlRecord** controls, PixelBuffer* outputBuffer, void* extra);

  HostInput& input() { return input_; }
  // The output record. Kept: the one record every command gets and the
  // effect writes. Fresh: the host's presets (a message text, flags, a
  // count a test sets), which every new record is given; the effect never
  // gets this record itself.
  HostOutput& output() { return output_; }
  // The output record for the next command: output() when kept; when
  // fresh, a new record, zeroed and given the presets, which lastOutput()
  // shows afterwards.
  HostOutput* CommandOutput();
  // The output record as the latest command that took CommandOutput() left
  // it: output() itself when kept.
  const HostOutput& lastOutput() const;
  const EffectLibrary& effect() const { return effect_; }

  // Also brings the values in the control array to `time`, and makes 1 /
  // `timeScale` seconds the unit of key times. A step or scale of 0 or
  // less throws std::invalid_argument.
  void SetTime(std::int32_t time, std::int32_t timeStep, std::int32_t timeScale);
  void SetInterfaceVersion(std::int16_t major, std::int16_t minor);
  // The host offers no broker at all.
  void RemoveBroker() { input_.broker = nullptr; }

  // The live host behind an effect reference, or null.
  static Host* FromRef(EffectRef ref) { return static_cast<Host*>(HostState::FromRef(ref)); }
  // The host whose command runs on this thread, or null.
  static Host* Current() { return static_cast<Host*>(HostState::Current()); }

 private:
  const EffectLibrary& effect_;
  HostInput input_{};
  HostOutput output_{};
  HostOutput fresh_{};  // the latest command's own record, when fresh
};

}  // namespace duskara::hostsim
