#include "terminal/output.h"

#include <array>
#include <string>

#include "door/numbers.h"
#include "door/records.h"
#include "platform/console.h"
#include "terminal/box_chars.h"
#include "terminal/keys.h"
#include "terminal/prompts.h"
#include "terminal/serial/serial.h"

namespace quorl {

namespace {

constexpr std::string_view kEsc = "\x1b";
constexpr std::string_view kLineEnd = "\r\n";

// Rows 1 to 35 of the colour table, in code order "1".."9", "A".."Z".
constexpr std::array<ColourRow, 35> kColourRows{{
    {1, 6, 0},  // 1 bright cyan on black
    {1, 3, 0},  // 2 bright yellow on black
    {0, 5, 0},  // 3 magenta on black
    {1, 7, 4},  // 4 bright white on blue
    {1, 2, 0},  // 5 bright green on black
    {1, 1, 0},  // 6 bright red on black
    {1, 4, 0},  // 7 bright blue on black
    {0, 3, 0},  // 8 yellow on black
    {0, 6, 0},  // 9 cyan on black
    {0, 2, 0},  // A green on black
    {1, 5, 0},  // B bright magenta on black
    {1, 7, 1},  // C bright white on red
    {1, 3, 1},  // D bright yellow on red
    {1, 6, 1},  // E bright cyan on red
    {0, 7, 1},  // F white on red
    {1, 4, 2},  // G bright blue on green
    {1, 1, 3},  // H bright red on yellow
    {1, 4, 3},  // I bright blue on yellow
    {1, 3, 4},  // J bright yellow on blue
    {1, 6, 4},  // K bright cyan on blue
    {0, 7, 4},  // L white on blue
    {1, 7, 5},  // M bright white on magenta
    {0, 0, 6},  // N black on cyan
    {0, 0, 7},  // O black on white
    {0, 1, 7},  // P red on white
    {0, 4, 7},  // Q blue on white
    {1, 7, 7},  // R bright white on white
    {1, 1, 7},  // S bright red on white
    {1, 4, 7},  // T bright blue on white
    {1, 7, 0},  // U bright white on black
    {0, 0, 1},  // V black on red
    {0, 0, 4},  // W black on blue
    {0, 0, 5},  // X black on magenta
    {1, 7, 2},  // Y bright white on green
    {1, 7, 6},  // Z bright white on cyan
}};
static_assert(kColourRows.size() == 35, "one colour row for each code 1 to 35");
static_assert(std::tuple_size_v<decltype(DoorState::ColourTable)> == kColourRows.size() + 1,
              "the door's colour table holds rows 1 to 35 after an unused row 0");

// Highest code number that has a meaning in the ANSI modes: "[" (36) to "b" (43) pick
// bright foregrounds 0 to 7 over the current background.
constexpr int kHighestAnsiCode = 43;
// Code numbers graphics mode 3 passes on to the caller's terminal.
constexpr int kHighestPassedCode = 70;

// Where the next colour code starts, or npos. Most texts are a line or a line end, and
// for a line end a call to memchr costs more than the look itself.
std::size_t FindCodeLead(std::string_view text) {
  if (text.size() > 8) return text.find(kEtx);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == kEtx) return i;
  }
  return std::string_view::npos;
}

enum class LocalControls { Act, Draw };

// Writes one plain piece (no colour codes) to both screens.
void SendPlain(DoorState& s, std::string_view piece, LocalControls controls) {
  if (piece.empty()) return;
  if (controls == LocalControls::Act) {
    WriteLocal(s, piece);
  } else if (s.host.Console != nullptr) {
    s.host.Console->WriteGlyphs(piece);
  }
  if (s.LocalMode == 0) RemoteSend(s, piece);
}

void SendColouredText(DoorState& s, std::string_view text, LocalControls controls) {
  CheckCarrier(s);
  if (s.Online == 0) return;
  for (;;) {
    std::size_t lead = FindCodeLead(text);
    if (lead == std::string_view::npos) break;
    SendPlain(s, text.substr(0, lead), controls);
    if (lead + 1 >= text.size()) return;  // a trailing ETX is simply dropped
    SetColour(s, CodeNumber(text[lead + 1]));
    text.remove_prefix(lead + 2);
  }
  SendPlain(s, text, controls);
}

void CountLine(DoorState& s) {
  // A page length of zero means no pauses; a negative one (a damaged caller record)
  // would otherwise pause after every line, so it counts as no pauses too.
  if (s.PageLength <= 0) return;
  ++s.LineCount;
  if (s.LineCount >= s.PageLength) {
    PressAnyKey(s, "");
    s.LineCount = 0;
  }
}

