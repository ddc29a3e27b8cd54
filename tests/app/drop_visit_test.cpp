// The visit started from a drop file is the visit started from the BBS's files: with the
// same facts (caller, level, time, graphics, colours, BBS and sysop names, protocols) the
// sysop's screen gets the same bytes, key for key, and the BBS's files are not touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "app/visit.h"
#include "bbs_writer/bbs_writer.h"
#include "support/bbs_fixture.h"
#include "support/case_name.h"

namespace quorl::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSysCfg = "QUORLCFG_SYS 1\nRESTORE\\\n1\n";
constexpr const char* kVolCfg =
    "QUORLCFG_VOL 1\n1\n\"Backup One\"\n\"First tape\"\nVOL1\n\\\nLISTS\\VOL1.LST\n";

// A key: a character, or a scan code for the sysop's extended keys.
struct Key {
  char Character = 0;
  int ScanCode = 0;
};

struct VisitCase {
  const char* Name;
  std::vector<Key> Keys;
  const char* Shows;  // a text the visit shows, so that the keys did reach it
};

std::ostream& operator<<(std::ostream& out, const VisitCase& c) {
  return out << c.Name;
}

constexpr int kF3 = 61;
constexpr int kF4 = 62;
constexpr int kShiftF4 = 87;

class SameVisit : public BbsFixture, public ::testing::TestWithParam<VisitCase> {
 protected:
  void SetUp() override {
    Main.BbsName = "Night Owl BBS";
    Main.SysopName = "Pat Marr";
    Main.PressKeyPrompt = "[Press any key]";
    Nodes[0].LogonMinute = 720;  // the fake clock's noon: the drop file's time starts now
    Callers[0].Name = "ANN SMITH";
    Callers[0].Name2 = "annie";
    Callers[0].SecurityLevel = 30;
    Callers[0].DailyMinutes = 45;
    Callers[0].PageLength = 24;
    Callers[0].GraphicsMode = 1;
    WriteBbs();
    bbswriter::WriteDownloads(HostPath("download.cfg"),
                              {{"Z", "Zmodem", 0, "sz -b %3 <COM%1 >COM%1"}});
    Dir.Write("QUORL1.CFG", kSysCfg);
    Dir.Write("QUORL2.CFG", kVolCfg);
    Dir.Write("LISTS/VOL1.LST", "FILE.TXT\r\nOTHER.DAT\r\n");
    Dir.Write("TEXT/quorlhlp.ASC", "How to restore a file.\r\n");
    Commands.Action = [this](std::string_view line) {
      if (line.starts_with("TAPE")) Dir.Write("RESTORE/FILE.TXT", "restored");
      return platform::CommandResult{};
    };
  }

  // The visit's bytes on the sysop's screen, with the keys typed one a second.
  std::string Visit(const std::vector<Key>& keys) {
    double at = Clock.Now;
    for (const Key& key : keys) {
      at += 1;
      if (key.ScanCode != 0) {
        Console.TypeExtended(key.ScanCode, at);
      } else {
        Console.Type(std::string(1, key.Character), at);
      }
    }
    State.Online = 0;
    EXPECT_EQ(RunVisit(State), 0);
    return TakeOutput();
  }
};

TEST_P(SameVisit, FromTheDropFileGivesTheBytesOfTheVisitFromTheBbsFiles) {
  State.CommandLine = "0";
  const std::string fromBbs = Visit(GetParam().Keys);
  ASSERT_NE(fromBbs.find("Returning you to Night Owl BBS"), std::string::npos) << Visible(fromBbs);
  ASSERT_NE(fromBbs.find(GetParam().Shows), std::string::npos) << Visible(fromBbs);

  // The same facts, from a DOOR32.SYS of a local visit and quorl.conf.
  DoorFixture drop;
  drop.Clock.Now = Clock.Now = 12 * 3600.0;
  drop.Dir.Write("QUORL1.CFG", kSysCfg);
  drop.Dir.Write("QUORL2.CFG", kVolCfg);
  drop.Dir.Write("LISTS/VOL1.LST", "FILE.TXT\r\nOTHER.DAT\r\n");
  drop.Dir.Write("TEXT/quorlhlp.ASC", "How to restore a file.\r\n");
  drop.Dir.Write("node/door32.sys", "0\n0\n0\nNight Owl BBS\n1\nANN SMITH\nannie\n30\n45\n1\n0\n");
  drop.Dir.Write("quorl.conf",
                 "sysop-name = Pat Marr\nidle-seconds = 300\ntext-colour = 1\n"
                 "prompt-colour = 2\ninput-colour = 3\nrule-colour = 4\ntext-dir = TEXT\n"
                 "sys-path-9 = PROTO\n");
  drop.Commands.Action = [&drop](std::string_view line) {
    if (line.starts_with("TAPE")) drop.Dir.Write("RESTORE/FILE.TXT", "restored");
    return platform::CommandResult{};
  };
  drop.State.DropFilePath = (drop.Dir.Path() / "node").string();
  double at = drop.Clock.Now;
  for (const Key& key : GetParam().Keys) {
    at += 1;
    if (key.ScanCode != 0) {
      drop.Console.TypeExtended(key.ScanCode, at);
    } else {
      drop.Console.Type(std::string(1, key.Character), at);
    }
  }
  drop.State.Online = 0;
  EXPECT_EQ(RunVisit(drop.State), 0);
  const std::string fromDrop = drop.TakeOutput();

  EXPECT_EQ(Visible(fromDrop), Visible(fromBbs));
  EXPECT_EQ(drop.Commands.Lines, Commands.Lines);
  // Nothing of a BBS's own was made beside the door's files.
  for (const char* file : {"userfile.dat", "control.dat", "bbs.log", "download.cfg"}) {
    EXPECT_FALSE(drop.Dir.Exists(file)) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SameVisit,
    ::testing::Values(VisitCase{"QuitAtOnce", {{'q'}}, "Commands - Main Menu"},
                      VisitCase{"HelpAndTheVolumeList",
                                {{'h'}, {'x'}, {'x'}, {'l'}, {'1'}, {'x'}, {'x'}, {'q'}},
                                "OTHER.DAT"},
                      VisitCase{"RestoreAndTheProtocolChoice",
                                {{'r'},
                                 {'1'},
                                 {'F'},
                                 {'I'},
                                 {'L'},
                                 {'E'},
                                 {'.'},
                                 {'T'},
                                 {'X'},
                                 {'T'},
                                 {'\r'},
                                 {'z'},
                                 {'x'},
                                 {'q'},
                                 {'q'}},
                                "sz -b RESTORE\\FILE.TXT <COM0 >COM0"},
                      VisitCase{"SysopLevelAndTimeKeys",
                                {{0, kF4}, {0, kF4}, {0, kShiftF4}, {0, kF3}, {'q'}},
                                "ANN SMITH"}),
    CaseName());

}  // namespace
}  // namespace quorl::testing
