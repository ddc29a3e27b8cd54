#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "app/door_version.h"
#include "app/menus.h"
#include "services/screen.h"
#include "terminal/box_chars.h"
#include "terminal/output.h"
#include "terminal/prompts.h"

namespace quorl {

// Colour codes in the texts below are the octal escape \003 (ETX) and the code character.

namespace {

constexpr int kAboutContentWidth = 76;

// One content row of the about box: the bar, the content padded with blanks to exactly
// 76 columns, the bar; the whole row opened with colour 4 and closed with a reset.
std::string AboutRow(std::string_view content) {
  std::string row = "\0034";
  row += kBoxVertical;
  row += content;
  row.append(static_cast<std::size_t>(std::max(kAboutContentWidth - VisibleLength(content), 0)),
             ' ');
  row += kBoxVertical;
  row += "\0030";
  return row;
}

std::string AboutBorder(char left, char right) {
  std::string row = "\0034";
  row += left;
  row.append(kAboutContentWidth, kBoxHorizontal);
  row += right;
  row += "\0030";
  return row;
}

// A text centred in the box's content width, starting in colour 4.
std::string Centred(std::string_view text) {
  std::string row(static_cast<std::size_t>((kAboutContentWidth - VisibleLength(text)) / 2), ' ');
  row += text;
  return row;
}

void ShowAboutBox(DoorState& s) {
  const std::array<std::string, 13> rows = {
      AboutBorder(kBoxTopLeft, kBoxTopRight),
      AboutRow("         \003KQUORL tape restore door - by The QUORL developers\0034"),
      AboutRow(""),
      // The heading keeps its colour up to the end of the row, right bar included.
      AboutRow("         \003JCredits"),
      AboutRow("           The QUORL code team - programming"),
      AboutRow("           The QUORL test team - testing"),
      AboutRow("           The QUORL docs team - documentation"),
      AboutRow(""),
      AboutRow("  The latest version can always be obtained from \003KThe QUORL Support BBS\0034"),
      AboutRow("  Dial \003J(212) 555-0142\0034 - 28800 bps, 24 hours a day"),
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
  // A visit that ended in the pause gets no about box.
  if (s.Online == 0) return;
  ClearScreen(s);
  ShowAboutBox(s);
  PressAnyKey(s, "");
}

void MainMenu(DoorState& s) {
  const std::string bbsName = records::GetText(s.MainConfig, records::mainconfig::BbsName);
  for (;;) {
    ClearScreen(s);
    SendLine(s, "  QUORL Version " + std::string(kDoorVersion) +
                    " \0039- tape restore door, (c) The QUORL developers");
    SendLine(s, "  \0039Door kit and serial drivers: The QUORL developers");
    NewLine(s);
    SendLine(s, "  \0032Commands - Main Menu");
    RuleLine(s, 75);
    SendLine(s, "  \0039(\0032 L\0039)\003Uist files available");
    SendLine(s, "  \0039(\0032 R\0039)\003Uestore files for download");
    NewLine(s);
    SendLine(s, "  \0039(\0032 Q\0039)\003Uuit to \0033" + bbsName);
    RuleLine(s, 75);
    std::string answer;
    HotKeyPrompt(s, answer, "HLRQ",
                 "  Please Select your choice \0039(\0032'H'\003Uelp\0039)\0032-=> ");
    if (s.Online == 0) return;
    if (answer == "H") {
      ShowHelp(s);
    } else if (answer == "L") {
      ListMenu(s);
      if (s.Online != 0) PressAnyKey(s, "");
    } else if (answer == "R") {
      RestoreMenu(s);
    } else if (answer == "Q") {
      ClearScreen(s);
      return;
    }
    // The visit may have ended inside the chosen function; the menu is not drawn again.
    if (s.Online == 0) return;
  }
}

}  // namespace quorl
