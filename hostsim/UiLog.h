// How the host shows each control, as the effect told the control-UI
// service: every update in order, and the UI flags of the latest update of
// each control. Kept apart from the control records, so that those stay
// exactly as the host passed them and a byte comparison of the array
// before and after a command proves that the effect wrote nothing. Safe to
// use from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "host/Records.h"

namespace duskara::hostsim {

struct UiUpdate {
  std::int32_t index;
  ControlRecord copy;  // byte for byte as the effect sent it
};

class UiLog {
 public:
  void Show(std::int32_t index, const ControlRecord& copy);
  // Every update shown, in order.
  std::vector<UiUpdate> Updates() const;
  void Clear();
  // The UI flags of the latest update of the control, if any; Clear keeps
  // them.
  std::optional<std::int32_t> ShownFlags(std::int32_t index) const;

 private:
  mutable std::mutex mutex_;
  std::vector<UiUpdate> updates_;
  std::map<std::int32_t, std::int32_t> shownFlags_;
};

}  // namespace duskara::hostsim
