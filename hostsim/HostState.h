// What a stand-in host's callbacks and services reach: its settings, its
// journal and faults, its controls, the services its broker hands out and
// its pixel records. The callbacks and services find it through an effect
// reference (a handle with a magic number) or through the thread that runs
// the command; Host, which drives the effect, is built on it, so that the
// callbacks and services depend on this and Host on them, never back.
#pragma once

#include <cstdint>
#include <map>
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
#include "hostsim/PixelRecords.h"
#include "hostsim/PropertyList.h"

namespace duskara::hostsim {
class HostState;
}

// The host's side of EffectRef.
struct EffectInstance {
  std::uint32_t magic;
  duskara::hostsim::HostState* host;
};

namespace duskara::hostsim {

inline constexpr std::uint32_t kEffectInstanceMagic = 0x4F56484Fu;  // "OHVO"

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

class HostState {
 public:
  HostState(const HostState&) = delete;
  HostState& operator=(const HostState&) = delete;

  ControlStore& controls() { return controls_; }
  Journal& journal() { return journal_; }
  Faults& faults() { return faults_; }
  PixelRecords& pixels() { return pixels_; }
  const HostSettings& settings() const { return settings_; }
  EffectRef ref() { return &instance_; }

  // The broker hands out `table` for this name and version.
  void OfferService(std::string name, std::int32_t version, const void* table);

  // Makes `host` the one whose command runs on this thread, for as long as
  // the scope lasts; Host::Call does this itself. Lets a test call the
  // effect's inner operations with this host's records.
  class Scope {
   public:
    explicit Scope(HostState* host);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    HostState* previous_;
  };

  // The live host behind an effect reference, or null.
  static HostState* FromRef(EffectRef ref);
  // The host whose command runs on this thread, or null.
  static HostState* Current();

  // Journals a call the host could not accept (calls::kMisuse).
  void RecordMisuse(std::string detail, std::int32_t index = -1);
  // Counts the call in the faults and gives the code to answer instead. A
  // fault that throws is journaled (as "threw", from `entry`) before it
  // leaves the host.
  std::optional<ErrorCode> InjectFault(std::string_view call, JournalEntry entry);

  // The broker's operations for this host.
  ErrorCode Acquire(const char* name, std::int32_t version, const void** service);
  ErrorCode Release(const char* name, std::int32_t version);

 protected:
  // Only as the base of a Host: the callbacks take every HostState for one.
  explicit HostState(HostSettings settings);
  ~HostState();

  HostSettings settings_;

 private:
  EffectInstance instance_;
  Journal journal_;
  Faults faults_;
  ControlStore controls_;
  std::mutex servicesMutex_;
  std::map<std::pair<std::string, std::int32_t>, const void*> services_;
  // Last, so that its worker threads stop before the rest of the host ends.
  PixelRecords pixels_{settings_.threads};
};

}  // namespace duskara::hostsim
