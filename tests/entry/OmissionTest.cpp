// Every host function, table and record the effect uses, left out one at a
// time, through the loaded library: the command that first needs the piece
// ends with 516 instead of calling or reading through null, after checking
// in what it checked out and releasing what it acquired. Each with a host
// that keeps its output record and with one that hands each command a
// fresh one.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "core/ControlSet.h"
#include "host/Services.h"
#include "hostsim/Host.h"
#include "hostsim/PixelServices.h"
#include "hostsim/Image.h"
#include "hostsim/PlannedFrame.h"
#include "hostsim/Renderer.h"
#include "tests/support/Controls.h"
#include "tests/support/Effect.h"
#include "tests/support/OutputRecords.h"

namespace duskara {
namespace {

using hostsim::Host;
using hostsim::Image;
namespace calls = hostsim::calls;

// The host's setters and arrays take plain integers, and a scoped enum does not convert to one by
// itself.
constexpr std::int32_t Index(ControlIndex index) { return static_cast<std::int32_t>(index); }

// A host with the effect applied, and copies of the host's tables that a
// case may take one entry out of; they live as long as the host uses them.
struct Rig {
  // The two table copies read through `host.input()`, so `host` has to be constructed first.
  // Members are initialised in the order they are declared, whatever order is written here, so
  // `host` must stay declared above `utilities` and `broker`.
  Rig(bool defineControls, hostsim::OutputRecord outputRecord)
      : host(testing::Effect(), hostsim::HostSettings{.outputRecord = outputRecord}),
        utilities(*host.input().utilities),
        broker(*host.input().broker) {
    // Without DefineControls only Startup runs, which leaves the control array with nothing but
    // the layer. The check is an EXPECT because gtest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    EXPECT_EQ(defineControls ? host.Setup() : host.Call(kCommandStartup), kErrorSuccess);
    // Forgets the calls made during setup, so that the counts a case takes from the journal belong
    // to the command under test alone.
    host.journal().Clear();
  }

  // A small RenderFrame at the depth.
  ErrorCode Render(PixelFormat format = kPixelFormatArgb8) {
    // Both images live only for this call. Any control or service a case leaves out must therefore
    // be set on the host before calling this.
    Image input(format, 3, 2);
    Image output(format, 3, 2);
    input.FillNoise(1);
    return hostsim::RenderImage(host, input, output, 0);
  }
  // The command with the control array the case made.
  ErrorCode CallWithArray(HostCommand command, ControlRecord** array) {
    Image input(kPixelFormatArgb8, 3, 2);
    Image output(kPixelFormatArgb8, 3, 2);
    // A null array and a null layer entry are both cases of their own, so neither may be read
    // through here. Where there is a layer record it is pointed at the local image, which is gone
    // after the return; callers pass a copy of the host's record so that the host's own never
    // keeps that pointer.
    if (array != nullptr && array[testing::kInput] != nullptr)
      array[testing::kInput]->value.layer = input.buffer();
    return host.CallWith(command, &host.input(), host.CommandOutput(), array, &output.buffer(),
                         nullptr);
  }
  // The host's array with one record left out.
  ErrorCode WithoutRecord(HostCommand command, ControlIndex index) {
    // A copy, because CallWithArray writes the address of a short-lived image into the layer
    // record.
    ControlRecord layer = host.controls().Record(testing::kInput);
    // Copies the pointers, not the records: apart from the layer, the entries still lead to the
    // host's own controls, with the values the case has set on them.
    std::vector<ControlRecord*> array(host.controls().Array(),
                                      host.controls().Array() + host.controls().ArrayEntries());
    array[testing::kInput] = &layer;
    // Must come after the layer entry is replaced. When the record left out is the input layer
    // itself, the other order would put it back and send a complete array.
    array[static_cast<std::size_t>(Index(index))] = nullptr;
    return CallWithArray(command, array.data());
  }
  // The planning record itself is always handed over, and any of its three pointers may be null.
  // The command thus gets past a check of the record and fails on the piece inside it.
  ErrorCode PlanRender(const PlanningInput* in, PlanOutput* out,
                       const PlanningCallbacks* callbacks) {
    PlanningRecord record{in, out, callbacks};
    return host.Call(kCommandPlanRender, nullptr, &record);
  }
  // Sends the command without a planning step before it, so the record's first pointer is null.
  // The cases using this expect the callbacks to be found missing first.
  ErrorCode RenderPlanned(const PlannedRenderCallbacks* callbacks) {
    PlannedRenderRecord record{nullptr, callbacks};
    return host.Call(kCommandRenderPlanned, nullptr, &record);
  }

