/*
 * Drives a file transfer from the protocol menu to the cleanup after it, against fake consoles,
 * lines, clocks and files. The base fixture holds the protocol list and the door state; WriteVisit
 * puts both on disk and must come before a choice is made. ChooseProtocol then yields a command
 * template, ExpandCommandLine fills it in, and SendFiles joins these steps and, on a remote visit,
 * hands the line to the program. Derived fixtures add a recording line and an environment, and
 * callbacks in the fake interpreter capture the state while the program is supposed to be running.
 */
#include "services/transfer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bbs_writer/bbs_writer.h"
#include "door/door_files.h"
#include "door/records.h"
#include "support/case_name.h"
#include "support/fake_pc.h"
#include "support/menu_fixture.h"
#include "terminal/channels.h"

namespace quorl::testing {
namespace {

const std::string kEsc = "\x1b";

// A protocol line of the list: the key and the name as stored, 23 characters.
std::string ListLine(char key, const std::string& name) {
  // The name may have at most 23 characters, since the subtraction is unsigned and would wrap.
  // "Xmodem" has 6 and so gets 17 blanks.
  return std::string("(") + key + ") " + name + std::string(23 - name.size(), ' ') + "\r\n";
}

// The list of a plain caller: empty lines where the rules go.
std::string List(const std::string& lines) {
  // With no lines passed in, this is the menu that offers nothing but Quit.
  return "\r\n" + lines + "(Q) Quit\r\n" + "\r\n";
}

const std::string kXYZ =
    ListLine('X', "Xmodem") + ListLine('Y', "Ymodem") + ListLine('Z', "Zmodem");

// A plain local caller with the protocols X, Y and Z of download.cfg; Y and Z are
// flagged. The caller's default protocol is set by each test before WriteVisit.
class TransferTest : public ::testing::Test {
 protected:
  TransferTest() {
    f.UseGraphicsMode(0);
    // Each entry is key, name, flag and command template. The flag is what the flaggedOnly
    // argument of ChooseProtocol is compared with, and %1 and %3 are filled in later with the port
    // and the file list.
    Protocols = {{"X", "Xmodem", 0, "dsz port %1 sx %3"},
                 {"Y", "Ymodem", 1, "dsz port %1 sb %3"},
                 {"Z", "Zmodem", 1, "dsz port %1 sz %3"}};
  }

  // Saves the protocol list as it stands now, so a test that changes Protocols has to do so before
  // this call. Calling it again puts the caller's default back, which tests with several rounds
  // rely on.
  void WriteVisit(const std::string& defaultProtocol) {
    f.Caller.DefaultProtocol = defaultProtocol;
    f.WriteVisit();
    bbswriter::WriteDownloads(f.Dir.Path() / "download.cfg", Protocols);
  }

  // Reads the record back from the user file rather than from s.Caller, so it shows what was
  // really saved.
  std::string DefaultOnDisk() const {
    return records::GetRawText(f.CallerOnDisk(), records::caller::DefaultProtocol);
  }

  std::string Choose(int16_t flaggedOnly = 0) {
    // Starts out non-empty so that an empty result proves ChooseProtocol cleared the command, not
    // merely left it alone.
    std::string command = "stale";
    ChooseProtocol(s, "download.cfg", command, flaggedOnly);
    return command;
  }

  MenuFixture f;
  // Refers into f and therefore has to be declared after it.
  DoorState& s = f.State;
  std::vector<bbswriter::ProtocolSpec> Protocols;
};

// ---- the protocol menu

TEST_F(TransferTest, DefaultProtocolIsOfferedAndEnterChoosesIt) {
  WriteVisit("Y");
  f.Answer("\r");
  EXPECT_EQ(Choose(), "dsz port %1 sb %3");
  // The first carriage return is the echo of Enter itself; the line end after it closes the
  // prompt.
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("\r\nProtocol (? for list) [Enter=Ymodem]:\r\r\n"));
  EXPECT_EQ(DefaultOnDisk(), "Y");
}

class NoDefault : public TransferTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoDefault, ShowsTheListFirstAndRefusesEnter) {
  WriteVisit(GetParam());
  // Enter comes first and leaves no trace in the output, not even an echo; only the x that follows
  // is accepted, and it is echoed in upper case.
  f.Answer("\rx");
  EXPECT_EQ(Choose(), "dsz port %1 sx %3");
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("\r\n" + List(kXYZ) + "Protocol (? for list):X\r\n"));
  EXPECT_EQ(DefaultOnDisk(), "X");
}

