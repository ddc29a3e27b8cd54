#include "door/activity_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "door/door_files.h"
#include "support/fakes.h"
#include "support/recording_driver.h"
#include "terminal/output.h"
#include "terminal/text_file.h"

namespace quorl::testing {
namespace {

class ActivityLog : public ::testing::Test {
 protected:
  ActivityLog() {
    // Writing a file creates the directory the log goes into. DataDir names it in capitals with a
    // backslash, so the tests also depend on DOS names being matched to host names of another
    // case.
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
  // Grows with each case and is compared with the whole log, so a call that overwrote earlier
  // lines would fail.
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Node);
    Door.State.NodeNumber = c.Node;
    WriteLog(Door.State, c.Message);
    expected += c.Line;
    EXPECT_EQ(Visible(Log()), Visible(expected));
  }
  // Logging must not show the caller anything.
  EXPECT_EQ(Door.TakeOutput(), "");
}

TEST_F(ActivityLog, EmptyDataDirLogsInTheWorkingDirectory) {
  Door.State.DataDir = "";
  Door.State.NodeNumber = 3;
  WriteLog(Door.State, "x");
  EXPECT_EQ(Door.Dir.Read("bbs.log"), "CH 3 x\r\n");
}

TEST_F(ActivityLog, FileSizeRefusesNamesLongerThan127) {
  // With ".txt" the first name has 123 + 4 = 127 characters and the second has 128. Both files
  // hold 5 bytes, yet the longer name gives 0. A missing directory gives -1 instead.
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
  // An empty file has to be treated just like one that is not there.
  Door.Dir.Write("Text/EMPTY.TXT", "");
  Door.State.NodeNumber = 12;
  for (const char* name : {"TEXT\\STORM.TXT", "text\\empty.txt"}) {
    SCOPED_TRACE(name);
    std::string message = std::string("File: ") + name + " missing. ";
    ShowTextFile(Door.State, name);
    EXPECT_EQ(Visible(Door.TakeOutput()), Visible(message + "\r\n"));
    // Searched for rather than compared, because the log gathers the lines of both names. The name
    // appears as the caller of ShowTextFile spelled it.
    EXPECT_NE(Log().find("CH 12 " + message + "\r\n"), std::string::npos) << Visible(Log());
  }
}

TEST_F(ShowText, FileInMissingDirectoryIsNeitherShownNorLogged) {
  // Here the directory itself is missing; a missing file in a directory that exists is reported,
  // as the test above shows.
  ShowTextFile(Door.State, "NODIR\\STORM.TXT");
  EXPECT_EQ(Door.TakeOutput(), "");
  EXPECT_FALSE(Door.Dir.Exists("Logs/bbs.log"));
}

TEST_F(ShowText, LinesAreShownBetweenColourResets) {
  // Mixes CR LF, a bare LF and a last line without an ending; each must come out with CR LF.
  Door.Dir.Write("Text/list.txt", "one\r\ntwo\nthree");
  ShowTextFile(Door.State, "TEXT\\LIST.TXT");
  EXPECT_EQ(Visible(Door.TakeOutput()),
            Visible(std::string(kReset) + "one\r\ntwo\r\nthree\r\n" + kReset));
  EXPECT_FALSE(Door.Dir.Exists("Logs/bbs.log"));
}

// A list file of one long line, with colour codes, a code lead-in at the end of a piece
// and a run of lead-ins: a caller in ANSI mode gets the bytes the line gives when sent
// whole, while no write to the console is much larger than a piece.
TEST_F(ShowText, LongLineGoesOutInBoundedPiecesWithTheSameBytes) {
  std::string line;
  // Every 97th entry adds a colour code. As 97 leaves 1 when divided by 4, the codes run through
  // 1, 2, A and U in turn.
  for (int i = 0; line.size() < 600 * 1024; ++i) {
    line += "FILE" + std::to_string(i) + ".ZIP \xC4\xC4 ";
    if (i % 97 == 0) line += "\x03" + std::string(1, "12AU"[i % 4]);
  }
  // Leaves room for one byte before the 3 * kTextPiece boundary. The lead-in added next fills it,
  // and its "2" falls at the start of the next piece.
  line.resize(kTextPiece * 3 - 1);
  line +=
      "\x03"
      "2";  // its lead-in ends the third piece
  // The line is now 3 * kTextPiece + 1 bytes, so after the b's it is 4 * kTextPiece - 2. Of the
  // three lead-ins, two fall before the next boundary and one after it. "A" is a separate literal
  // because it would otherwise be read as part of the hex escape.
  line += std::string(kTextPiece - 3, 'b') + "\x03\x03\x03" + "A" + std::string(200000, 'c');
  Door.Dir.Write("Text/long.lst", line + "\r\nnext\r\n");

  DoorFixture whole;
  // The second door supplies the reference output. It needs the same graphics mode, or the colour
  // codes could come out differently.
  whole.State.GraphicsMode = Door.State.GraphicsMode;
  SetColour(whole.State, 0);
  SendLine(whole.State, line);
  SendLine(whole.State, "next");
  SetColour(whole.State, 0);
  const std::string expected = whole.TakeOutput();

  ShowTextFile(Door.State, "TEXT\\LONG.LST");
  // EXPECT_TRUE keeps a failure from printing both strings, which run to hundreds of kilobytes.
  EXPECT_TRUE(Door.TakeOutput() == expected) << "the bytes differ from the whole line's";
  EXPECT_LE(Door.Console.LargestWrite, kTextPiece);
}

TEST_F(ShowText, StopKeyInALongLineEndsItAndTheDisplay) {
  // Ten pieces long, so stopping at the end of the line would show far more than the one piece
  // expected below.
  Door.Dir.Write("Text/long.lst", std::string(10 * kTextPiece, 'a') + "\r\nnext\r\n");
  Door.Console.Type(" ");
  ShowTextFile(Door.State, "TEXT\\LONG.LST");
  EXPECT_EQ(Visible(Door.TakeOutput()),
            Visible(std::string(kReset) + std::string(kTextPiece, 'a') + "\r\n" + kReset));
  EXPECT_EQ(Door.State.StopFlag, 1);
}

TEST_F(ShowText, StopKeyEndsTheDisplayAfterTheCurrentLine) {
  Door.Dir.Write("Text/list.txt", "one\r\ntwo\r\nthree\r\n");
  // The key is waiting before the display starts, yet the first line still goes out whole,
  // followed by the closing reset.
  Door.Console.Type(" ");
  ShowTextFile(Door.State, "text\\list.txt");
  EXPECT_EQ(Visible(Door.TakeOutput()), Visible(std::string(kReset) + "one\r\n" + kReset));
  EXPECT_EQ(Door.State.StopFlag, 1);
}

// A caller's line whose carrier goes once a given number of lines has reached it.
class LineThatDrops : public RecordingDriver {
 public:
  explicit LineThatDrops(int dropAfterLines) : dropAfterLines_(dropAfterLines) {}
  int16_t Carrier(DoorState& s) override {
    RecordingDriver::Carrier(s);
    const auto lines = std::count(Sent.begin(), Sent.end(), '\n');
    // Zero means the carrier never drops. With 2, the answer turns to 0 once two line feeds have
    // been sent.
    return dropAfterLines_ > 0 && lines >= dropAfterLines_ ? 0 : 1;
  }

