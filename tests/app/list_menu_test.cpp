/*
 * Checks the volume table, the list menu built around it and the parsing of the menu's answer,
 * mostly by comparing the output byte for byte. A test sets the graphics mode and the volumes,
 * queues the caller's keys, calls the menu and then reads what was sent: from TakeOutput for a
 * local caller, from the line's Sent for a remote one. The keys have to be queued before the call,
 * because the menu runs to its end inside it. If a prompt finds no key left, the caller's time
 * runs out and the visit ends.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "app/menus.h"
#include "support/case_name.h"
#include "support/menu_fixture.h"
#include "support/passed_screens.h"

namespace quorl::testing {
namespace {

const std::string kEsc = "\x1b";

class ListMenuTest : public ::testing::Test {
 protected:
  // Mode 0 is the start for these tests, so the expected texts carry no colour codes; a test about
  // colours switches the mode again itself.
  ListMenuTest() { f.UseGraphicsMode(0); }

  MenuFixture f;
  // Bound to a member of f, so f has to stay declared above it.
  DoorState& s = f.State;
};

// ---- the volume table

// Rows of a twelve-volume table as a plain caller sees them.
const std::vector<std::string> kRows = {
    " ( 1)  VOL1  Description 1",    " ( 2)  VOL2  Description 2",
    " ( 3)  VOL3  Description 3",    " ( 4)  VOL4  Description 4",
    " ( 5)  VOL5  Description 5",    " ( 6)  VOL6  Description 6",
    " ( 7)  VOL7  Description 7",    " ( 8)  VOL8  Description 8",
    " ( 9)  VOL9  Description 9",    " ( 10)  VOL10  Description 10",
    " ( 11)  VOL11  Description 11", " ( 12)  VOL12  Description 12",
};

// ListMenuTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class VolumeTable : public ListMenuTest, public ::testing::WithParamInterface<int> {};

TEST_P(VolumeTable, NumbersEveryVolumeWithALeadingBlank) {
  const int count = GetParam();
  f.AddVolumes(count);
  ShowVolumeTable(s);
  std::string expected = " ( #)  VOLUME      DESCRIPTION \r\n\r\n";
  // kRows has twelve entries, so a count above 12 would read past its end.
  for (int k = 0; k < count; ++k) expected += kRows[static_cast<std::size_t>(k)] + "\r\n";
  EXPECT_EQ(Visible(f.TakeOutput()), Visible(expected));
}

// 0 leaves the heading alone, 9 is the last count with one digit, and 12 shows that two-digit
// numbers widen the row instead of using up the leading blank.
INSTANTIATE_TEST_SUITE_P(Counts, VolumeTable, ::testing::Values(0, 1, 9, 12));

// The largest count the loader takes: the last row is there and the table ends after it.
TEST_F(ListMenuTest, TableOfTheLargestVolumeCountEndsAtItsLastRow) {
  f.AddVolumes(32767);
  ShowVolumeTable(s);
  const std::string out = f.TakeOutput();
  const std::string last = " ( 32767)  VOL32767  Description 32767\r\n";
  // Without this check a short output would make the unsigned subtraction below wrap, and substr
  // would throw instead of giving a readable failure.
  ASSERT_GE(out.size(), last.size());
  EXPECT_EQ(Visible(out.substr(out.size() - last.size())), Visible(last));
}

TEST_F(ListMenuTest, VolumeTableColoursForAnAnsiCaller) {
  f.UseGraphicsMode(1);
  f.AddVolumes(1);
  ShowVolumeTable(s);
  // Leaving a bright colour needs the 0, so cyan after yellow is 0;36. Between two bright colours
  // the number is enough: the rule's 34 follows 1;33 and so comes out bright blue.
  const std::string cyan = kEsc + "[0;36m";
  const std::string yellow = kEsc + "[1;33m";
  EXPECT_EQ(Visible(f.TakeOutput()),
            Visible(" " + kEsc + "[36m(" + yellow + " #" + cyan + ")" + yellow +
                    "  VOLUME      DESCRIPTION \r\n" + kEsc + "[34m" + std::string(75, '\xC4') +
                    kEsc + "[36m\r\n" + " " + cyan + "(" + yellow + " 1" + cyan + ")" + kEsc +
                    "[1;37m  VOL1  Description 1\r\n"));
}

// Names of 1 and 11 characters are both followed by exactly two blanks, so the descriptions do not
// line up in a column.
TEST_F(ListMenuTest, NamesAreNotPaddedBeforeTheDescription) {
  f.AddVolumes(2);
  s.Volumes[0].VolumeName = "A";
  s.Volumes[1].VolumeName = "LONGER NAME";
  ShowVolumeTable(s);
  const std::string out = f.TakeOutput();
  EXPECT_NE(out.find(" ( 1)  A  Description 1\r\n"), std::string::npos) << Visible(out);
  EXPECT_NE(out.find(" ( 2)  LONGER NAME  Description 2\r\n"), std::string::npos) << Visible(out);
}

// ---- the menu

TEST_F(ListMenuTest, DrawsTheMenuAndQuitsWithQ) {
  f.AddVolumes(2);
  // The key is typed in lower case, but the prompt echoes it as Q.
  f.Answer("q");
  ListMenu(s);
  const std::string expected = kEsc + "[2J" +
                               "                          QUORL List Menu\r\n"
                               "\r\n"
                               " ( #)  VOLUME      DESCRIPTION \r\n"
                               "\r\n" +
                               kRows[0] + "\r\n" + kRows[1] + "\r\n" +
                               "\r\n"
                               " ( Q)              Quit to Main Menu\r\n"
                               "\r\n"
                               "  Please Select a volume NUMBER -=> Q\r\n";
  EXPECT_EQ(Visible(f.TakeOutput()), Visible(expected));
}

// A caller of graphics mode 3 gets the colour codes as bytes, the prompt framed, then the
// list file after the screen is cleared, between two colour resets.
TEST_F(ListMenuTest, PassThroughCallerSeesTheMenuAndTheListWithItsCodes) {
  using passed::C;
  // Sent on this object collects the bytes for the remote caller, so it is kept until after the
  // menu has run.
  auto line = f.GoRemote();
  f.UseGraphicsMode(3);
  f.AddVolumes(2);
  f.Dir.Write("LISTS/VOL2.LST", "README.TXT\r\nDATA.ZIP\r\n");
  f.Answer("2");
  ListMenu(s);
  EXPECT_EQ(
      Visible(line->Sent),
      Visible(passed::VolumeChoice("QUORL List Menu",
                                   {{"VOL1", "Description 1"}, {"VOL2", "Description 2"}}, "2") +
              C(0) + C(1) + kEsc + "[2J" + C(0) + "README.TXT\r\nDATA.ZIP\r\n" + C(0)));
}

TEST_F(ListMenuTest, PassThroughCallerQuitting) {
  using passed::C;
  auto line = f.GoRemote();
  f.UseGraphicsMode(3);
  f.AddVolumes(1);
  f.Answer("q");
  ListMenu(s);
  EXPECT_EQ(Visible(line->Sent),
            Visible(passed::VolumeChoice("QUORL List Menu", {{"VOL1", "Description 1"}}, "Q")));
}

TEST_F(ListMenuTest, WithoutVolumesOnlyQIsAccepted) {
  // The 1 is read and refused without an echo, as Q stands directly after the arrow; KeysLeft
  // confirms that both keys were taken.
  f.Answer("1Q");
  ListMenu(s);
  const std::string out = f.TakeOutput();
  const std::string end = "-=> Q\r\n";
  ASSERT_GE(out.size(), end.size());
  EXPECT_EQ(Visible(out.substr(out.size() - end.size())), Visible(end));
  EXPECT_FALSE(f.Answers.KeysLeft());
}

TEST_F(ListMenuTest, VisitEndingAtThePromptShowsNoList) {
  // The volume and its file both exist, so a missing FILE.TXT in the output can only come from the
  // visit's end.
  f.AddVolumes(1);
  f.Dir.Write("LISTS/VOL1.LST", "FILE.TXT\r\n");
  ListMenu(s);  // no key comes: the time runs out
  const std::string out = f.TakeOutput();
  EXPECT_EQ(out.find("FILE.TXT"), std::string::npos) << Visible(out);
  EXPECT_EQ(s.Online, 0);
}

// One list file and what choosing its volume must give. The contents count only when hostFile is
// set, and an empty logged text means that the log got nothing.
struct ListCase {
  const char* Name;
  const char* listFile;  // the volume's list file as QUORL2.CFG names it
  const char* hostFile;  // what exists on disk, nullptr for nothing
  const char* contents;
  std::string shown;   // after the screen is cleared
  std::string logged;  // bbs.log afterwards
};

// googletest finds this overload by its argument type and prints the case's name instead of the
// raw bytes of the struct.
void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.Name;
}

class ListFile : public ListMenuTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListFile, IsShownAfterTheScreenIsCleared) {
  const ListCase& c = GetParam();
  f.AddVolumes(3);
  // Answer 2 picks the second volume, which is index 1.
  s.Volumes[1].VolumeListFile = c.listFile;
  // The placeholders make the directories exist. Without LISTS the Missing case would turn into
  // InAMissingDirectory, which expects neither a message nor a log line.
  f.Dir.Write("DATA/placeholder", "");
  f.Dir.Write("LISTS/placeholder", "");
  if (c.hostFile != nullptr) f.Dir.Write(c.hostFile, c.contents);
  f.Answer("2");
  ListMenu(s);
  const std::string out = f.TakeOutput();
  // Everything up to the echoed answer and the clear is cut off, so that shown has to match all
  // the rest of the output.
  const std::string answer = "-=> 2\r\n" + kEsc + "[2J";
  const std::size_t at = out.find(answer);
  ASSERT_NE(at, std::string::npos) << Visible(out);
  EXPECT_EQ(Visible(out.substr(at + answer.size())), Visible(c.shown));
  EXPECT_EQ(Visible(f.Dir.Read(MenuFixture::kLogFile)), Visible(c.logged));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ListFile,
    ::testing::Values(ListCase{"Present", "LISTS\\VOL2.LST", "LISTS/VOL2.LST",
                               "README.TXT\r\nDATA.ZIP\r\n", "README.TXT\r\nDATA.ZIP\r\n", ""},
                      ListCase{"FoundWithoutRegardToCase", "lists\\vol2.lst", "LISTS/VOL2.LST",
                               "ONE\r\n", "ONE\r\n", ""},
                      ListCase{"Missing", "LISTS\\VOL2.LST", nullptr, "",
                               "File: LISTS\\VOL2.LST missing. \r\n",
                               "CH 0 File: LISTS\\VOL2.LST missing. \r\n"},
                      ListCase{"Empty", "LISTS\\VOL2.LST", "LISTS/VOL2.LST", "",
                               "File: LISTS\\VOL2.LST missing. \r\n",
                               "CH 0 File: LISTS\\VOL2.LST missing. \r\n"},
                      ListCase{"InAMissingDirectory", "NOWHERE\\VOL2.LST", nullptr, "", "", ""}),
    CaseName());

// 0 means that no volume was chosen. The whole answer has to be a number from 1 to the volume
// count: with 12 volumes 13 gives 0, 1x is not read as 1, and 99999999999, too large for a 32-bit
// integer, gives 0 as well.
TEST(VolumeNumber, NamesOnlyAVolumeThatExists) {
  MenuFixture f;
  f.AddVolumes(12);
  struct Case {
    const char* answer;
    int volume;
  } cases[] = {{"1", 1}, {"12", 12}, {"13", 0}, {"0", 0},
               {"Q", 0}, {"", 0},    {"1x", 0}, {"99999999999", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(VolumeNumber(f.State, c.answer), c.volume);
  }
}

}  // namespace
}  // namespace quorl::testing