// A blank default, and one that names no protocol of the list.
INSTANTIATE_TEST_SUITE_P(Defaults, NoDefault, ::testing::Values("", "W"));

TEST_F(TransferTest, QuestionMarkShowsTheListAndTheSamePromptAgain) {
  WriteVisit("Z");
  f.Answer("?\r");
  EXPECT_EQ(Choose(), "dsz port %1 sz %3");
  const std::string prompt = "Protocol (? for list) [Enter=Zmodem]:";
  // The blank line at the top comes once: after the list the prompt is repeated without it.
  EXPECT_EQ(Visible(f.TakeOutput()),
            Visible("\r\n" + prompt + "?\r\n" + List(kXYZ) + prompt + "\r\r\n"));
}

TEST_F(TransferTest, QuitChoosesNothingAndLeavesTheCallerRecord) {
  WriteVisit("Z");
  // The whole file is kept for comparison, so a rewrite that altered any byte would show up, not
  // just a new default.
  const std::string before = f.Dir.Read(MenuFixture::kUserFile);
  f.Answer("q");
  EXPECT_EQ(Choose(), "");
  EXPECT_EQ(f.Dir.Read(MenuFixture::kUserFile), before);
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("\r\nProtocol (? for list) [Enter=Zmodem]:Q\r\n"));
}

TEST_F(TransferTest, ChoosingRewritesTheFreshlyReadCallerRecordWithTheKey) {
  WriteVisit("Z");
  // Meanwhile the BBS changed the record on disk, the default protocol included.
  records::CallerRecord changed = f.CallerOnDisk();
  // A field the menu has no business with. If the copy loaded at the start of the visit were
  // written back, these 33 minutes would be lost.
  records::Set(changed, records::caller::MinutesUsedToday, int16_t{33});
  records::SetText(changed, records::caller::DefaultProtocol, "X");
  bbswriter::WriteRecord(f.Dir.Path() / MenuFixture::kUserFile, changed);
  f.Answer("\r");  // Enter takes the default this visit knows: Z
  EXPECT_EQ(Choose(), "dsz port %1 sz %3");
  records::CallerRecord expected = changed;
  records::SetText(expected, records::caller::DefaultProtocol, "Z");
  EXPECT_EQ(f.CallerOnDisk().Bytes, expected.Bytes);
  // The copy in memory takes over the fresh record too, so it also holds the 33 minutes and agrees
  // with the disk.
  EXPECT_EQ(s.Caller.Bytes, expected.Bytes);
}

// The BBS purged the caller during the visit: the choice still stands for this transfer,
// and userfile.dat gets no record of zeros past its end.
TEST_F(TransferTest, ChoosingForACallerTheFileNoLongerHoldsWritesNothing) {
  WriteVisit("Z");
  f.Dir.Write(MenuFixture::kUserFile, "");
  f.Answer("y");
  EXPECT_EQ(Choose(), "dsz port %1 sb %3");
  EXPECT_EQ(f.Dir.Read(MenuFixture::kUserFile), "");
  // The caller chose Y, yet the copy in memory keeps Z: without a record on disk to update, the
  // choice lives only in the returned command.
  EXPECT_EQ(records::GetRawText(s.Caller, records::caller::DefaultProtocol), "Z");
}

// Of several records with the caller's default key, the name shown is the last one's,
// while Enter (and the key itself) chooses the first.
TEST_F(TransferTest, SharedDefaultKeyShowsTheLastNameAndChoosesTheFirst) {
  Protocols = {{"X", "Xmodem", 0, "dsz sx %3"},
               {"Z", "Zmodem", 0, "dsz sz %3"},
               {"Z", "Zmodem-8k", 0, "dsz sz -8 %3"}};
  // Both ways of choosing must end at the same record. The visit is written anew in each round so
  // that the second does not depend on what the first saved.
  for (const char* keys : {"\r", "z"}) {
    SCOPED_TRACE(Visible(keys));
    WriteVisit("Z");
    f.Answer(keys);
    EXPECT_EQ(Choose(), "dsz sz %3");
    const std::string echo = keys[0] == 'z' ? "Z" : "\r";
    EXPECT_EQ(Visible(f.TakeOutput()),
              Visible("\r\nProtocol (? for list) [Enter=Zmodem-8k]:" + echo + "\r\n"));
    EXPECT_EQ(DefaultOnDisk(), "Z");
  }
}

