/*
 * Checks the log writer, the file size lookup and the text file display against a fake console and
 * a scratch directory, all held by one DoorFixture. ActivityLog points the door's data directory
 * at Logs, and ShowText builds on it, so a display test can also look at the log. A test sets up
 * files and typed keys first, makes its call, then compares the console output and the log bytes.
 */
#include "door/activity_log.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fakes.h"

namespace quorl::testing {
namespace {

class ActivityLog : public ::testing::Test {
 protected:
  // The placeholder makes the Logs directory exist while bbs.log does not. DataDir spells it in
  // capitals with a backslash, so finding the log also depends on name resolution.
  ActivityLog() {
    Door.Dir.Write("Logs/placeholder", "");
    Door.State.DataDir = "LOGS\\";
  }
  std::string Log() const { return Door.Dir.Read("Logs/bbs.log"); }

  DoorFixture Door;
};

TEST_F(ActivityLog, LineIsNodeInSignedFormMessageAndCrLf) {
  struct Case {
    int16_t Node;
    const char* Message;
    std::string Line;
  } cases[] = {
      {0, "Carrier Lost!", "CH 0 Carrier Lost!\r\n"},
      {1, "Carrier Lost!", "CH 1 Carrier Lost!\r\n"},
      {12, "File: STORM.TXT missing. ", "CH 12 File: STORM.TXT missing. \r\n"},
  };
  // Grows with each case, so a write that replaced the log instead of appending would fail on the
  // second pass.
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Node);
    Door.State.NodeNumber = c.Node;
    WriteLog(Door.State, c.Message);
    expected += c.Line;
    EXPECT_EQ(Visible(Log()), Visible(expected));
  }
  EXPECT_EQ(Door.TakeOutput(), "");
}

TEST_F(ActivityLog, EmptyDataDirLogsInTheWorkingDirectory) {
  Door.State.DataDir = "";
  Door.State.NodeNumber = 3;
  WriteLog(Door.State, "x");
  EXPECT_EQ(Door.Dir.Read("bbs.log"), "CH 3 x\r\n");
}

TEST_F(ActivityLog, FileSizeRefusesNamesLongerThan127) {
  // 123 letters plus ".txt" make 127 characters. One more, and the existing five-byte file reports
  // 0, the same as a missing one.
  std::string longest(127 - 4, 'n');
  Door.Dir.Write(longest + ".txt", "12345");
  Door.Dir.Write(longest + "x.txt", "12345");
  EXPECT_EQ(FileSize(Door.State, longest + ".txt"), 5);
  EXPECT_EQ(FileSize(Door.State, longest + "x.txt"), 0);
  EXPECT_EQ(FileSize(Door.State, "nodir\\x.txt"), -1);
}

class ShowText : public ActivityLog {
 protected:
  static constexpr const char* kReset = "\x1b[0m";
};

TEST_F(ShowText, MissingOrEmptyFileIsReportedAndLogged) {
  Door.Dir.Write("Text/EMPTY.TXT", "");
  Door.State.NodeNumber = 12;
  for (const char* name : {"TEXT\\STORM.TXT", "text\\empty.txt"}) {
    SCOPED_TRACE(name);
    std::string message = std::string("File: ") + name + " missing. ";
    ShowTextFile(Door.State, name);
    EXPECT_EQ(Visible(Door.TakeOutput()), Visible(message + "\r\n"));
    EXPECT_NE(Log().find("CH 12 " + message + "\r\n"), std::string::npos) << Visible(Log());
  }
}

TEST_F(ShowText, FileInMissingDirectoryIsNeitherShownNorLogged) {
  ShowTextFile(Door.State, "NODIR\\STORM.TXT");
  EXPECT_EQ(Door.TakeOutput(), "");
  EXPECT_FALSE(Door.Dir.Exists("Logs/bbs.log"));
}

TEST_F(ShowText, LinesAreShownBetweenColourResets) {
  // CR LF, a bare LF and no line end at all must each go out as CR LF.
  Door.Dir.Write("Text/list.txt", "one\r\ntwo\nthree");
  ShowTextFile(Door.State, "TEXT\\LIST.TXT");
  EXPECT_EQ(Visible(Door.TakeOutput()),
            Visible(std::string(kReset) + "one\r\ntwo\r\nthree\r\n" + kReset));
  EXPECT_FALSE(Door.Dir.Exists("Logs/bbs.log"));
}

TEST_F(ShowText, StopKeyEndsTheDisplayAfterTheCurrentLine) {
  Door.Dir.Write("Text/list.txt", "one\r\ntwo\r\nthree\r\n");
  // The key waits before the display starts, yet the first line is still completed and the closing
  // colour reset still sent.
  Door.Console.Type(" ");
  ShowTextFile(Door.State, "text\\list.txt");
  EXPECT_EQ(Visible(Door.TakeOutput()), Visible(std::string(kReset) + "one\r\n" + kReset));
  EXPECT_EQ(Door.State.StopFlag, 1);
}

}  // namespace
}  // namespace quorl::testing
