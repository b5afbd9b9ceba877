/*
 * Drives an effect library as a host would: it fills the input record with callbacks, tables,
 * versions and time, then calls the library's entry point with it. Call uses the host's own
 * records and goes through CallWith, which holds a Scope for as long as the entry point runs. The
 * broker and print functions receive no effect reference, so they find their host through
 * HostState::Current().
 */
#include "hostsim/Host.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "hostsim/ControlServices.h"
#include "hostsim/Image.h"
#include "hostsim/PixelServices.h"

namespace duskara::hostsim {
namespace {

ErrorCode BrokerAcquire(const char* name, std::int32_t version, const void** service) {
  HostState* host = HostState::Current();
  if (host == nullptr) return kHostErrorBadArgument;  // not inside a command of ours
  return host->Acquire(name, version, service);
}

ErrorCode BrokerRelease(const char* name, std::int32_t version) {
  HostState* host = HostState::Current();
  if (host == nullptr) return kHostErrorBadArgument;
  return host->Release(name, version);
}

const ServiceBroker kBroker = {BrokerAcquire, BrokerRelease};

// Journals the format string, not the formatted text. With no current host it still formats, but
// without a journal entry or faults.
int HostFormattedPrint(char* destination, const char* format, ...) {
  if (HostState* host = HostState::Current()) {
    host->journal().Record(
        {std::string(calls::kFormattedPrint), format ? format : "", 0, -1, 0, 0});
    // Inject may throw, so it runs after the call is journalled and before va_start, which must be
    // paired with va_end.
    if (auto code = host->faults().Inject(calls::kFormattedPrint)) return *code;
  }
  if (destination == nullptr || format == nullptr) return -1;
  va_list args;
  va_start(args, format);
  // No size is given: the caller promised a destination large enough.
  const int written = std::vsprintf(destination, format, args);
  va_end(args);
  return written;
}

const UtilityTable kUtilities = {HostBufferCopy, HostFormattedPrint};

}  // namespace

// The HostState base is built first, so its settings, reference and control store are ready for
// use here.
Host::Host(const EffectLibrary& effect, HostSettings settings)
    : HostState(settings), effect_(effect) {
  input_.checkoutControl = HostCheckoutControl;
  input_.checkinControl = HostCheckinControl;
  input_.addControl = HostAddControl;
  input_.utilities = &kUtilities;
  input_.effectRef = ref();
  input_.majorVersion = settings_.majorVersion;
  input_.minorVersion = settings_.minorVersion;
  // Goes through SetTime so that the input record and the control store start with the same time
  // and scale.
  SetTime(0, kDefaultTimeStep, kDefaultTimeScale);
  // The cast only fits the field's type; kBroker is a const object, so nothing may write through
  // this pointer.
  input_.broker = const_cast<ServiceBroker*>(&kBroker);
  OfferControlServices(*this);
  OfferPixelServices(*this);
}

// DefineControls is sent only when Startup answers 0; otherwise the Startup code is returned.
ErrorCode Host::Setup() {
  if (const ErrorCode code = Call(kCommandStartup)) return code;
  return Call(kCommandDefineControls);
}

ErrorCode Host::Call(HostCommand command, PixelBuffer* output, void* extra) {
  return CallWith(command, &input_, CommandOutput(), controls().Array(), output, extra);
}

// Unless the record is kept, each call overwrites fresh_, so what the effect wrote for one command
// is gone at the next.
HostOutput* Host::CommandOutput() {
  if (settings_.outputRecord == OutputRecord::kKept) return &output_;
  // The presets' record starts zeroed and the host never hands it to the
  // effect, so its copy is a zeroed record given the presets.
  fresh_ = output_;
  return &fresh_;
}

// Must choose by the same setting as CommandOutput, or it would show a record the effect was not
// given.
const HostOutput& Host::lastOutput() const {
  return settings_.outputRecord == OutputRecord::kKept ? output_ : fresh_;
}

// Passes its pointers on unchecked, so a caller can substitute its own records for the host's. The
// Scope also ends if the entry point throws.
ErrorCode Host::CallWith(HostCommand command, HostInput* input, HostOutput* output,
                         ControlRecord** controls, PixelBuffer* outputBuffer, void* extra) {
  Scope scope(this);
  return effect_.mainEntry()(command, input, output, controls, outputBuffer, extra);
}

void Host::SetTime(std::int32_t time, std::int32_t timeStep, std::int32_t timeScale) {
  // Checked before anything is assigned, so a refused time leaves the input record and the store
  // unchanged.
  if (timeStep <= 0 || timeScale <= 0)
    throw std::invalid_argument("time step " + std::to_string(timeStep) + " and time scale " +
                                std::to_string(timeScale) + " are not both positive");
  input_.currentTime = time;
  input_.timeStep = timeStep;
  input_.timeScale = timeScale;
  controls().SyncTo(time, timeScale);  // the array's records show the values at the current time
}

// The settings and the input record hold the same version and are changed together; the effect
// sees the new one from the next command given this input record.
void Host::SetInterfaceVersion(std::int16_t major, std::int16_t minor) {
  settings_.majorVersion = major;
  settings_.minorVersion = minor;
  input_.majorVersion = major;
  input_.minorVersion = minor;
}

}  // namespace duskara::hostsim