// The keys "Q" and "?" always quit and list; a record keyed so is listed all the same.
TEST_F(TransferTest, RecordsKeyedQOrQuestionMarkAreListedButNotChosen) {
  Protocols = {{"Q", "Qmodem", 0, "qmodem %3"},
               {"?", "Whatmodem", 0, "what %3"},
               {"X", "Xmodem", 0, "dsz sx %3"}};
  WriteVisit("");
  const std::string before = f.Dir.Read(MenuFixture::kUserFile);
  // The blank default brings up the list unasked, the question mark brings it up a second time,
  // and q leaves. Neither key picks the record that carries it.
  f.Answer("?q");
  EXPECT_EQ(Choose(), "");
  EXPECT_TRUE(f.Commands.Lines.empty());
  EXPECT_EQ(f.Dir.Read(MenuFixture::kUserFile), before);
  const std::string list =
      List(ListLine('Q', "Qmodem") + ListLine('?', "Whatmodem") + ListLine('X', "Xmodem"));
  const std::string prompt = "Protocol (? for list):";
  EXPECT_EQ(Visible(f.TakeOutput()),
            Visible("\r\n" + list + prompt + "?\r\n" + list + prompt + "Q\r\n"));
}

TEST_F(TransferTest, FlaggedOnlyOffersOnlyProtocolsFlaggedOne) {
  // A flag of 2 shows that the filter wants exactly 1 and not just any value other than zero.
  Protocols.push_back({"W", "Wmodem", 2, "dsz port %1 sw %3"});
  WriteVisit("X");  // the default is not offered, so there is none
  // The keys x and w belong to records that are filtered out, so they are passed over without an
  // echo and only Y appears after the prompt.
  f.Answer("xwy");
  EXPECT_EQ(Choose(1), "dsz port %1 sb %3");
  EXPECT_EQ(Visible(f.TakeOutput()),
            Visible("\r\n" + List(ListLine('Y', "Ymodem") + ListLine('Z', "Zmodem")) +
                    "Protocol (? for list):Y\r\n"));
  EXPECT_EQ(DefaultOnDisk(), "Y");
}

TEST_F(TransferTest, OnlyTheFirstTwentyRecordsAreOffered) {
  Protocols.clear();
  std::string lines;
  // A to V makes 22 records. T is the twentieth and the last to be listed; U and V lie beyond the
  // limit.
  for (char key = 'A'; key <= 'V'; ++key) {
    Protocols.push_back(
        {std::string(1, key), std::string("Proto ") + key, 0, std::string("cmd ") + key});
    if (key <= 'T') lines += ListLine(key, std::string("Proto ") + key);
  }
  // The default U is the 21st record, so it counts as no default: the list comes first, Enter is
  // not offered, and the key u is ignored before t is taken.
  WriteVisit("U");
  f.Answer("ut");
  EXPECT_EQ(Choose(), "cmd T");
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("\r\n" + List(lines) + "Protocol (? for list):T\r\n"));
}

TEST_F(TransferTest, PartialLastRecordIsIgnored) {
  WriteVisit("");
  const std::string bytes = f.Dir.Read("download.cfg");
  // A record takes 73 bytes, so the 186 bytes kept here are the X and Y records whole and 40 bytes
  // of Z. The key z is therefore refused and y is taken.
  f.Dir.Write("download.cfg", bytes.substr(0, 2 * 73 + 40));
  f.Answer("zy");
  EXPECT_EQ(Choose(), "dsz port %1 sb %3");
  EXPECT_EQ(f.TakeOutput().find("(Z)"), std::string::npos);
}

