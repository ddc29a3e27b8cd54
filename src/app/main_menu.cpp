#include <array>
#include <string>
#include <string_view>

#include "app/menus.h"
#include "services/screen.h"
#include "terminal/output.h"
#include "terminal/prompts.h"

namespace quorl {

namespace {

constexpr std::string_view kVersion = "1.00g (6/12/93)";

constexpr char kBoxTopLeft = '\xDA';
constexpr char kBoxTopRight = '\xBF';
constexpr char kBoxBottomLeft = '\xC0';
constexpr char kBoxBottomRight = '\xD9';
constexpr char kBoxHorizontal = '\xC4';
constexpr char kBoxVertical = '\xB3';
constexpr int kAboxContentWidth = 76;

// One content row of the about box: the bar, the content padded with blanks to exactly
// 76 columns, the bar; the whole row opened with colour 4 and closed with a reset.
std::string AboutRow(std::string_view content) {
  std::string row = "\x03" "4";
  row += kBoxVertical;
  row += content;
  row.append(static_cast<std::size_t>(kAboxContentWidth - VisibleLength(content)), ' ');
  row += kBoxVertical;
  row += "\x03" "0";
  return row;
}

std::string AboutBorder(char left, char right) {
  std::string row = "\x03" "4";
  row += left;
  row.append(kAboxContentWidth, kBoxHorizontal);
  row += right;
  row += "\x03" "0";
  return row;
}

// A text centred in the box's content width, starting in colour 4.
std::string Centred(std::string_view text) {
  std::string row(static_cast<std::size_t>((kAboxContentWidth - VisibleLength(text)) / 2), ' ');
  row += text;
  return row;
}

void ShowAboutBox(DoorState& s) {
  const std::array<std::string, 13> rows = {
      AboutBorder(kBoxTopLeft, kBoxTopRight),
      AboutRow("         \x03KQUORL tape restore door - by The QUORL developers\x03" "4"),
      AboutRow(""),
      // The heading keeps its colour up to the end of the row, right bar included.
      AboutRow("         \x03JCredits"),
      AboutRow("           The QUORL code team - programming"),
      AboutRow("           The QUORL test team - testing"),
      AboutRow("           The QUORL docs team - documentation"),
      AboutRow(""),
      AboutRow("  The latest version can always be obtained from \x03KThe QUORL Support BBS\x03" "4"),
      AboutRow("  Dial \x03J(212) 555-0142\x03" "4 - 28800 bps, 24 hours a day"),
      AboutRow(Centred("telnet://bbs.example.org")),
      AboutRow(Centred("https://www.example.org/quorl/")),
      AboutBorder(kBoxBottomLeft, kBoxBottomRight),
  };
  for (const std::string& row : rows) SendLine(s, row);
}

}  // namespace

void ShowHelp(DoorState& s) {
  ClearScreen(s);
  ShowScreen(s, "quorlhlp");
  PressAnyKey(s, "");
  ClearScreen(s);
  ShowAboutBox(s);
  PressAnyKey(s, "");
}

void MainMenu(DoorState& s) {
  const std::string bbsName = records::GetText(s.MainConfig, records::mainconfig::BbsName);
  for (;;) {
    ClearScreen(s);
    SendLine(s, "  QUORL Version " + std::string(kVersion) +
                    " \x03" "9- tape restore door, (c) The QUORL developers");
    SendLine(s, "  \x03" "9Door kit and serial drivers: The QUORL developers");
    NewLine(s);
    SendLine(s, "  \x03" "2Commands - Main Menu");
    RuleLine(s, 75);
    SendLine(s, "  \x03" "9(\x03" "2 L\x03" "9)\x03Uist files available");
    SendLine(s, "  \x03" "9(\x03" "2 R\x03" "9)\x03Uestore files for download");
    NewLine(s);
    SendLine(s, "  \x03" "9(\x03" "2 Q\x03" "9)\x03Uuit to \x03" "3" + bbsName);
    RuleLine(s, 75);
    std::string answer;
    HotKeyPrompt(s, answer, "HLRQ",
                 "  Please Select your choice \x03" "9(\x03" "2'H'\x03Uelp\x03" "9)\x03" "2-=> ");
    if (s.Online == 0) return;
    if (answer == "H") {
      ShowHelp(s);
    } else if (answer == "L") {
      ListMenu(s);
      PressAnyKey(s, "");
    } else if (answer == "R") {
      RestoreMenu(s);
    } else if (answer == "Q") {
      ClearScreen(s);
      return;
    }
  }
}

}  // namespace quorl
