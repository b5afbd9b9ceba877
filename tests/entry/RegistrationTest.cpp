// Registration through the loaded library: what PluginDataEntryFunction2
// hands the host's callback, that the callback's code comes back, and that
// the property list, registration, Startup and the About text agree.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "hostsim/Faults.h"
#include "hostsim/Host.h"
#include "tests/support/Effect.h"

namespace duskara {
namespace {

using hostsim::RegistrationCall;

// The tests compare the whole string, key and text both. A category of plain "Color Correction"
// counts as a mismatch, as the "category" case further down shows.
constexpr char kCategory[] =
    "$$$/Quintar/FiltersAndEffects/Category/ColorCorrection=Color Correction";

TEST(Registration, TheCallbackReceivesTheTenValues) {
  const RegistrationCall call = hostsim::CallRegistration(testing::Effect());
  EXPECT_EQ(call.result, kErrorSuccess);
  // Argument 1: the callback accepts only the live registration's context.
  EXPECT_TRUE(call.misuse.empty());
  // This has to be an ASSERT: the next line takes calls[0], which would be out of range if the
  // callback had not run.
  ASSERT_EQ(call.calls.size(), 1u);
  const hostsim::RegistrationArguments& arguments = call.calls[0];
  EXPECT_EQ(arguments.effectName, "Duskara");
  EXPECT_EQ(arguments.matchName, "Duskara");
  EXPECT_EQ(arguments.categoryKey, kCategory);
  EXPECT_EQ(arguments.entryPointName, "MainEntry");
  // The same number is written 0x65464B54 in the test of the host's callback below.
  EXPECT_EQ(arguments.kind, 1699105620u);
  EXPECT_EQ(arguments.majorVersion, 13);
  EXPECT_EQ(arguments.minorVersion, 28);
  EXPECT_EQ(arguments.reservedInfo, 8);
  EXPECT_EQ(arguments.supportUrl, "https://duskara.example/support");
}

TEST(Registration, TheCallbacksCodeComesBackUnchanged) {
  // 516 is also the entry point's own result when it has no callback, so it must pass through like
  // any other code. The negative values and the two limits would show a result that was narrowed
  // or lost its sign on the way.
  for (const ErrorCode code : {1, 4, 516, hostsim::kHostErrorRefused, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(code);
    // The second argument is the code that the simulated callback returns.
    const RegistrationCall call = hostsim::CallRegistration(testing::Effect(), code);
    EXPECT_EQ(call.result, code);
    // A failing code must not lead to a second attempt: the count stays at one.
    EXPECT_EQ(call.calls.size(), 1u);
  }
}

TEST(Registration, WithoutACallbackNothingIsCalledAndTheResultIs516) {
  EXPECT_EQ(testing::Effect().pluginDataEntry()(nullptr, nullptr, nullptr, nullptr),
            kErrorUnavailable);
}

TEST(Registration, TheHostsCallbackRefusesAContextNotItsOwn) {
  const RegistrationCallback callback = hostsim::HostRegistrationCallback();
  // Gives the callback readable memory that is not a registration of the host's: the magic is zero
  // and the call pointer is null.
  struct {
    std::uint32_t magic = 0;
    void* call = nullptr;
  } stranger;
  for (RegistrationRef context :
       {RegistrationRef{}, reinterpret_cast<RegistrationRef>(&stranger)}) {
    // The other arguments are the values the real registration passes, so the context is the one
    // thing left to refuse.
    EXPECT_EQ(callback(context, "Duskara", "Duskara", kCategory, "MainEntry", 0x65464B54, 13, 28, 8,
                       "https://duskara.example/support"),
              hostsim::kHostErrorBadArgument);
  }
}

TEST(Registration, AnythingThatDisagreesWithThePropertyListIsRefused) {
  const hostsim::PropertyList& list = testing::Effect().properties();
  const RegistrationCall real = hostsim::CallRegistration(testing::Effect());
  // The unchanged call must pass first. Otherwise the refusals below could come from the real
  // registration and not from the change under test.
  EXPECT_NO_THROW(hostsim::CheckRegistration(list, real));
  // Each case makes one change to a copy of the real call and gives the exact message expected.
  // Messages count the callback's arguments from 1, the context being the first, so the effect
  // name is argument 2 and the support address argument 10.
  const struct {
    const char* what;
    std::function<void(RegistrationCall&)> change;
    std::string message;  // empty: still agrees
  } cases[] = {
      {"effect name", [](auto& c) { c.calls[0].effectName = "Dusk"; },
       "registration argument 2 (effect name) \"Dusk\" differs from property name, \"Duskara\""},
      {"match name", [](auto& c) { c.calls[0].matchName = "Other"; },
       "registration argument 3 (match name) \"Other\" differs from property eMNA, \"Duskara\""},
      {"category", [](auto& c) { c.calls[0].categoryKey = "Color Correction"; },
       "registration argument 4 (category key) \"Color Correction\" differs from property catg, "
       "\"" +
           std::string(kCategory) + "\""},
      {"entry point", [](auto& c) { c.calls[0].entryPointName = "EntryMain"; },
       "registration argument 5 (entry point) \"EntryMain\" differs from property 8664, "
       "\"MainEntry\""},
      {"kind", [](auto& c) { c.calls[0].kind = 0x65464B55; },
       "registration argument 6 (kind) 1699105621 differs from property kind, 1699105620"},
      {"major", [](auto& c) { c.calls[0].majorVersion = 12; },
       "registration argument 7 (interface major version) 12 differs from property eSVR, 13"},
      {"minor", [](auto& c) { c.calls[0].minorVersion = 27; },
       "registration argument 8 (interface minor version) 27 differs from property eSVR, 28"},
      {"support address", [](auto& c) { c.calls[0].supportUrl = ""; },
       "registration argument 10 (support address) \"\" differs from property eURL, "
       "\"https://duskara.example/support\""},
      {"called twice", [](auto& c) { c.calls.push_back(c.calls[0]); },
       "the registration callback was called 2 times, not once"},
      {"not called", [](auto& c) { c.calls.clear(); },
       "the registration callback was called 0 times, not once"},
      {"code changed", [](auto& c) { c.result = 7; },
       "PluginDataEntryFunction2 gave 7, not the callback's 0"},
      {"refused call", [](auto& c) { c.misuse.push_back("argument 2 is null"); },
       "the registration callback refused a call: argument 2 is null"},
      // The reserved-information value and the property of that name are
      // separate fields.
      {"reserved information", [](auto& c) { c.calls[0].reservedInfo = 0; }, ""},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    // A new copy for each case, so that changes do not add up from one case to the next.
    RegistrationCall call = real;
    item.change(call);
    if (item.message.empty()) {
      EXPECT_NO_THROW(hostsim::CheckRegistration(list, call));
      continue;
    }
    try {
      hostsim::CheckRegistration(list, call);
      // Reached only when the check returns normally. Without it, a check that accepted the
      // changed call would go unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const hostsim::RegistrationError& error) {
      EXPECT_EQ(std::string(error.what()), item.message);
    }
  }
}

// The version the About text shows, from a version word.
std::string VersionText(std::uint32_t word) {
  // The major number is the three bits from bit 19 and the minor the four bits from bit 15. For
  // example, 589824 is (1 << 19) + (2 << 15) and gives "v1.2".
  return "v" + std::to_string((word >> 19) & 0x7) + "." + std::to_string((word >> 15) & 0xF);
}

TEST(Agreement, PropertyListRegistrationStartupAndAboutTextAgree) {
  const hostsim::EffectLibrary& effect = testing::Effect();
  const hostsim::PropertyList& list = effect.properties();
  const RegistrationCall call = hostsim::CallRegistration(effect);
  ASSERT_EQ(call.calls.size(), 1u);
  const hostsim::RegistrationArguments& registered = call.calls[0];

  hostsim::Host host(effect);
  // Starts from a blank record, so the version and flags compared below cannot be left over from
  // before Startup.
  host.output() = HostOutput{};
  ASSERT_EQ(host.Call(kCommandStartup), kErrorSuccess);
  // A copy, because the Describe call below uses the same output record.
  const HostOutput startup = host.output();
  // Clears the message so that any text from Startup cannot pass for the About text.
  std::memset(host.output().message, 0, sizeof host.output().message);
  ASSERT_EQ(host.Call(kCommandDescribe), kErrorSuccess);
  const std::string about = host.output().message;

  EXPECT_EQ(registered.effectName, list.effectName);
  EXPECT_EQ(registered.matchName, list.matchName);
  EXPECT_EQ(registered.categoryKey, list.categoryKey);
  EXPECT_EQ(registered.entryPointName, list.entryPointName);
  EXPECT_EQ(registered.kind, list.kind);
  EXPECT_EQ(registered.majorVersion, list.interfaceMajor);
  EXPECT_EQ(registered.minorVersion, list.interfaceMinor);
  EXPECT_EQ(registered.supportUrl, list.supportUrl);

  // The host sees these three values twice, in the property list and in Startup's output, and they
  // must be the same in both.
  EXPECT_EQ(startup.versionWord, list.versionWord);
  EXPECT_EQ(startup.flags, list.flags);
  EXPECT_EQ(startup.flags2, list.flags2);

  // The About text's second line: name, version, platform.
  const std::string line = "\r" + list.effectName + ", " + VersionText(list.versionWord) + "  (";
  // The leading return character ties the match to the start of a line. The text after the opening
  // bracket, the platform, is not compared.
  EXPECT_NE(about.find(line), std::string::npos) << about;
}

}  // namespace
}  // namespace duskara