  Host host;
  UtilityTable utilities;
  ServiceBroker broker;
  // Zeroed records that stand in for real ones: the planning cases expect the command to end on
  // the missing piece, so their contents are not set up any further.
  PlanningInput planningInput{};
  PlanOutput planOutput{};
  PlanningCallbacks planning = hostsim::kPlanningCallbacks;
  PlannedRenderCallbacks planned = hostsim::kPlannedRenderCallbacks;
};

// Service tables whose one operation the host left out.
const ControlUiServiceTable kNoControlUi{nullptr};
const ColorControlServiceTable kNoColorControl{nullptr};
// Only the last operation is missing. The other two are the host's real ones, so a failure with
// this table can come only from the format query.
const BufferServiceTable kNoFormatQuery{hostsim::kBufferService.getRowBytes,
                                        hostsim::kBufferService.getBaseAddress, nullptr};
const IterationService8Table kNoIterate8{nullptr};
const IterationService16Table kNoIterate16{nullptr};
const IterationServiceF32Table kNoIterateF32{nullptr};

// One piece to leave out and the command that should notice. The function gets a fresh rig,
// removes the piece, sends the command and returns its code for the test body to compare; what
// else must or must not have happened is checked inside the function, before it returns.
struct OmissionCase {
  // Also the source of the test's name, so two pieces must still differ once CaseName has replaced
  // their punctuation and spaces.
  std::string piece;
  bool defineControls;  // DefineControls before the command
  std::function<ErrorCode(Rig&)> leaveOutAndSend;
};

// Names the case in the test's output instead of dumping its bytes.
void PrintTo(const OmissionCase& omission, std::ostream* out) { *out << omission.piece; }

// The list is built before any rig exists, so a case can only describe what to do and must reach
// the host through the `Rig&` it is given later.
std::vector<OmissionCase> Omissions() {
  std::vector<OmissionCase> cases = {
      // ---- HostInput
      {"check-out callback", true,
       [](Rig& r) {
         r.host.input().checkoutControl = nullptr;
         const ErrorCode code = r.Render();
         EXPECT_EQ(r.host.journal().Count(calls::kCheckin), 0u);
         return code;
       }},
      {"check-in callback", true,
       [](Rig& r) {
         // Nothing is checked out that could not be checked in.
         r.host.input().checkinControl = nullptr;
         const ErrorCode code = r.Render();
         EXPECT_EQ(r.host.journal().Count(calls::kCheckout), 0u);
         return code;
       }},
      {"add-control callback", false,
       [](Rig& r) {
         r.host.input().addControl = nullptr;
         const ErrorCode code = r.host.Call(kCommandDefineControls);
         // This is why the case starts without DefineControls: after a successful one, a host that
         // keeps its output record would already hold a count of 8.
         EXPECT_EQ(r.host.lastOutput().controlCount, 0);
         return code;
       }},
      {"utility table, in Describe", true,
       [](Rig& r) {
         r.host.input().utilities = nullptr;
         return r.host.Call(kCommandDescribe);
       }},
      {"utility table, at full blend", true,
       [](Rig& r) {
         // At full blend the render needs the utility table, whose buffer copy it uses; the buffer
         // copy's own case sets the same value.
         r.host.controls().SetFixed(Index(ControlIndex::Blend), 65536);
         r.host.input().utilities = nullptr;
         return r.Render();
       }},
      {"formatted print", true,
       [](Rig& r) {
         // A marker that shows a failed Describe leaves the host's message as it was, not emptied
         // or half composed.
         std::strcpy(r.host.output().message, "host text");
         // The entry is taken out of the rig's copy and the host is then pointed at that copy, so
         // the rest of the table still works and only this one function is missing.
         r.utilities.formattedPrint = nullptr;
         r.host.input().utilities = &r.utilities;
         const ErrorCode code = r.host.Call(kCommandDescribe);
         EXPECT_STREQ(r.host.lastOutput().message, "host text");
         return code;
       }},
      {"buffer copy", true,
       [](Rig& r) {
         r.host.controls().SetFixed(Index(ControlIndex::Blend), 65536);
         r.utilities.bufferCopy = nullptr;
         r.host.input().utilities = &r.utilities;
         return r.Render();
       }},
      {"broker", true,
       [](Rig& r) {
         r.host.RemoveBroker();
         return r.Render();
       }},
      {"broker's acquire, in a render", true,
       [](Rig& r) {
         r.broker.acquire = nullptr;
         r.host.input().broker = &r.broker;
         return r.Render();
       }},
      {"broker's acquire, in ControlChanged", true,
       [](Rig& r) {
         r.broker.acquire = nullptr;
         r.host.input().broker = &r.broker;
         const ErrorCode code = r.host.Call(kCommandControlChanged);
         // The command must fail before it shows any change in the host's controls.
         EXPECT_TRUE(r.host.controls().ui().Updates().empty());
         return code;
       }},
      {"broker's release", true,
       [](Rig& r) {
         // Nothing is acquired that could not be released.
         r.broker.release = nullptr;
         r.host.input().broker = &r.broker;
         const ErrorCode code = r.Render();
         EXPECT_EQ(r.host.journal().Count(calls::kAcquire), 0u);
         return code;
       }},
      // ---- Operations of the services
      {"control-UI service's operation", true,
       [](Rig& r) {
         // The service is still offered under its usual name and version, so acquiring it succeeds
         // and only its operation is null. The effect therefore holds a service when it fails, and
         // the single release counted below shows that it gives it back.
         r.host.OfferService(DUSKARA_SERVICE_CONTROL_UI, kServiceControlUiVersion, &kNoControlUi);
         const ErrorCode code = r.host.Call(kCommandRefreshControls);
         EXPECT_TRUE(r.host.controls().ui().Updates().empty());
         EXPECT_EQ(r.host.journal().Count(calls::kRelease, DUSKARA_SERVICE_CONTROL_UI), 1u);
         return code;
       }},
      {"colour-control service's operation", true,
       [](Rig& r) {
         r.host.SetInterfaceVersion(13, 28);
         r.host.OfferService(DUSKARA_SERVICE_COLOR_CONTROL, kServiceColorControlVersion,
                             &kNoColorControl);
         const ErrorCode code = r.Render(kPixelFormatArgb16);
         EXPECT_EQ(r.host.journal().Count(calls::kRelease, DUSKARA_SERVICE_COLOR_CONTROL), 1u);
         // The colours are needed before any pixel work, so no iteration may have started when the
         // operation turns out to be missing.
         EXPECT_TRUE(r.host.pixels().Iterations().empty());
         return code;
       }},
      {"buffer service's format query", true,
       [](Rig& r) {
         r.host.OfferService(DUSKARA_SERVICE_BUFFER, kServiceBufferVersion, &kNoFormatQuery);
         const ErrorCode code = r.Render();
         // The format is queried before any control is checked out, so this failure leaves nothing
         // to check in.
         EXPECT_EQ(r.host.journal().Count(calls::kCheckout), 0u);
         return code;
       }},
      {"8-bit iteration service's operation", true,
       [](Rig& r) {
         // The pixel format decides which iteration service the render uses, so each of these
         // three cases pairs the emptied table with the matching depth.
         r.host.OfferService(DUSKARA_SERVICE_ITERATE_8, kServiceIterateVersion, &kNoIterate8);
         return r.Render(kPixelFormatArgb8);
       }},
      {"16-bit iteration service's operation", true,
       [](Rig& r) {
         r.host.OfferService(DUSKARA_SERVICE_ITERATE_16, kServiceIterateVersion, &kNoIterate16);
         return r.Render(kPixelFormatArgb16);
       }},
      {"float iteration service's operation", true,
       [](Rig& r) {
         r.host.OfferService(DUSKARA_SERVICE_ITERATE_F32, kServiceIterateVersion, &kNoIterateF32);
         return r.Render(kPixelFormatArgbF32);
       }},
      // ---- The control array
      {"control array, in RenderFrame", true,
       [](Rig& r) { return r.CallWithArray(kCommandRenderFrame, nullptr); }},
      {"control array, in ControlChanged", true,
       [](Rig& r) { return r.CallWithArray(kCommandControlChanged, nullptr); }},
      {"input layer's record", true,
       [](Rig& r) { return r.WithoutRecord(kCommandRenderFrame, ControlIndex::Input); }},
      {"Tones record", true,
       [](Rig& r) { return r.WithoutRecord(kCommandControlChanged, ControlIndex::Tones); }},
      // Before DefineControls the array holds only the layer; the entries
      // where the controls will be are null.
      {"every control's record, in ControlChanged before DefineControls", false,
       [](Rig& r) {
         const ErrorCode code = r.host.Call(kCommandControlChanged);
         // The records are checked before any service is acquired, so failing here leaves nothing
         // to release.
         EXPECT_EQ(r.host.journal().Count(calls::kAcquire), 0u);
         return code;
       }},
      {"every control's record, in RefreshControls before DefineControls", false,
       [](Rig& r) {
         const ErrorCode code = r.host.Call(kCommandRefreshControls);
         EXPECT_EQ(r.host.journal().Count(calls::kAcquire), 0u);
         return code;
       }},
      {"the colour controls' records, in an array of the layer and Tones", true,
       [](Rig& r) {
         // The array tells what it holds by its null entries, whatever count
         // the output record holds: the one the host says is 2.
         r.host.output().controlCount = 2;
         ControlRecord layer = r.host.controls().Record(testing::kInput);
         // Full length and filled with null, so that an effect looking for the colour controls
         // finds null entries rather than reading past the end of the array.
         std::vector<ControlRecord*> array(hostsim::kControlArrayEntries, nullptr);
         array[testing::kInput] = &layer;
         array[testing::kTones] = r.host.controls().Array()[testing::kTones];
         const ErrorCode code = r.CallWithArray(kCommandRefreshControls, array.data());
         EXPECT_TRUE(r.host.controls().ui().Updates().empty());
         EXPECT_EQ(r.host.journal().Count(calls::kAcquire), 0u);
         return code;
       }},
      // ---- Planning records
      {"planning input", true,
       [](Rig& r) { return r.PlanRender(nullptr, &r.planOutput, &r.planning); }},
      {"plan output", true,
       [](Rig& r) { return r.PlanRender(&r.planningInput, nullptr, &r.planning); }},
      {"planning callbacks", true,
       [](Rig& r) { return r.PlanRender(&r.planningInput, &r.planOutput, nullptr); }},
      {"layer check-out callback", true,
       [](Rig& r) {
         r.planning.layerCheckout = nullptr;
         return r.PlanRender(&r.planningInput, &r.planOutput, &r.planning);
       }},
      {"planned-render callbacks", true, [](Rig& r) { return r.RenderPlanned(nullptr); }},
      {"input check-out callback", true,
       [](Rig& r) {
         r.planned.inputCheckout = nullptr;
         return r.RenderPlanned(&r.planned);
       }},
      {"output check-out callback", true,
       [](Rig& r) {
         r.planned.outputCheckout = nullptr;
         return r.RenderPlanned(&r.planned);
       }},
      {"input check-out's buffer", true,
       [](Rig& r) {
         Image input(kPixelFormatArgb8, 3, 2);
         Image output(kPixelFormatArgb8, 3, 2);
         // Planning has to succeed with every piece in place. The flag is set only afterwards, so
         // the null buffer first turns up during the render.
         hostsim::PlannedFrame frame(r.host, input, output, 0);
         EXPECT_EQ(frame.Plan(), kErrorSuccess);
         frame.inputCheckoutGivesNull = true;
         return frame.Render();
       }},
      {"output check-out's buffer", true,
       [](Rig& r) {
         Image input(kPixelFormatArgb8, 3, 2);
         Image output(kPixelFormatArgb8, 3, 2);
         hostsim::PlannedFrame frame(r.host, input, output, 0);
         EXPECT_EQ(frame.Plan(), kErrorSuccess);
         frame.outputCheckoutGivesNull = true;
         return frame.Render();
       }},
      // ---- Registration
      {"registration callback", true,
       [](Rig&) {
         // Calls the library's registration entry directly instead of sending a command, so the
         // rig goes unused. The callback is among the four null arguments.
         return testing::Effect().pluginDataEntry()(nullptr, nullptr, nullptr, nullptr);
       }},
  };
  // The loop variable is captured by value below, because the functions run long after the loop
  // has ended.
  for (const ControlIndex index :
       {ControlIndex::Highlights, ControlIndex::Brights, ControlIndex::Midtones,
        ControlIndex::Darktones, ControlIndex::Shadows}) {
    // Pentone updates all five; the updates before the missing one are sent.
    cases.push_back({"colour record " + std::to_string(Index(index)), true, [index](Rig& r) {
                       r.host.controls().SetPopup(Index(ControlIndex::Tones),
                                                  static_cast<std::int32_t>(ToneMode::Pentone));
                       const ErrorCode code = r.WithoutRecord(kCommandControlChanged, index);
                       // The colour records follow one another from index 2, and updates go out in
                       // that order, so the count is the number of colours before the missing one:
                       // none for index 2, four for index 6.
                       EXPECT_EQ(r.host.controls().ui().Updates().size(),
                                 static_cast<std::size_t>(Index(index) - 2));
                       return code;
                     }});
  }
  return cases;
}

class Omission : public ::testing::TestWithParam<std::tuple<OmissionCase, hostsim::OutputRecord>> {
};

TEST_P(Omission, Gives516WhereThePieceIsFirstNeeded) {
  const auto& [omission, outputRecord] = GetParam();
  // A new rig for each case, so a piece taken out of one host cannot be missing from the next.
  Rig rig(omission.defineControls, outputRecord);
  EXPECT_EQ(omission.leaveOutAndSend(rig), kErrorUnavailable);
  // These hold for every omission, wherever the command stopped. They are EXPECTs, so a wrong code
  // does not hide an unreleased service or a control left checked out.
  EXPECT_TRUE(rig.host.journal().ServicesBalanced());
  EXPECT_TRUE(rig.host.controls().checkouts().Balanced());
  EXPECT_EQ(rig.host.journal().Count(calls::kMisuse), 0u);
}

// gtest wants unique names made of letters, digits and underscores. "utility table, in Describe"
// becomes "utility_table__in_Describe", with two underscores for the comma and the space, followed
// by the name of the output record.
std::string CaseName(const ::testing::TestParamInfo<Omission::ParamType>& info) {
  std::string name;
  // The cast below matters because `std::isalnum` is undefined for negative values, which a plain
  // `char` can hold.
  for (const char c : std::get<0>(info.param).piece)
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  // Without this suffix the runs of one piece with different output records would share a name.
  return name + "_" + testing::OutputRecordName(std::get<1>(info.param));
}

// Pairs each omission with each way of handling the output record, so a case added to Omissions is
// run with all of them without further work.
INSTANTIATE_TEST_SUITE_P(EveryPiece, Omission,
                         ::testing::Combine(::testing::ValuesIn(Omissions()),
                                            ::testing::ValuesIn(testing::kOutputRecords)),
                         CaseName);

}  // namespace
}  // namespace duskara
