// duskara info and duskara controls show what the effect told the host,
// compared with golden files.
#include <filesystem>

#include "hostsim/Library.h"
#include "tests/cli/CliSupport.h"

namespace duskara::testing {
namespace {

class InfoTest : public CliTest {};

TEST_F(InfoTest, InfoShowsWhatTheHostSees) {
  // A copy under a fixed name, so the output names no build folder.
  std::filesystem::copy_file(hostsim::DefaultEffectPath(), Path("libduskara.so"));
  Golden golden("info.txt");
  const std::vector<std::string> args{"info", "./libduskara.so"};
  const Outcome run = Duskara(args);
  EXPECT_EQ(run.exitCode, 0);
  golden.Expect("info", Transcript(args, run));
}

TEST_F(InfoTest, ControlsShowWhichColoursEachModeGreysOut) {
  Golden golden("controls.txt");
  // A mode may be given by number as well as by name; "4" covers that spelling.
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
