// The real program on the demo BBS in a terminal: the walk through the main menu, the
// help screen and the volume lists, and keys as a terminal sends them reaching the door as
// the PC's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/door_session.h"

namespace quorl::testing {
namespace {

constexpr const char* kGoodbye = "Returning you to QUORL DEMO BBS";

std::string Times(const std::string& piece, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += piece;
  return text;
}

using MenuTest = DoorSessionTest;

TEST_F(MenuTest, WalksFromTheMainMenuThroughHelpAndAVolumeListToTheGoodbye) {
  ASSERT_TRUE(AtMainMenu());
  std::string screen = Door->Screen();
  EXPECT_NE(screen.find("  ( L)ist files available"), std::string::npos) << screen;
  EXPECT_NE(screen.find("  ( R)estore files for download"), std::string::npos) << screen;
  EXPECT_NE(screen.find("  ( Q)uit to QUORL DEMO BBS"), std::string::npos) << screen;

  // Help: the .MNU form of the screen file, with its security-level lines.
  ASSERT_TRUE(Door->Type("h"));
  ASSERT_TRUE(Shows("[Press any key]"));
  screen = Door->Screen();
  EXPECT_NE(screen.find("QUORL tape restore door - how it works"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\xE2\x95\x94\xE2\x95\x90"), std::string::npos) << "double frame\n"
                                                                        << screen;
  EXPECT_NE(screen.find("Your level may restore files"), std::string::npos)
      << "a level-10 line for a level-20 caller\n"
      << screen;
  EXPECT_EQ(screen.find("Sysop:"), std::string::npos) << "a level-255 line\n" << screen;

  // The about box after the pause.
  ASSERT_TRUE(Door->Type("x"));
  const std::string top = "\xE2\x94\x8C" + Times("\xE2\x94\x80", 76) + "\xE2\x94\x90";
  const std::string bottom = "\xE2\x94\x94" + Times("\xE2\x94\x80", 76) + "\xE2\x94\x98";
  ASSERT_TRUE(Shows(bottom));
  EXPECT_NE(Door->Screen().find(top), std::string::npos) << Door->Screen();
  ASSERT_TRUE(Door->Type("x"));
  ASSERT_TRUE(AtMainMenu());

  // The list menu and volume 1's list, then the pause before the main menu.
  ASSERT_TRUE(Door->Type("l"));
  ASSERT_TRUE(Shows("Please Select a volume NUMBER"));
  screen = Door->Screen();
  EXPECT_NE(screen.find("QUORL List Menu"), std::string::npos) << screen;
  for (const char* line : {" ( 1)  Backup 1  Text files and notes, spring 1993",
                           " ( 2)  Backup 2  Order forms and price lists (zip)",
                           " ( 3)  Archive CD  The 1992 file areas on an ISO 9660 disc",
                           " ( Q)              Quit to Main Menu"}) {
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
  }
  ASSERT_TRUE(Door->Type("1"));
  ASSERT_TRUE(Shows("[Press any key]"));
  screen = Door->Screen();
  for (const char* name : {"README.TXT", "NOTES.TXT", "PHONE.LST", "HISTORY.DOC"}) {
    EXPECT_NE(screen.find(name), std::string::npos) << name << "\n" << screen;
  }
  EXPECT_EQ(screen.find("QUORL List Menu"), std::string::npos) << "cleared first\n" << screen;
  ASSERT_TRUE(Door->Type("x"));
  ASSERT_TRUE(AtMainMenu());

  ASSERT_TRUE(Door->Type("q"));
  EXPECT_EQ(Door->WaitForExit(kWait), 0) << Door->Screen();
  screen = Door->Screen();
  EXPECT_NE(screen.find(kGoodbye), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Commands - Main Menu"), std::string::npos) << "cleared first\n" << screen;
}

TEST_F(MenuTest, ListMenuQuitPausesBeforeTheMainMenu) {
  ASSERT_TRUE(AtMainMenu());
  ASSERT_TRUE(Door->Type("l"));
  ASSERT_TRUE(Shows("Please Select a volume NUMBER"));
  ASSERT_TRUE(Door->Type("q"));
  ASSERT_TRUE(Shows("[Press any key]"));
  EXPECT_EQ(Door->Screen().find("Commands - Main Menu"), std::string::npos) << Door->Screen();
  ASSERT_TRUE(Door->Type("x"));
  EXPECT_TRUE(AtMainMenu());
}

// What each cursor and editing key leaves in the file-name field: the PC's key code, which
// the field echoes as its code page 437 character or refuses.
struct KeyCase {
  const char* Key;  // tmux's name
  const char* Shown;
};

constexpr KeyCase kCursorKeys[] = {
    {"Up", "\xE2\x96\xA0"},     // 254 ■
    {"Down", "\xC2\xB2"},       // 253 ²
    {"Left", "\xE2\x81\xBF"},   // 252 ⁿ
    {"Right", "\xE2\x88\x9A"},  // 251 √
    {"Home", "\xC2\xB7"},       // 250 ·
    {"DC", ""},                 // Delete, 4: refused
    {"End", ""},                // 5
    {"IC", ""},                 // Insert, 15
    {"PPage", ""},              // 21
    {"NPage", ""},              // 14
};

// The texts typed into the file-name fields shown so far, oldest first.
std::vector<std::string> FieldTexts(const std::string& history) {
  // The screen capture drops the blank at the prompt's end while the field is empty.
  const std::string prompt = "(NO wildcards allowed)";
  std::vector<std::string> texts;
  for (const std::string& line : TmuxSession::Lines(history)) {
    const std::size_t at = line.find(prompt);
    if (at != std::string::npos)
      texts.push_back(line.substr(std::min(line.size(), at + prompt.size() + 1)));
  }
  return texts;
}

TEST_F(MenuTest, CursorKeysReachTheFileNameFieldAsThePcKeys) {
  ASSERT_TRUE(AtMainMenu());
  ASSERT_TRUE(Door->Type("r"));
  ASSERT_TRUE(Shows("Please Select a volume NUMBER"));
  ASSERT_TRUE(Door->Type("1"));
  ASSERT_TRUE(Shows("(NO wildcards allowed)"));
  const std::size_t first = FieldTexts(Door->History()).size();
  std::size_t fields = first;
  for (const KeyCase& c : kCursorKeys) {
    SCOPED_TRACE(c.Key);
    // Wildcards around the key make every result an illegal name, so the field is asked
    // again and nothing goes to the tape.
    ASSERT_TRUE(Door->WaitFor(
        [&](const std::string& h) {
          const auto texts = FieldTexts(h);
          return !texts.empty() && texts.size() == fields && texts.back().empty();
        },
        kWait, true))
        << Door->Screen();
    ASSERT_TRUE(Door->Type("*"));
    ASSERT_TRUE(Door->SendKeys({c.Key}));
    ASSERT_TRUE(Door->Type("*"));
    const std::string expected = std::string("*") + c.Shown + "*";
    std::string last;
    EXPECT_TRUE(Door->WaitFor(
        [&](const std::string& h) {
          const auto texts = FieldTexts(h);
          last = !texts.empty() && texts.size() == fields ? texts.back() : "";
          return last == expected;
        },
        kWait, true))
        << "field shows \"" << last << "\", expected \"" << expected << "\"";
    ASSERT_TRUE(Door->SendKeys({"Enter"}));
    ++fields;
  }
  EXPECT_TRUE(Door->WaitFor([&](const std::string& h) { return FieldTexts(h).size() == fields; },
                            kWait, true));
  EXPECT_EQ(TmuxSession::Count(Door->History(), "ILLEGAL FILENAME:  Try again"),
            static_cast<int>(fields - first));
  EXPECT_EQ(Bbs.FilesIn("RESTORE"), std::vector<std::string>{});
}

TEST_F(MenuTest, F9AtTheConsoleShowsTheWaitingPromptAgain) {
  ASSERT_TRUE(AtMainMenu());
  const std::string prompt = "Please Select your choice";
  ASSERT_EQ(TmuxSession::Count(Door->Screen(), prompt), 1);
  ASSERT_TRUE(Door->SendKeys({"F9"}));
  EXPECT_TRUE(Door->WaitFor(
      [&](const std::string& s) { return TmuxSession::Count(s, prompt) == 2; }, kWait))
      << Door->Screen();
  // The prompt still takes its answer.
  ASSERT_TRUE(Door->Type("q"));
  EXPECT_EQ(Door->WaitForExit(kWait), 0) << Door->Screen();
}

TEST_F(MenuTest, CtrlF10AtTheConsoleShowsTheStormTextAndEndsTheVisit) {
  ASSERT_TRUE(AtMainMenu());
  Door->ClearHistory();
  ASSERT_TRUE(Door->SendKeys({"C-F10"}));
  EXPECT_EQ(Door->WaitForExit(kWait), 0) << Door->Error() << "\n" << Door->Screen();
  const std::string history = Door->History();
  const std::size_t storm = history.find("A thunderstorm is passing over the BBS!");
  const std::size_t goodbye = history.find(kGoodbye);
  ASSERT_NE(storm, std::string::npos) << history;
  ASSERT_NE(goodbye, std::string::npos) << history;
  EXPECT_LT(storm, goodbye);
  EXPECT_EQ(history.find("Commands - Main Menu", storm), std::string::npos)
      << "the menu is not shown again\n"
      << history;
}

}  // namespace
}  // namespace quorl::testing