TEST_F(TransferTest, MissingProtocolFileOffersOnlyQuitAndIsNotCreated) {
  WriteVisit("Z");
  std::filesystem::remove(f.Dir.Path() / "download.cfg");
  // With no records the default Z has no name to offer, so x and Enter are both ignored; the
  // question mark and q still work.
  f.Answer("x\r?q");
  EXPECT_EQ(Choose(), "");
  const std::string prompt = "Protocol (? for list):";
  EXPECT_EQ(Visible(f.TakeOutput()),
            Visible("\r\n" + List("") + prompt + "?\r\n" + List("") + prompt + "Q\r\n"));
  EXPECT_FALSE(f.Dir.Exists("download.cfg"));
}

TEST_F(TransferTest, VisitEndingInTheMenuGivesNoCommand) {
  WriteVisit("Z");
  const std::string before = f.Dir.Read(MenuFixture::kUserFile);
  EXPECT_EQ(Choose(), "");  // no key comes: the time runs out
  // The timeout ends the whole visit, not only the menu, so callers have to check for an empty
  // command before they go on.
  EXPECT_EQ(s.Online, 0);
  EXPECT_EQ(f.Dir.Read(MenuFixture::kUserFile), before);
}

// ---- the command line

struct ExpandCase {
  const char* Name;
  std::string command;
  std::string fileList;
  std::string expanded;
};

void PrintTo(const ExpandCase& c, std::ostream* os) {
  *os << c.Name;
}

class Expand : public TransferTest, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(Expand, FillsInThePlaceholdersInOrder) {
  const ExpandCase& c = GetParam();
  // Every placeholder gets a value of its own so that a mix-up shows: %1 is the port 2, %2 the
  // speed 14400, %4 "on", %5 the port speed 38400 and %8 the node 3. The UART values are decimal
  // here and come out in hexadecimal: 1016 as 3F8 for %6 and 11 as B for %7.
  s.ComPort = 2;
  s.ConnectSpeed = 14400;
  s.FlowControlText = "on";
  s.NodeNumber = 3;
  records::Set(s.Channel, records::channel::PortSpeed, int32_t{38400});
  records::Set(s.Channel, records::channel::UartBase, uint16_t{1016});
  records::Set(s.Channel, records::channel::UartIrq, uint16_t{11});
  // The fourth of these paths is the one that %9 inserts.
  s.SysPaths = bbswriter::MakeSysPaths({"DATA", "TEXT", "NODES", "C:\\PROTO"});
  std::string command = c.command;
  ExpandCommandLine(s, command, c.fileList);
  EXPECT_EQ(command, c.expanded);
}

// Placeholders are replaced in rising order, and the search goes on behind the inserted text. A
// file list "X%5Y" put in for %3 thus becomes X38400Y when %5 has its turn, while an inserted %1
// stays because its turn is over, and an inserted %3 stays because the search has already moved
// past it.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, Expand,
    ::testing::Values(
        ExpandCase{"PortAndFileList", "dsz port %1 sz %3", "C:\\TMP\\A.TXT",
                   "dsz port 2 sz C:\\TMP\\A.TXT"},
        ExpandCase{"PlaceholderTwice", "%3 %1 %3", "C:\\TMP\\A.TXT",
                   "C:\\TMP\\A.TXT 2 C:\\TMP\\A.TXT"},
        ExpandCase{"UartBaseInHex", "base=%6", "", "base=3F8"},
        ExpandCase{"UartIrqInHex", "irq=%7", "", "irq=B"},
        ExpandCase{"TheOthers", "%2 %4 %5 %8 %9", "", "14400 on 38400 3 C:\\PROTO"},
        ExpandCase{"InsertedTextIsExpandedByLaterPlaceholders", "sz %3", "X%5Y", "sz X38400Y"},
        ExpandCase{"InsertedTextIsNotSearchedForTheSamePlaceholder", "sz %3", "A%3B", "sz A%3B"},
        ExpandCase{"InsertedTextIsNotSearchedForEarlierPlaceholders", "sz %3", "%1", "sz %1"},
        ExpandCase{"ShellWordsAreKept", "dsz ; rm -rf * | $(id) `id` & %3", "F",
                   "dsz ; rm -rf * | $(id) `id` & F"},
        ExpandCase{"NoPlaceholders", "dsz", "F", "dsz"}),
    CaseName());