 private:
  int dropAfterLines_;
};

// The door's files, with a count of the text lines read from them. Once the carrier is
// gone nothing more is shown, so only the count tells whether the file went on being read.
class LineCountingFiles : public platform::FileSystem {
 public:
  // Keeps only a reference, so the wrapped file system must outlive this one.
  explicit LineCountingFiles(platform::FileSystem& inner) : inner_(inner) {}
  platform::ResolvedPath Resolve(std::string_view p) override { return inner_.Resolve(p); }
  std::unique_ptr<platform::RecordFile> OpenRecords(std::string_view p,
                                                    platform::OpenMode m) override {
    return inner_.OpenRecords(p, m);
  }
  std::unique_ptr<platform::TextReader> OpenText(std::string_view p) override {
    auto file = inner_.OpenText(p);
    // Null is passed on unwrapped, so a file that cannot be opened looks the same as it does
    // without the counter.
    if (file == nullptr) return nullptr;
    // The reader counts through a reference to LinesRead, so it must not be used after this object
    // is gone.
    return std::make_unique<Counted>(std::move(file), LinesRead);
  }
  int32_t FileSize(std::string_view p) override { return inner_.FileSize(p); }
  void Append(std::string_view p, std::string_view b) override { inner_.Append(p, b); }
  bool Delete(std::string_view p) override { return inner_.Delete(p); }
  bool SameDirectory(std::string_view a, std::string_view b) override {
    return inner_.SameDirectory(a, b);
  }
  std::unique_ptr<platform::NameLock> TryLockName(std::string_view p) override {
    return inner_.TryLockName(p);
  }

  int LinesRead = 0;  // calls of ReadLine, the one that finds the end included

 private:
  class Counted : public platform::TextReader {
   public:
    Counted(std::unique_ptr<platform::TextReader> inner, int& count)
        : inner_(std::move(inner)), count_(count) {}
    bool ReadLine(std::string& line) override {
      ++count_;
      return inner_->ReadLine(line);
    }

   private:
    std::unique_ptr<platform::TextReader> inner_;
    int& count_;
  };

  platform::FileSystem& inner_;
};

TEST_F(ShowText, DisplayStopsOnceTheCarrierIsGone) {
  struct Case {
    int DropAfterLines;  // 0: the carrier stays
    int LinesRead;
    std::string Shown;
    bool CarrierLostLogged;
  };
  const std::string reset = kReset;
  const Case cases[] = {
      {1, 1, reset + "one\r\n", true},
      {2, 2, reset + "one\r\ntwo\r\n", true},
      {0, 4, reset + "one\r\ntwo\r\nthree\r\n" + reset, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DropAfterLines);
    // A fresh door for each case, because a lost carrier leaves Online at 0 and a line in the log.
    DoorFixture door;
    door.Dir.Write("Text/list.txt", "one\r\ntwo\r\nthree\r\n");
    // Held here as well as in the state, so that what was sent can be read afterwards.
    auto line = std::make_shared<LineThatDrops>(c.DropAfterLines);
    door.State.Driver = line;
    door.State.LocalMode = 0;
    LineCountingFiles files(door.Files);
    door.State.host.Files = &files;

    ShowTextFile(door.State, "TEXT\\LIST.TXT");

    // With no drop there are three lines and one call that finds the end, making 4. With a drop
    // after one line, a second call would already be too many.
    EXPECT_EQ(files.LinesRead, c.LinesRead);
    EXPECT_EQ(Visible(door.TakeOutput()), Visible(c.Shown));
    // The console and the remote line get the same bytes. After a drop neither gets the closing
    // reset.
    EXPECT_EQ(Visible(line->Sent), Visible(c.Shown));
    EXPECT_EQ(door.State.Online, c.CarrierLostLogged ? 0 : 1);
    EXPECT_EQ(door.Dir.Exists("bbs.log") ? door.Dir.Read("bbs.log") : "",
              c.CarrierLostLogged ? "CH 0 Carrier Lost!\r\n" : "");
  }
}

}  // namespace
}  // namespace quorl::testing
