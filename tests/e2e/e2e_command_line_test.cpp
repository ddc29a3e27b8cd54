// The program's command line: the options for the person at the shell, and every word
// that is neither a node number nor an option refused before anything runs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/demo_bbs.h"
#include "support/process.h"

namespace quorl::testing {
namespace {

struct LineCase {
  const char* Name;
  std::vector<std::string> Arguments;
  int ExitCode;
  const char* Out;          // the start of standard output
  const char* Err;          // the start of standard error's first line
  const char* Reason = "";  // and a text the line holds
};

std::ostream& operator<<(std::ostream& out, const LineCase& c) {
  return out << c.Name;
}

class CommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, AnswersOrRefusesBeforeAnyVisit) {
  const LineCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> argv{DemoBbs::DoorBinary()};
  argv.insert(argv.end(), c.Arguments.begin(), c.Arguments.end());
  const ProgramResult result = RunProgram(argv, dir.Path(), ChildEnvironment({}), 20);
  EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Err;
  EXPECT_EQ(result.Out.substr(0, std::string(c.Out).size()), c.Out);
  const std::string first = result.Err.substr(0, result.Err.find('\n'));
  EXPECT_EQ(first.substr(0, std::string(c.Err).size()), c.Err);
  EXPECT_NE(first.find(c.Reason), std::string::npos) << first;
  if (std::string(c.Err).empty()) {
    EXPECT_EQ(result.Err, "");
  }
  if (c.ExitCode == 2) {
    // The usage follows the refusal, naming the options.
    EXPECT_NE(result.Err.find("usage: quorl [NODE]"), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("-d|--dropfile PATH [-n|--node N]"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Words, CommandLine,
    ::testing::Values(
        LineCase{"Version", {"--version"}, 0, "quorl 1.0 (door 1.00g)\n", ""},
        LineCase{"Help", {"--help"}, 0, "usage: quorl [NODE]\n       quorl -d|--dropfile", ""},
        LineCase{"AWord", {"abc"}, 2, "", "quorl: 'abc' is neither a node number nor an option"},
        LineCase{
            "AnUnknownOption", {"-x"}, 2, "", "quorl: '-x' is neither a node number nor an option"},
        LineCase{"ANumberThenAWord",
                 {"1", "abc"},
                 2,
                 "",
                 "quorl: 'abc' is neither a node number nor an option"},
        LineCase{"DropFileWithoutPath",
                 {"-d"},
                 2,
                 "",
                 "quorl: -d needs the path of a drop file or of its directory"},
        LineCase{"EmptyDropFile",
                 {"--dropfile="},
                 2,
                 "",
                 "quorl: --dropfile= needs the path of a drop file or of its directory"},
        LineCase{"NodeWithoutDropFile", {"-n", "3"}, 2, "", "quorl: -n goes with -d (a drop file)"},
        LineCase{"NodeNotANumber",
                 {"-d", "DOOR32.SYS", "--node", "x"},
                 2,
                 "",
                 "quorl: --node needs a node number 0 to 64"},
        LineCase{"NodeAbove64",
                 {"-d", "DOOR32.SYS", "-n", "65"},
                 2,
                 "",
                 "quorl: -n needs a node number 0 to 64"},
        LineCase{"BareNumberWithDropFile",
                 {"-d", "DOOR32.SYS", "3"},
                 2,
                 "",
                 "quorl: a node number after -d goes with -n"},
        // A drop file that is not there is the drop file's fault: exit 1, one line.
        LineCase{"MissingDropFile",
                 {"-d", "node9"},
                 1,
                 "",
                 "quorl: node9 (host path /",
                 "node9): neither a drop file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT) "
                 "nor a directory holding one"}),
    CaseName());

}  // namespace
}  // namespace quorl::testing
