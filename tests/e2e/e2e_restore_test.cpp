// The restore walk of the real program on the demo BBS, with the reference TAPE reading
// the demo's tar, zip and ISO volumes: a file restored, announced and offered for
// download, the protocol's command shown (the visit is local), the restored copy deleted;
// a name the volume does not hold; names that are no plain DOS names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/door_session.h"

namespace quorl::testing {
namespace {

using RestoreTest = DoorSessionTest;

constexpr const char* kVolumePrompt = "Please Select a volume NUMBER";
constexpr const char* kNamePrompt = "for restore or 'Q' to exit";

struct RestoreCase {
  const char* Volume;
  const char* Name;  // as typed; the restored copy has this case
};

// One file from each volume, the ISO one typed in lower case (the tape software matches
// names without regard to case).
constexpr RestoreCase kRestores[] = {
    {"1", "README.TXT"},
    {"2", "PRICES.TXT"},
    {"3", "welcome.txt"},
};

TEST_F(RestoreTest, RestoredFileIsAnnouncedOfferedAndItsCopyDeleted) {
  bool first = true;
  for (const RestoreCase& c : kRestores) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(AtMainMenu());
    Door->ClearHistory();
    ASSERT_TRUE(Door->Type("r"));
    ASSERT_TRUE(Shows(kVolumePrompt));
    ASSERT_TRUE(Door->Type(c.Volume));
    ASSERT_TRUE(Shows(kNamePrompt));
    ASSERT_TRUE(Door->Type(c.Name));
    ASSERT_TRUE(Door->SendKeys({"Enter"}));
    ASSERT_TRUE(Shows(std::string(c.Name) + " has been restored prepare to download"));
    if (first) {
      // No protocol chosen before: the list comes first, and Enter is not an answer.
      ASSERT_TRUE(Shows("Protocol (? for list):"));
      for (const char* line : {"(Z) Zmodem", "(Y) Ymodem", "(X) Xmodem", "(Q) Quit"}) {
        EXPECT_NE(Door->Screen().find(line), std::string::npos) << line << Door->Screen();
      }
      ASSERT_TRUE(Door->Type("z"));
    } else {
      // The choice was saved in the caller's record.
      ASSERT_TRUE(Shows("Protocol (? for list) [Enter=Zmodem]:"));
      ASSERT_TRUE(Door->SendKeys({"Enter"}));
    }
    ASSERT_TRUE(AtMainMenu());
    const std::string history = Door->History();
    const std::size_t patient = history.find("This could take as long as three minutes...");
    const std::size_t ready = history.find("Ready to Send File(s) (Ctrl-X to Cancel)");
    const std::string command =
        "sz -b " + (Bbs.Root() / "RESTORE" / c.Name).string() + " <COM0 >COM0";
    const std::size_t shown = history.find(command);
    EXPECT_NE(patient, std::string::npos) << history;
    EXPECT_NE(ready, std::string::npos) << history;
    EXPECT_NE(shown, std::string::npos) << command << "\n" << history;
    EXPECT_LT(ready, shown);
    EXPECT_EQ(Bbs.FilesIn("RESTORE"), std::vector<std::string>{});
    first = false;
  }
  ASSERT_TRUE(Door->Type("q"));
  EXPECT_EQ(Door->WaitForExit(kWait), 0);
}

struct MissingCase {
  const char* Volume;
  const char* Name;
  const char* VolumeName;
};

constexpr MissingCase kMissing[] = {
    {"2", "NOSUCH.TXT", "Backup 2"},
    {"2", "README.TXT", "Backup 2"},  // on volume 1, not on 2
    {"1", "ORDERS.TXT", "Backup 1"},  // on volume 2
    {"3", "HISTORY.DOC", "Archive CD"},
};

TEST_F(RestoreTest, NameNotOnTheVolumeGivesTheErrorAndANewVolumeChoice) {
  ASSERT_TRUE(AtMainMenu());
  ASSERT_TRUE(Door->Type("r"));
  for (const MissingCase& c : kMissing) {
    SCOPED_TRACE(std::string(c.Volume) + " " + c.Name);
    ASSERT_TRUE(Shows(kVolumePrompt));
    Door->ClearHistory();
    ASSERT_TRUE(Door->Type(c.Volume));
    ASSERT_TRUE(Shows(kNamePrompt));
    ASSERT_TRUE(Door->Type(c.Name));
    ASSERT_TRUE(Door->SendKeys({"Enter"}));
    ASSERT_TRUE(Shows("Press a key to continue"));
    const std::string screen = Door->Screen();
    EXPECT_NE(screen.find("ERROR:  File " + std::string(c.Name) + " not restored from volume " +
                          c.VolumeName),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("        Check file name spelling and volume selection"),
              std::string::npos)
        << screen;
    EXPECT_EQ(Door->History().find("has been restored"), std::string::npos);
    ASSERT_TRUE(Door->Type("x"));
    // Back at the volume choice of the restore menu, not the main menu.
    ASSERT_TRUE(Shows("QUORL Restore Menu"));
    EXPECT_EQ(Bbs.FilesIn("RESTORE"), std::vector<std::string>{});
  }
  ASSERT_TRUE(Shows(kVolumePrompt));
  ASSERT_TRUE(Door->Type("q"));
  EXPECT_TRUE(AtMainMenu());
}

// Names refused before the tape is asked: wildcards, blanks, paths, too long a name or
// extension, device names, nothing.
constexpr const char* kIllegalNames[] = {
    "*.TXT",           "READ?.TXT", "A B", "..\\README.TXT", "C:README.TXT",
    "TOOLONGNAME.TXT", "A.TEXT",    "CON", "com1.txt",       "",
};

TEST_F(RestoreTest, IllegalNamesAreRefusedAndTheNameAskedAgainForTheSameVolume) {
  ASSERT_TRUE(AtMainMenu());
  ASSERT_TRUE(Door->Type("r"));
  ASSERT_TRUE(Shows(kVolumePrompt));
  ASSERT_TRUE(Door->Type("1"));
  int refused = 0;
  for (const char* name : kIllegalNames) {
    SCOPED_TRACE(std::string("name \"") + name + "\"");
    ASSERT_TRUE(Door->WaitFor(
        [&](const std::string& h) {
          return TmuxSession::Count(h, "ILLEGAL FILENAME:  Try again") == refused &&
                 TmuxSession::Count(h, kNamePrompt) == refused + 1;
        },
        kWait, true))
        << Door->Screen();
    ASSERT_TRUE(Door->Type(name));
    ASSERT_TRUE(Door->SendKeys({"Enter"}));
    ++refused;
    EXPECT_TRUE(Door->WaitFor(
        [&](const std::string& h) {
          return TmuxSession::Count(h, "ILLEGAL FILENAME:  Try again") == refused;
        },
        kWait, true))
        << Door->Screen();
  }
  const std::string history = Door->History();
  EXPECT_EQ(history.find("This could take as long"), std::string::npos) << history;
  // "q" at the name prompt goes back to the volume choice, "Q" there to the main menu.
  ASSERT_TRUE(Door->Type("q"));
  ASSERT_TRUE(Door->SendKeys({"Enter"}));
  ASSERT_TRUE(Door->WaitFor(
      [](const std::string& h) { return TmuxSession::Count(h, "QUORL Restore Menu") == 2; }, kWait,
      true))
      << Door->Screen();
  ASSERT_TRUE(Door->Type("Q"));
  EXPECT_TRUE(AtMainMenu());
}

}  // namespace
}  // namespace quorl::testing