// ---- sending

TEST_F(TransferTest, LocalVisitShowsTheCommandRunsNothingAndSetsTheNodeAction) {
  WriteVisit("Z");
  f.Answer("\r");
  SendFiles(s, 0, "C:\\RESTORE\\A.TXT");
  EXPECT_EQ(Visible(f.TakeOutput()), Visible("\r\nProtocol (? for list) [Enter=Zmodem]:\r\r\n"
                                             "\r\nReady to Send File(s) (Ctrl-X to Cancel)\r\n"
                                             "dsz port 0 sz C:\\RESTORE\\A.TXT\r\n"));
  // On a local visit the expanded line is only displayed: there is no remote side to send to, so
  // the interpreter is not called.
  EXPECT_TRUE(f.Commands.Lines.empty());
  // Only this node's action changes; every other byte of control.dat stays.
  std::vector<bbswriter::NodeSpec> nodes = f.Nodes;
  nodes[0].Action = "Downloading";
  std::vector<records::NodeRecord> records;
  for (const bbswriter::NodeSpec& node : nodes) records.push_back(bbswriter::MakeNode(node));
  // The expected file is built again from the node specifications, so the comparison covers all
  // nodes and not just the changed one.
  EXPECT_EQ(Visible(f.Dir.Read(MenuFixture::kControlFile)),
            Visible(bbswriter::RecordBytes(records)));
}

struct NothingCase {
  const char* Name;
  std::string fileList;
  // An empty string means that no key arrives and the visit times out in the menu.
  std::string keys;
};

void PrintTo(const NothingCase& c, std::ostream* os) {
  *os << c.Name;
}

class SendsNothing : public TransferTest, public ::testing::WithParamInterface<NothingCase> {};

TEST_P(SendsNothing, RunsNothingAndLeavesTheNode) {
  const NothingCase& c = GetParam();
  WriteVisit("Z");
  const std::string control = f.Dir.Read(MenuFixture::kControlFile);
  // The case with the empty file list still supplies Enter, which would choose Zmodem if the menu
  // were to open.
  f.Answer(c.keys);
  SendFiles(s, 0, c.fileList);
  EXPECT_EQ(f.TakeOutput().find("Ready to Send"), std::string::npos);
  EXPECT_TRUE(f.Commands.Lines.empty());
  EXPECT_EQ(f.Dir.Read(MenuFixture::kControlFile), control);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SendsNothing,
    ::testing::Values(NothingCase{"EmptyFileList", "", "\r"},
                      NothingCase{"CallerQuitsTheMenu", "C:\\RESTORE\\A.TXT", "q"},
                      NothingCase{"VisitEndsInTheMenu", "C:\\RESTORE\\A.TXT", ""}),
    CaseName());

TEST_F(TransferTest, EmptyFileListShowsNothing) {
  WriteVisit("Z");
  SendFiles(s, 0, "");
  // Not even the prompt appears, so the empty list is noticed before the menu is opened and the
  // caller is not asked for nothing.
  EXPECT_EQ(f.TakeOutput(), "");
}

// A remote visit: the protocol program gets the line, the door takes it back, waits two
// seconds and drops what the line delivered meanwhile.
class RemoteTransfer : public TransferTest {
 protected:
  // The base constructor has already filled Protocols, so WriteVisit can save them here. The log
  // exists from the start and DSZLOG names it by its DOS path, which gives each test a stale log
  // to be removed.
  RemoteTransfer() {
    WriteVisit("Z");
    line = f.GoRemote();
    f.Dir.Write("LOGS/DSZ.LOG", "old log");
    env.Values["DSZLOG"] = "LOGS\\DSZ.LOG";
    s.host.Environment = &env;
  }

  testing::FakeEnvironment env;
  std::shared_ptr<RecordingDriver> line;
  // Noted while the protocol program runs.
  bool logLeft = true;
  double programEnded = 0;
};

