// Faults the stand-in host can be told to inject, so tests can prove how
// the effect behaves when the host refuses or fails.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/Types.h"

namespace duskara::hostsim {

// What the host answers by default when it refuses a service.
inline constexpr ErrorCode kHostErrorRefused = 5001;
// What the host answers for a call it cannot attribute or whose arguments
// are invalid.
inline constexpr ErrorCode kHostErrorBadArgument = 5002;

// A misbehaving host may throw out of a callback; the effect's guard must
// turn that into a code.
enum class ThrowKind { kNone, kErrorCode, kBadAlloc, kOther };

class Faults {
 public:
  // The broker refuses the named service with `code`; with code 0 it answers
  // success but hands out no table. With `handOutAnyway` it answers `code`
  // and still hands out the table.
  void RefuseService(std::string name, ErrorCode code = kHostErrorRefused,
                     bool handOutAnyway = false);
  // The call (a calls::k... name) gives `code`: on every call when `onCall`
  // is 0, else only on that call (1 is the first).
  void FailCall(std::string call, ErrorCode code, int onCall = 0);
  // The call throws instead of answering (`code` is the thrown error code
  // for ThrowKind::kErrorCode).
  void ThrowFromCall(std::string call, ThrowKind kind, ErrorCode code = 0);
  void Clear();

  struct Refusal {
    ErrorCode code;
    bool handOutAnyway;
  };
  std::optional<Refusal> ServiceRefusal(std::string_view name) const;
  // Counts one call of this kind and gives the code to answer with instead
  // of doing the work, or nothing when the call is to behave. May throw.
  std::optional<ErrorCode> Inject(std::string_view call);

 private:
  struct CallFault {
    ErrorCode code = 0;
    int onCall = 0;
    ThrowKind throwKind = ThrowKind::kNone;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Refusal, std::less<>> refused_;
  std::map<std::string, CallFault, std::less<>> calls_;
  std::map<std::string, int, std::less<>> counts_;
};

}  // namespace duskara::hostsim
