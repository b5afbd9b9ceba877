// Control value reading.
#include "controls/ControlValues.h"

#include <cstring>
#include <type_traits>

#include "command/Needed.h"
#include "core/StopColors.h"

namespace duskara {
namespace {

// One check-out of one control into a record of its own, closed by exactly
// one check-in. The normal path calls Checkin() itself, so a host that
// misbehaves in its check-in is heard; the destructor only closes a
// check-out that an exception left open (a refused service), and keeps
// quiet then, since an exception is already on its way.
class ControlCheckout {
 public:
  // Both callbacks before the check-out: nothing is checked out that could
  // not be checked in.
  ControlCheckout(const HostInput& hostInput, ControlIndex index, ReadTime at)
      : hostInput_(hostInput), checkin_(Needed(hostInput.checkinControl)) {
    auto& checkout = Needed(hostInput_.checkoutControl);
    // The value area is not promised to hold anything when the check-out
    // fails; zeros are what the reading takes then.
    std::memset(&record_, 0, sizeof record_);
    // Results of check-out and check-in are not examined.
    checkout(hostInput_.effectRef, static_cast<std::int32_t>(index), at.time, at.timeStep,
             at.timeScale, &record_);
  }
  ~ControlCheckout() {
    if (!open_) return;
    try {
      Checkin();
    } catch (...) {  // an exception is already passing; it is the one reported
    }
  }
  ControlCheckout(const ControlCheckout&) = delete;
  ControlCheckout& operator=(const ControlCheckout&) = delete;

  // The record the check-out filled: the host knows it by its address.
  ControlRecord& record() { return record_; }

  void Checkin() {
    open_ = false;
    checkin_(hostInput_.effectRef, &record_);
  }

 private:
  const HostInput& hostInput_;
  std::remove_pointer_t<CheckinControlFn>& checkin_;
  ControlRecord record_;
  bool open_ = true;
};

// The host's float colour through the colour-control service, or false when
// the service's operation fails (the fallback is then the 8-bit colour).
// Raises kErrorUnavailable after the check-in when the service is refused or
// lacks its operation.
bool ReadServiceColor(RenderContext& context, ControlIndex index, ReadTime at, PixelF32& color) {
  ControlCheckout checkout(context.hostInput, index, at);
  auto& getFloatColor = Needed(context.services.ColorControlService().getFloatColor);
  const ErrorCode code = getFloatColor(context.hostInput.effectRef, &checkout.record(), &color);
  checkout.Checkin();  // whatever the service's result
  return code == kErrorSuccess;
}

}  // namespace

bool IsNewHost(const HostInput& hostInput) {
  return hostInput.majorVersion > 12 ||
         (hostInput.majorVersion == 12 && hostInput.minorVersion >= 11);
}

std::int32_t ReadPopup(const HostInput& hostInput, ControlIndex index, ReadTime at) {
  ControlCheckout checkout(hostInput, index, at);
  const std::int32_t choice = checkout.record().value.popup.value;
  checkout.Checkin();
  return choice;
}

double ReadFixedValue(const HostInput& hostInput, ControlIndex index, ReadTime at) {
  ControlCheckout checkout(hostInput, index, at);
  // 2^-16 is exact for every 32-bit value; converted before the check-in.
  const double value = static_cast<double>(checkout.record().value.fixedSlider.value) * 0x1p-16;
  checkout.Checkin();
  return value;
}

Pixel8 ReadColor8(const HostInput& hostInput, ControlIndex index, ReadTime at) {
  ControlCheckout checkout(hostInput, index, at);
  Pixel8 color = checkout.record().value.color.value;
  checkout.Checkin();
  color.alpha = 255;  // whatever the host's colour held
  return color;
}

Pixel16 ReadColor16(RenderContext& context, ControlIndex index, ReadTime at) {
  if (IsNewHost(context.hostInput)) {
    PixelF32 color{};
    if (ReadServiceColor(context, index, at, color)) return Stop16(color);
    // A failing service is no failure: the service's colour is discarded.
  }
  const Pixel8 color = ReadColor8(context.hostInput, index, at);
  return Stop16(color);
}

PixelF32 ReadColorF32(RenderContext& context, ControlIndex index, ReadTime at) {
  if (IsNewHost(context.hostInput)) {
    PixelF32 color{};
    // Exactly as the service gave it: channels outside 0..1 pass through.
    if (ReadServiceColor(context, index, at, color)) return color;
  }
  const Pixel8 color = ReadColor8(context.hostInput, index, at);
  return StopF32(color);
}

}  // namespace duskara