// Passes every call on to the door's file system and notes the files deleted.
class DeleteRecorder : public platform::FileSystem {
 public:
  explicit DeleteRecorder(platform::FileSystem& files) : files_(files) {}
  platform::ResolvedPath Resolve(std::string_view dosPath) override {
    return files_.Resolve(dosPath);
  }
  std::unique_ptr<platform::RecordFile> OpenRecords(std::string_view dosPath,
                                                    platform::OpenMode mode) override {
    return files_.OpenRecords(dosPath, mode);
  }
  std::unique_ptr<platform::TextReader> OpenText(std::string_view dosPath) override {
    return files_.OpenText(dosPath);
  }
  int32_t FileSize(std::string_view dosPath) override { return files_.FileSize(dosPath); }
  void Append(std::string_view dosPath, std::string_view bytes) override {
    files_.Append(dosPath, bytes);
  }
  bool Delete(std::string_view dosPath) override {
    // Noted before the call is passed on, so an attempt counts even when there was nothing to
    // delete.
    Deleted.emplace_back(dosPath);
    return files_.Delete(dosPath);
  }
  bool SameDirectory(std::string_view a, std::string_view b) override {
    return files_.SameDirectory(a, b);
  }
  std::unique_ptr<platform::NameLock> TryLockName(std::string_view p) override {
    return files_.TryLockName(p);
  }
  std::vector<std::string> Deleted;

 private:
  // Not owned: the wrapped file system has to outlive this object.
  platform::FileSystem& files_;
};

struct LogCase {
  const char* Name;
  const char* dszlog;  // nullptr: unset
  std::vector<std::string> deleted;
};

void PrintTo(const LogCase& c, std::ostream* os) {
  *os << c.Name;
}

class TransferLog : public RemoteTransfer, public ::testing::WithParamInterface<LogCase> {};

TEST_P(TransferLog, OnlyTheNamedLogIsDeleted) {
  const LogCase& c = GetParam();
  if (c.dszlog == nullptr) {
    env.Values.erase("DSZLOG");
  } else {
    env.Values["DSZLOG"] = c.dszlog;
  }
  // The recorder must take hold of the real file system before the pointer is redirected; in the
  // reverse order it would pass calls on to itself.
  DeleteRecorder files(*s.host.Files);
  s.host.Files = &files;
  f.Answer("\r");
  SendFiles(s, 0, "C:\\RESTORE\\A.TXT");
  EXPECT_EQ(f.Commands.Lines, std::vector<std::string>{"dsz port 0 sz C:\\RESTORE\\A.TXT"});
  EXPECT_EQ(files.Deleted, c.deleted);
  // The log is left exactly when no deletion is expected. For "Set" the list has one entry, so the
  // file must be gone; for "Unset" and "Empty" it must still be there.
  EXPECT_EQ(f.Dir.Exists("LOGS/DSZ.LOG"), c.deleted.empty());
}

INSTANTIATE_TEST_SUITE_P(Dszlog, TransferLog,
                         ::testing::Values(LogCase{"Set", "LOGS\\DSZ.LOG", {"LOGS\\DSZ.LOG"}},
                                           LogCase{"Unset", nullptr, {}}, LogCase{"Empty", "", {}}),
                         CaseName());

