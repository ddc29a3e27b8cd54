// The visit's top level: the goodbye step and the main sequence, run in-process.
#include "door/lifecycle.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/goodbye.h"
#include "app/visit.h"
#include "support/bbs_fixture.h"
#include "support/case_name.h"
#include "support/recording_driver.h"

namespace quorl::testing {
namespace {

// Drives the last step of a visit, and then whole visits, against a BBS tree written for each
// test, and compares the text sent to the caller. ReturnToBbs ends by throwing VisitEnd, so it is
// called through EndCode, while RunVisit returns its exit code directly. The whole-visit tests
// need the configuration and the scripted keys in place before RunVisit starts.
constexpr const char* kSysCfg = "QUORLCFG_SYS 1\nRESTORE\\\n1\n";
constexpr const char* kVolCfg =
    "QUORLCFG_VOL 1\n1\n\"Backup One\"\n\"First tape\"\nVOL1\n\\\nLISTS\\VOL1.LST\n";

// Turns the VisitEnd a step throws into its exit code. A step that returns normally is recorded as
// a failure, and the -1 also fails the caller's comparison with 0. Other exceptions pass through
// to the test framework.
int EndCode(DoorState& s, void (*step)(DoorState&)) {
  try {
    step(s);
  } catch (const VisitEnd& end) {
    return end.ExitCode;
  }
  ADD_FAILURE() << "the step returned";
  return -1;
}

struct GoodbyeCase {
  const char* Name;
  int16_t Node;
  int16_t Local;
  // Follows Node and not Local: node 3 closes the driver with Local at 1 as well as at 0, and node
  // 0 leaves it open.
  bool DriverClosed;
};

std::ostream& operator<<(std::ostream& out, const GoodbyeCase& c) {
  return out << c.Name;
}

class GoodbyeTest : public DoorFixture, public ::testing::TestWithParam<GoodbyeCase> {};

TEST_P(GoodbyeTest, SaysGoodbyeAndClosesTheDriverOnlyForNodesAboveZero) {
  const GoodbyeCase& c = GetParam();
  records::SetText(State.MainConfig, records::mainconfig::BbsName, "Night Owl BBS");
  State.GraphicsMode = 0;
  State.NodeNumber = c.Node;
  auto driver = AttachRecordingDriver(State);
  // Set after the driver is attached, so the row's value is the one in force when ReturnToBbs
  // runs.
  State.LocalMode = c.Local;

  EXPECT_EQ(EndCode(State, ReturnToBbs), 0);

  EXPECT_EQ(Visible(TakeOutput()), Visible("\r\nReturning you to Night Owl BBS\r\n"));
  EXPECT_EQ(driver->Closes, c.DriverClosed ? 1 : 0);
  // The goodbye leaves DTR as it is.
  EXPECT_TRUE(driver->DtrCalls.empty());
}

INSTANTIATE_TEST_SUITE_P(Nodes, GoodbyeTest,
                         ::testing::Values(GoodbyeCase{"LocalConsoleNode", 0, 1, false},
                                           GoodbyeCase{"LocalLogOnOnNodeThree", 3, 1, true},
                                           GoodbyeCase{"RemoteCallerOnNodeThree", 3, 0, true}),
                         CaseName());

class VisitTest : public BbsFixture, public ::testing::Test {
 protected:
  // Main and Callers are changed before WriteBbs, which puts them on disk for the visit to read.
  // QUORL2.CFG is left to each test, because the volume file is what some of them vary.
  void SetUp() override {
    Main.BbsName = "Night Owl BBS";
    Callers[0].GraphicsMode = 0;
    Callers[0].PageLength = 0;
    WriteBbs();
    Dir.Write("QUORL1.CFG", kSysCfg);
    State.CommandLine = "0";
    State.Online = 0;
  }
};

TEST_F(VisitTest, QuitAtTheMainMenuClearsTheScreenAndSaysGoodbye) {
  Dir.Write("QUORL2.CFG", kVolCfg);
  // Typed once the menu is drawn: keys typed during output are taken by the stop-key check.
  Console.TypeText("q", Clock.Now + 1);

  EXPECT_EQ(RunVisit(State), 0);

  const std::string out = TakeOutput();
  const std::size_t menu = out.find("Commands - Main Menu");
  ASSERT_NE(menu, std::string::npos);
  // The search for the prompt starts at the menu, so an earlier prompt can't match. If none
  // follows, substr throws on npos and the test fails.
  const std::string end = out.substr(out.find("-=> ", menu));
  EXPECT_EQ(Visible(end), Visible("-=> Q\x1b[2J\r\nReturning you to Night Owl BBS\r\n"));
}

struct GoneKeyboardVisit {
  const char* Name;
  // An empty text leaves the main menu waiting; "r" or "l" first moves the visit into a submenu,
  // so the end is met at a deeper prompt.
  std::string Typed;  // before the keyboard ends
};

std::ostream& operator<<(std::ostream& out, const GoneKeyboardVisit& c) {
  return out << c.Name;
}

class KeyboardGoneVisit : public VisitTest,
                          public ::testing::WithParamInterface<GoneKeyboardVisit> {};

// A local visit with no keyboard left unwinds from whatever prompt waits, says goodbye
// and ends at once, rather than sitting until the caller's time runs out.
TEST_P(KeyboardGoneVisit, EndsWithTheGoodbyeAtTheNextKeyWait) {
  Dir.Write("QUORL2.CFG", kVolCfg);
  Console.TypeText(GetParam().Typed, Clock.Now + 1);
  Console.KeyboardAtEnd = true;
  const double start = Clock.Now;

  EXPECT_EQ(RunVisit(State), 0);

  const std::string out = TakeOutput();
  EXPECT_NE(out.find("Commands - Main Menu"), std::string::npos) << Visible(out);
  EXPECT_EQ(out.find("Time Expired."), std::string::npos) << Visible(out);
  EXPECT_TRUE(out.ends_with("\r\nReturning you to Night Owl BBS\r\n")) << Visible(out);
  // Measured on the fixture's clock, so it bounds the time the visit believes has passed, not how
  // long the test takes to run.
  EXPECT_LT(Clock.Now - start, 60);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyboardGoneVisit,
                         ::testing::Values(GoneKeyboardVisit{"AtTheMainMenu", ""},
                                           GoneKeyboardVisit{"InTheRestoreMenu", "r"},
                                           GoneKeyboardVisit{"InTheListMenu", "l"}),
                         CaseName());

TEST_F(VisitTest, AnErrorInTheVolumeFileShowsTheBoxAndTheGoodbyeButNoMenu) {
  // The 2 after QUORLCFG_VOL is above the highest accepted value, 1, which the error text quotes.
  Dir.Write("QUORL2.CFG", "QUORLCFG_VOL 2\n1\n");

  EXPECT_EQ(RunVisit(State), 0);

  const std::string out = TakeOutput();
  EXPECT_NE(out.find("ERROR in input file: QUORL2.CFG"), std::string::npos) << Visible(out);
  EXPECT_NE(out.find("greater than max:  1"), std::string::npos) << Visible(out);
  EXPECT_EQ(out.find("Main Menu"), std::string::npos);
  const std::string goodbye = "\r\nReturning you to Night Owl BBS\r\n";
  // Without this check, output shorter than the goodbye would make the unsigned subtraction below
  // wrap round and substr throw.
  ASSERT_GE(out.size(), goodbye.size());
  EXPECT_EQ(out.substr(out.size() - goodbye.size()), goodbye);
}

TEST_F(VisitTest, ACallerRecordOutsideTheFileEndsTheVisitWithOnlyTheGoodbye) {
  Nodes[0].CallerNumber = 9;
  // SetUp has already written the tree, so the changed caller number reaches the disk only through
  // this second write.
  WriteBbs();
  Dir.Write("QUORL2.CFG", kVolCfg);

  EXPECT_EQ(RunVisit(State), 0);

  EXPECT_EQ(Visible(TakeOutput()), Visible("\r\nReturning you to Night Owl BBS\r\n"));
}

}  // namespace
}  // namespace quorl::testing