void SetAnsiColour(DoorState& s, int n) {
  if (n == 0) {
    // The reset is always sent: the terminal may have been changed behind our back.
    SendText(s, std::string(kEsc) + "[0m");
    s.CurrentForeground = 7;
    s.CurrentBackground = 0;
    s.CurrentBright = 0;
    return;
  }
  if (n < 0 || n > kHighestAnsiCode) return;
  if (s.Online == 0) return;  // nothing is shown once the visit has ended

  int16_t bright = 1;
  int16_t foreground = static_cast<int16_t>(n - 36);
  int16_t background = s.CurrentBackground;
  if (n <= 35) {
    const ColourRow& row = s.ColourTable[static_cast<std::size_t>(n)];
    bright = row.Bright;
    foreground = row.Foreground;
    background = row.Background;
  }

  std::string sequence = std::string(kEsc) + "[";
  if (bright != s.CurrentBright) {
    if (bright == 1) {
      sequence += "1;";
    } else {
      // Attribute 0 also resets the terminal's colours to white on black.
      sequence += "0;";
      s.CurrentForeground = 7;
      s.CurrentBackground = 0;
    }
    s.CurrentBright = bright;
  }
  if (background != s.CurrentBackground) {
    sequence += "4" + IntText(background) + ";";
    s.CurrentBackground = background;
  }
  if (foreground != s.CurrentForeground) {
    sequence += "3" + IntText(foreground);
    s.CurrentForeground = foreground;
  }
  if (sequence.back() == '[') return;
  if (sequence.back() == ';') sequence.pop_back();
  sequence += "m";
  if (s.LocalMode == 0) RemoteSend(s, sequence);
  WriteLocal(s, sequence);
}

}  // namespace

int CodeNumber(char codeCharacter) {
  int n = static_cast<unsigned char>(codeCharacter) - 48;
  if (n > 9) n -= 7;
  return n;
}

void LoadColourTable(DoorState& s) {
  s.ColourTable[0] = ColourRow{};
  for (std::size_t i = 0; i < kColourRows.size(); ++i) s.ColourTable[i + 1] = kColourRows[i];
}

void SendText(DoorState& s, std::string_view text) {
  SendColouredText(s, text, LocalControls::Act);
}

void SendTextDrawingControls(DoorState& s, std::string_view text) {
  SendColouredText(s, text, LocalControls::Draw);
}

void SendLine(DoorState& s, std::string_view text) {
  SendText(s, text);
  SendText(s, "\r");
  SendText(s, "\n");
  CountLine(s);
  PollOutputKeys(s);
}

void NewLine(DoorState& s) {
  SendText(s, kLineEnd);
  CountLine(s);
}

void SetColour(DoorState& s, int n) {
  switch (s.GraphicsMode) {
    case 0:
      return;
    case 3:
      // The caller's terminal reads the code number itself; the local console, which
      // never runs in this mode, is left alone.
      if (n < 0 || n > kHighestPassedCode || s.Online == 0 || s.LocalMode != 0) return;
      RemoteSend(s, std::string{kEtx, static_cast<char>(n)});
      return;
    default:
      SetAnsiColour(s, n);
      return;
  }
}

void ClearScreen(DoorState& s) {
  SetColour(s, 0);
  SendText(s, s.TextColour + std::string(kEsc) + "[2J");
}

void ClearLocalScreen(DoorState& s) {
  WriteLocal(s, std::string(kEsc) + "[2J" + std::string(kLineEnd) + std::string(kEsc) + "[1;1H");
}

void MoveCursor(DoorState& s, int16_t row, int16_t column) {
  SendText(s, std::string(kEsc) + "[" + IntText(row) + ";" + IntText(column) + "H");
}

void EraseChars(DoorState& s, int n) {
  for (int i = 0; i < n; ++i) SendText(s, "\b \b");
}

void RuleLine(DoorState& s, int16_t width) {
  if (s.GraphicsMode == 0) {
    NewLine(s);
    return;
  }
  SetColour(s, records::Get(s.Caller, records::caller::RuleColourNumber));
  std::string rule(width > 0 ? static_cast<std::size_t>(width) : 0, kBoxHorizontal);
  SendLine(s, rule + s.TextColour);
}

void WriteLocal(DoorState& s, std::string_view bytes) {
  if (s.host.Console != nullptr && !bytes.empty()) s.host.Console->Write(bytes);
}

std::string ColourCodeText(int n) {
  // Numbers above 200 have no code character (n + 55 leaves the byte range), and a
  // negative number would lose its sign and name another colour: both become the reset.
  if (n > 200 || n < 0) return std::string{kEtx, '0'};
  if (n > 9) return std::string{kEtx, static_cast<char>(n + 55)};
  return std::string(1, kEtx) + IntText(static_cast<int16_t>(n));
}

int16_t VisibleLength(std::string_view text) {
  enum class Scan { Normal, InEscape, AfterCodeLeadIn };
  Scan state = Scan::Normal;
  int16_t count = 0;
  for (char c : text) {
    switch (state) {
      case Scan::Normal:
        if (c == '\x1b') {
          state = Scan::InEscape;
        } else if (c == kEtx) {
          state = Scan::AfterCodeLeadIn;
        } else if (c != '\x05') {
          ++count;
        }
        break;
      case Scan::InEscape:
        if (c == 'm') state = Scan::Normal;
        break;
      case Scan::AfterCodeLeadIn:
        state = Scan::Normal;
        break;
    }
  }
  return count;
}

}  // namespace quorl