TEST_F(RemoteTransfer, ProgramRunsWithTheOldLogDeletedAndTheLocalScreenCleared) {
  f.Commands.Action = [this](std::string_view) {
    logLeft = f.Dir.Exists("LOGS/DSZ.LOG");
    // A marker in the local output that fixes the moment of the run, so the expected text can show
    // it between saving and restoring the cursor.
    f.Console.Output += "<program>";
    line->Receive("stray bytes");  // what the caller's side sends after the transfer
    // The later checks measure the pause from here, leaving out time spent in the menu.
    programEnded = f.Clock.Now;
    return platform::CommandResult{};
  };
  f.Answer("\r");
  SendFiles(s, 0, "C:\\RESTORE\\A.TXT");
  EXPECT_EQ(f.Commands.Lines, std::vector<std::string>{"dsz port 0 sz C:\\RESTORE\\A.TXT"});
  EXPECT_FALSE(logLeft);
  const std::string local = f.TakeOutput();
  // Erases the screen, sends a line end and then moves the cursor to the top left corner. It is
  // expected once before the program and once after.
  const std::string clearLocal = kEsc + "[2J\r\n" + kEsc + "[1;1H";
  const std::string around = "Ready to Send File(s) (Ctrl-X to Cancel)\r\n" + clearLocal +
                             "#1 ADA CALLER (ADA) SL 10\r\n" + kEsc + "[s<program>" + kEsc + "[u" +
                             clearLocal + "\r\n";
  // Only the tail is compared, since the menu comes before it. The size check has to be fatal
  // because the subtraction below would wrap on shorter output.
  ASSERT_GE(local.size(), around.size());
  EXPECT_EQ(Visible(local.substr(local.size() - around.size())), Visible(around));
  // The caller sees neither the local line nor the local clears.
  EXPECT_EQ(line->Sent.find("#1 ADA"), std::string::npos);
  const std::string remoteEnd = "Ready to Send File(s) (Ctrl-X to Cancel)\r\n\r\n";
  ASSERT_GE(line->Sent.size(), remoteEnd.size());
  EXPECT_EQ(Visible(line->Sent.substr(line->Sent.size() - remoteEnd.size())), Visible(remoteEnd));
  // Two seconds as the clock's whole seconds count them: more than one, less than three.
  EXPECT_GT(f.Clock.Now - programEnded, 1.0);
  EXPECT_LT(f.Clock.Now - programEnded, 3.0);
  // The stray bytes are gone, so they cannot be taken as keys by whatever reads the line next.
  EXPECT_TRUE(line->Received.empty());
  EXPECT_EQ(line->Closes, 0);  // port 0: there is no port to hand over
}

// The protocol program's last line on standard error is the transfer event's reason; a
// program that said nothing gives no reason field.
TEST_F(RemoteTransfer, TransferEventCarriesTheProgramsReason) {
  std::string reason = "sz: cannot open /srv/RESTORE/A.TXT: No such file or directory";
  // Captures reason by reference, so clearing it between the two sends changes what the second run
  // reports while the exit code stays 2.
  f.Commands.Action = [&](std::string_view) {
    platform::CommandResult result;
    result.ExitCode = 2;
    result.Reason = reason;
    return result;
  };
  // One Enter for the menu of each of the two sends.
  f.Answer("\r\r");
  SendFiles(s, 0, "C:\\RESTORE\\A.TXT");
  reason.clear();
  SendFiles(s, 0, "C:\\RESTORE\\A.TXT");
  ASSERT_EQ(f.Events.Lines.size(), 2u);
  EXPECT_TRUE(f.Events.Lines[0].ends_with(
      " exit=2 seconds=0 reason=\"sz: cannot open /srv/RESTORE/A.TXT: No such file or directory\""))
      << f.Events.Lines[0];
  EXPECT_TRUE(f.Events.Lines[1].ends_with(" exit=2 seconds=0")) << f.Events.Lines[1];
}

TEST_F(TransferTest, SerialDriverIsClosedForTheProgramAndOpenedAgain) {
  WriteVisit("Z");
  FakePc pc;
  FakeLine line(pc, 0x2F8, 3);
  pc.Attach(s);
  // The base address and interrupt must match those of the FakeLine above. The port number 2 in
  // this record is what later appears as "dsz port 2".
  bbswriter::WriteChannels(f.Dir.Path() / "channels.cfg", {{38400, 0, 2, 0x2F8, 3}});
  s.NodeNumber = 1;
  s.CommDriver = 1;  // FOSSIL
  LoadChannels(s);
  ASSERT_NE(s.Driver, nullptr);
  // Discards what opening the driver left behind, so the captures below hold only what SendFiles
  // causes.
  pc.TakeTrace();
  line.TakeSent();

  bool driverOpen = true;
  std::vector<std::string> traceBeforeProgram;
  std::string sentBeforeProgram;
  f.Commands.Action = [&](std::string_view) {
    // Taking the bytes here empties the buffer, so the check after SendFiles sees only what was
    // sent once the program had ended.
    sentBeforeProgram = line.TakeSent();
    driverOpen = s.Driver != nullptr;
    traceBeforeProgram = pc.TakeTrace();
    line.Type("stray");
    return platform::CommandResult{};
  };
  f.Answer("\r");
  SendFiles(s, 0, "C:\\RESTORE\\A.TXT");

  EXPECT_EQ(f.Commands.Lines, std::vector<std::string>{"dsz port 2 sz C:\\RESTORE\\A.TXT"});
  EXPECT_FALSE(driverOpen);
  ASSERT_FALSE(traceBeforeProgram.empty());
  // The release has to be the very last call before the program starts, as the program needs the
  // port for itself. The 13 characters cover the interrupt and AX and leave out the other
  // registers.
  EXPECT_EQ(traceBeforeProgram.back().substr(0, 13), "INT14 AX=0500");  // FOSSIL released
  // The driver is open again: the stray bytes were taken and dropped through it, and the
  // closing line end reaches the caller.
  ASSERT_NE(s.Driver, nullptr);
  EXPECT_EQ(s.LocalMode, 0);
  EXPECT_TRUE(line.Waiting.empty());
  EXPECT_EQ(Visible(line.TakeSent()), Visible("\r\n"));
  const std::string ready = "Ready to Send File(s) (Ctrl-X to Cancel)\r\n";
  ASSERT_GE(sentBeforeProgram.size(), ready.size());
  EXPECT_EQ(sentBeforeProgram.substr(sentBeforeProgram.size() - ready.size()), ready);
}

