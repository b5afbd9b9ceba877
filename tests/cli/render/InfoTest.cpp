// duskara info and duskara controls show what the effect told the host,
// compared with golden files; of a Windows library, what its file shows.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "description/PropertyList.h"
#include "hostsim/Library.h"
#include "tests/cli/support/CliSupport.h"
#include "tests/support/PeLibrary.h"

namespace duskara::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixture for tests that run the tool and hold its whole transcript, arguments included, against a
// golden file. File names are fixed and relative, so the transcripts do not depend on where the
// test runs.
class InfoTest : public CliTest {
 protected:
  // `duskara info ./NAME` on a file of these bytes.
  Outcome InfoOf(const std::string& name, const Bytes& file, std::vector<std::string>& args) {
    // The iterator range carries its own length, so zero bytes in the library do not end the text
    // early.
    WriteText(name, std::string(file.begin(), file.end()));
    // Handed back to the caller, who needs the same arguments for the transcript or for a second
    // run on the same name.
    args = {"info", "./" + name};
    return Duskara(args);
  }
};

// The effect's DLL as the Windows build lays it out: the property list the
// effect is built with, and its two exports.
PeLibraryParts EffectDll() {
  return {Bytes(properties::kPropertyList.begin(), properties::kPropertyList.end()),
          {{1, "MainEntry"}, {2, "PluginDataEntryFunction2"}}};
}

TEST_F(InfoTest, InfoShowsWhatTheHostSees) {
  // A copy under a fixed name, so the output names no build folder.
  std::filesystem::copy_file(hostsim::DefaultEffectPath(), Path("libduskara.so"));
  Golden golden("info.txt");
  const std::vector<std::string> args{"info", "./libduskara.so"};
  const Outcome run = Duskara(args);
  // An expectation rather than an assertion, so a failing run still reaches the golden comparison
  // and its transcript is seen.
  EXPECT_EQ(run.exitCode, 0);
  golden.Expect("info", Transcript(args, run));
}

TEST_F(InfoTest, AWindowsLibraryShowsWhatItsFileHolds) {
  Golden golden("info-windows.txt");
  std::vector<std::string> args;
  const Outcome run = InfoOf("duskara.dll", PeLibrary(EffectDll()), args);
  EXPECT_EQ(run.exitCode, 0);
  golden.Expect("the effect's DLL", Transcript(args, run));
}

// Compares two runs with each other instead of with a golden file: the DLL laid out by the test
// and the built one must print the same text.
TEST_F(InfoTest, TheBuiltWindowsDllShowsWhatItsLayoutShows) {
  const std::filesystem::path built = WINDOWS_EFFECT_PATH;
  if (!std::filesystem::exists(built)) GTEST_SKIP() << "no Windows DLL built at " << built;
  std::vector<std::string> args;
  const Outcome laidOut = InfoOf("duskara.dll", PeLibrary(EffectDll()), args);
  // The built DLL takes the place of the laid-out one, so the same arguments serve both runs and
  // the printed name cannot differ. Without overwrite_existing the copy would fail, as the first
  // run left a file there.
  std::filesystem::copy_file(built, Path("duskara.dll"),
                             std::filesystem::copy_options::overwrite_existing);
  const Outcome run = Duskara(args);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, laidOut.out);
  EXPECT_EQ(run.err, laidOut.err);
}

TEST_F(InfoTest, AWindowsLibraryWithADamagedListOrOtherExportsFails) {
  struct Case {
    const char* what;
    PeLibraryParts parts;
  };
  std::vector<Case> cases;
  // Applies one change to a fresh copy of the good parts, so each case differs from a valid DLL
  // only by its own fault and no fault carries over to the next.
  const auto with = [](auto change) {
    PeLibraryParts parts = EffectDll();
    change(parts);
    return parts;
  };
  cases.push_back({"a damaged property list", with([](PeLibraryParts& p) {
                     p.propertyList[10 + 12] = 5;  // the length of property 1, "kind"
                   })});
  cases.push_back({"no property list", with([](PeLibraryParts& p) { p.propertyList.clear(); })});
  cases.push_back({"a third export", with([](PeLibraryParts& p) {
                     p.exports.push_back({3, "Extra"});
                   })});
  cases.push_back({"an export by ordinal only", with([](PeLibraryParts& p) {
                     p.exports.push_back({3, ""});
                   })});
  // Drops the last export, which leaves MainEntry alone at ordinal 1.
  cases.push_back({"no registration entry", with([](PeLibraryParts& p) { p.exports.pop_back(); })});
  // Both names are still present and the count is still two; only the pairing of name and ordinal
  // differs.
  cases.push_back({"the ordinals swapped", with([](PeLibraryParts& p) {
                     p.exports = {{2, "MainEntry"}, {1, "PluginDataEntryFunction2"}};
                   })});
  cases.push_back({"no export table", with([](PeLibraryParts& p) { p.exports.clear(); })});
  cases.push_back({"an export table outside the file",
                   with([](PeLibraryParts& p) { p.exportTableOutsideFile = true; })});
  // The table claims 100000 addresses while the parts still list two exports.
  cases.push_back({"an export table claiming very many addresses",
                   with([](PeLibraryParts& p) { p.claimedAddresses = 100000; })});
  // Two faults at once: the list loses its last byte and the exports lose their second entry, so
  // the transcript shows how a file with both is reported.
  cases.push_back({"a damaged list and other exports", with([](PeLibraryParts& p) {
                     p.propertyList.pop_back();
                     p.exports.pop_back();
                   })});

  Golden golden("info-windows-faults.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    const Outcome run = InfoOf("effect.dll", PeLibrary(c.parts), args);
    EXPECT_EQ(run.exitCode, 1);
    golden.Expect(c.what, Transcript(args, run));
  }
  // A file that only begins as a Windows library does.
  std::vector<std::string> args;
  // Three bytes, the MZ signature and one more, end well before the 64 bytes of a DOS header. The
  // file is written directly because it is no variation of the good parts.
  const Outcome run = InfoOf("effect.dll", Bytes{'M', 'Z', '.'}, args);
  EXPECT_EQ(run.exitCode, 1);
  golden.Expect("a file that only begins as a PE file", Transcript(args, run));
}

TEST_F(InfoTest, ControlsShowWhichColoursEachModeGreysOut) {
  Golden golden("controls.txt");
  // Each mode is both the option's value and the label of its transcript; "4" is given by number,
  // the others by name.
  for (const char* mode : {"duotone", "tritone", "pentone", "4", "solid"}) {
    SCOPED_TRACE(mode);
    const std::vector<std::string> args{"controls", "--tones", mode};
    const Outcome run = Duskara(args);
    EXPECT_EQ(run.exitCode, 0);
    golden.Expect(mode, Transcript(args, run));
  }
}

}  // namespace
}  // namespace duskara::testing
