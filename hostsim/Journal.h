// What the effect did to the host, in order: every callback, utility and
// service operation it called, and every acquisition and release. Tests read
// it to check order and count, and that no callback was made at all.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/Types.h"

namespace duskara::hostsim {

// The names under which calls are journaled and faults are injected.
namespace calls {
inline constexpr std::string_view kAcquire = "acquire";
inline constexpr std::string_view kRelease = "release";
inline constexpr std::string_view kCheckout = "checkout";
inline constexpr std::string_view kCheckin = "checkin";
inline constexpr std::string_view kAddControl = "add-control";
inline constexpr std::string_view kBufferCopy = "buffer-copy";
inline constexpr std::string_view kFormattedPrint = "formatted-print";
inline constexpr std::string_view kControlUi = "control-ui";
inline constexpr std::string_view kColorControl = "color-control";
inline constexpr std::string_view kBufferRowBytes = "buffer-row-bytes";
inline constexpr std::string_view kBufferBaseAddress = "buffer-base-address";
inline constexpr std::string_view kBufferFormat = "buffer-format";
inline constexpr std::string_view kIterate8 = "iterate8";
inline constexpr std::string_view kIterate16 = "iterate16";
inline constexpr std::string_view kIterateF32 = "iterate-f32";
inline constexpr std::string_view kLayerCheckout = "layer-checkout";
inline constexpr std::string_view kCheckoutInfo = "checkout-info";
inline constexpr std::string_view kInputCheckout = "input-checkout";
inline constexpr std::string_view kInputCheckin = "input-checkin";
inline constexpr std::string_view kOutputCheckout = "output-checkout";
// A call the host could not attribute or whose arguments were invalid.
inline constexpr std::string_view kMisuse = "misuse";
}  // namespace calls

struct JournalEntry {
  std::string call;          // one of calls::k...
  std::string name;          // service name, or a detail of the call
  std::int32_t version = 0;  // service version
  std::int32_t index = -1;   // control index, layer or check-out id
  std::int32_t time = 0;     // check-out time
  ErrorCode result = 0;      // what the host answered
  bool granted = false;      // acquire: a service table was handed out
};

class Journal {
 public:
  void Record(JournalEntry entry);
  std::vector<JournalEntry> Entries() const;
  // Entries of one call kind, in order.
  std::vector<JournalEntry> Of(std::string_view call) const;
  std::size_t Count(std::string_view call) const;
  std::size_t Count(std::string_view call, std::string_view name) const;
  bool Empty() const;
  void Clear();

  // True when every service handed out was released exactly once under the
  // same name and version, and nothing else was released.
  bool ServicesBalanced() const;

 private:
  mutable std::mutex mutex_;
  std::vector<JournalEntry> entries_;
};

}  // namespace duskara::hostsim