// ---- after the transfer

// A line that never stops delivering: every byte takes half a second.
class EndlessLine : public RecordingDriver {
 public:
  explicit EndlessLine(FakeClock& clock) : clock_(clock) {}
  int16_t KeyReady(DoorState&) override { return 1; }
  int16_t GetKey(DoorState&) override {
    ++Taken;
    clock_.Advance(0.5);
    return 'x';
  }
  int Taken = 0;

 private:
  FakeClock& clock_;
};

class Purge : public TransferTest, public ::testing::WithParamInterface<double> {};

TEST_P(Purge, DropsArrivingBytesForAtMostFiveSeconds) {
  f.Clock.Now = GetParam();
  auto line = std::make_shared<EndlessLine>(f.Clock);
  s.Driver = line;
  s.LocalMode = 0;
  const double start = f.Clock.Now;
  PurgeRemoteInput(s);
  double elapsed = f.Clock.Now - start;
  // The clock starts again from zero at midnight. From 86398, five seconds later it reads 3; the
  // difference is -86395, and adding 86400 gives 5.
  if (elapsed < 0) elapsed += 86400;
  // The bounds leave room for how the limit falls between two bytes. At half a second each, the
  // lower bound of 4.5 seconds matches the nine bytes demanded below.
  EXPECT_GE(elapsed, 4.5);
  EXPECT_LE(elapsed, 6.0);
  EXPECT_GE(line->Taken, 9);
}

// At noon, and two seconds before midnight so that the five seconds cross it.
INSTANTIATE_TEST_SUITE_P(Starts, Purge, ::testing::Values(12 * 3600.0, 86398.0));

TEST_F(TransferTest, PurgeStopsAsSoonAsNothingWaits) {
  auto line = f.GoRemote();
  line->Receive("abc");
  const double start = f.Clock.Now;
  PurgeRemoteInput(s);
  EXPECT_TRUE(line->Received.empty());
  // Equal to the last digit because the clock must not move at all: an idle line costs no waiting
  // time.
  EXPECT_EQ(f.Clock.Now, start);
}

TEST_F(TransferTest, RemoveFileDeletesWhatExistsAndMindsNothingElse) {
  f.Dir.Write("DIR/OLD.LOG", "x");
  RemoveFile(s, "DIR\\OLD.LOG");
  EXPECT_FALSE(f.Dir.Exists("DIR/OLD.LOG"));
  // An empty file has size 0, the same as one that cannot be opened: it exists all the same.
  f.Dir.Write("DIR/EMPTY.LOG", "");
  // The lower-case path has to find the upper-case file, as DOS names ignore case.
  RemoveFile(s, "dir\\empty.log");
  EXPECT_FALSE(f.Dir.Exists("DIR/EMPTY.LOG"));
  // A missing file and a missing directory are both passed over silently, so callers need not
  // check first.
  EXPECT_NO_THROW(RemoveFile(s, "DIR\\NONE.LOG"));
  EXPECT_NO_THROW(RemoveFile(s, "NOWHERE\\NONE.LOG"));
  EXPECT_TRUE(f.Dir.Exists("DIR"));
}

}  // namespace
}  // namespace quorl::testing
