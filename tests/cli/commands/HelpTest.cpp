// The tool's help: `duskara help [COMMAND]` shows what --help shows, and
// every value an option takes is named by what it takes, in every command.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "tests/cli/support/CliSupport.h"

namespace duskara::testing {
namespace {

// Runs the tool once for each command path in kCommands and checks the help text it prints. Both
// tests walk that one table, so a command that has no entry there is checked by neither loop.
class HelpTest : public CliTest {};

// An entry holds the words of one command, two for a nested one. The empty entry is the tool
// itself, run as `duskara help` and `duskara --help`.
const std::vector<std::vector<std::string>> kCommands = {
    {},      {"render"},  {"submit"}, {"submit", "slurm"}, {"sheet"},
    {"lut"}, {"presets"}, {"info"},   {"controls"},        {"colorspaces"}};

TEST_F(HelpTest, HelpShowsWhatHelpOptionShows) {
  for (const std::vector<std::string>& command : kCommands) {
    std::vector<std::string> help{"help"};
    help.insert(help.end(), command.begin(), command.end());
    std::vector<std::string> option = command;
    option.push_back("--help");
    // The trace is made before either run, hence the empty outcome.
    SCOPED_TRACE(Transcript(help, {}));
    const Outcome byCommand = Duskara(help);
    const Outcome byOption = Duskara(option);
    EXPECT_EQ(byCommand.exitCode, 0) << byCommand.err;
    EXPECT_EQ(byCommand.err, "");
    EXPECT_EQ(byCommand.out, byOption.out);
    EXPECT_NE(byCommand.out.find("Usage:"), std::string::npos);
  }
}

TEST_F(HelpTest, EveryValueIsNamedByWhatItTakes) {
  // CLI11's own names say only the C++ type.
  const std::set<std::string> typeNames = {"TEXT", "INT", "UINT", "FLOAT", "NUMBER"};
  for (const std::vector<std::string>& command : kCommands) {
    std::vector<std::string> option = command;
    option.push_back("--help");
    SCOPED_TRACE(Transcript(option, {}));
    const Outcome run = Duskara(option);
    EXPECT_EQ(run.exitCode, 0);
    std::string word;
    // The added space ends the last word, so that a type name at the very end of the output is
    // compared too. Words are runs of letters and digits: INT is caught in "[INT]" but not in
    // "PRINT".
    for (const char c : run.out + " ") {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        word += c;
        continue;
      }
      // Two separators in a row leave an empty word, which is not in the set and passes.
      EXPECT_EQ(typeNames.count(word), 0u) << word << "\n" << run.out;
      word.clear();
    }
  }
  const std::string render = Duskara({"render", "--help"}).out;
  for (const char* named : {"--threads N", "--highlights #RRGGBB|R,G,B", "--blend PERCENT",
                            "--library FILE", "--preset NAME"})
    EXPECT_NE(render.find(named), std::string::npos) << named;
  EXPECT_NE(Duskara({"lut", "--help"}).out.find("--domain MIN,MAX"), std::string::npos);
}

}  // namespace
}  // namespace duskara::testing
