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
#include "host/Services.h"
#include "hostsim/ControlStore.h"
#include "hostsim/Faults.h"
#include "hostsim/Journal.h"
#include "hostsim/Library.h"
#include "hostsim/PixelServices.h"

namespace duskara::hostsim {
class Host;
}

// The host's side of EffectRef.
struct EffectInstance {
  std::uint32_t magic;
  duskara::hostsim::Host* host;
};

namespace duskara::hostsim {

inline constexpr std::uint32_t kEffectInstanceMagic = 0x4F56484Fu;  // "OHVO"

// The host's time until a test sets another: frame 0 of 24 frames a second,
// in units of 1/24 second (see ControlStore.h for what times mean).
inline constexpr std::int32_t kDefaultTimeStep = 1;
inline constexpr std::int32_t kDefaultTimeScale = 24;

// What the host hands the effect as the output record of its commands.
enum class OutputRecord {
  kKept,   // one record per effect instance, handed to every command
  kFresh,  // a new record for every command: zeroed, then given the host's presets
};

struct HostSettings {
  std::int16_t majorVersion = kHostInterfaceMajor;  // the host's effect interface version
  std::int16_t minorVersion = kHostInterfaceMinor;
  unsigned threads = 0;  // worker threads of the iteration services; 0: all cores
  OutputRecord outputRecord = OutputRecord::kKept;
};

class Host {
 public:
  explicit Host(const EffectLibrary& effect, HostSettings settings = {});
  ~Host();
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
  ControlStore& controls() { return controls_; }
  Journal& journal() { return journal_; }
  Faults& faults() { return faults_; }
  PixelServices& pixels() { return pixels_; }
  const HostSettings& settings() const { return settings_; }
  const EffectLibrary& effect() const { return effect_; }
  EffectRef ref() { return &instance_; }

  // Also brings the values in the control array to `time`, and makes 1 /
  // `timeScale` seconds the unit of key times. A step or scale of 0 or
  // less throws std::invalid_argument.
  void SetTime(std::int32_t time, std::int32_t timeStep, std::int32_t timeScale);
  void SetInterfaceVersion(std::int16_t major, std::int16_t minor);
  // The host offers no broker at all.
  void RemoveBroker() { input_.broker = nullptr; }

  // The broker hands out `table` for this name and version.
  void OfferService(std::string name, std::int32_t version, const void* table);

  // Makes `host` the one whose command runs on this thread, for as long as
  // the scope lasts; Call does this itself. Lets a test call the effect's
  // inner operations with this host's records.
  class Scope {
   public:
    explicit Scope(Host* host);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Host* previous_;
  };

  // The live host behind an effect reference, or null.
  static Host* FromRef(EffectRef ref);
  // The host whose command runs on this thread, or null.
  static Host* Current();

  // Journals a call the host could not accept (calls::kMisuse).
  void RecordMisuse(std::string detail, std::int32_t index = -1);
  // Counts the call in the faults and gives the code to answer instead. A
  // fault that throws is journaled (as "threw", from `entry`) before it
  // leaves the host.
  std::optional<ErrorCode> InjectFault(std::string_view call, JournalEntry entry);

  // The broker's operations for this host.
  ErrorCode Acquire(const char* name, std::int32_t version, const void** service);
  ErrorCode Release(const char* name, std::int32_t version);

 private:
  const EffectLibrary& effect_;
  HostSettings settings_;
  EffectInstance instance_;
  Journal journal_;
  Faults faults_;
  ControlStore controls_;
  HostInput input_{};
  HostOutput output_{};
  HostOutput fresh_{};  // the latest command's own record, when fresh
  std::mutex servicesMutex_;
  std::map<std::pair<std::string, std::int32_t>, const void*> services_;
  // Last, so that its worker threads stop before the rest of the host ends.
  PixelServices pixels_{*this};
};

}  // namespace duskara::hostsim
