#include "terminal/field_input.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/ascii.h"
#include "door/numbers.h"
#include "terminal/keys.h"
#include "terminal/output.h"
#include "terminal/status_line.h"

namespace quorl {

namespace {

constexpr int16_t kMaximumLength = 80;
constexpr int16_t kChatWrapColumn = 78;
constexpr int16_t kLastTabColumn = 70;
// A chat line breaks at its last blank only when that blank stands at this column or
// later; an earlier break would leave a stub of a line. The key that overflows the line
// is not in it yet. (The split-screen chat's windows break from position 41 of a line
// that holds the key already, counted in the bytes as typed: see sysop.cpp.)
constexpr int16_t kFirstWrapBlank = 40;
constexpr int kMaximumColourCodes = 8;

enum class KeyCode : int16_t {
  ColourLeadIn = 3,
  Backspace = 8,
  Tab = 9,
  Enter = 13,
  ColourLeadInAlt = 16,
  Centre = 18,
  ClearField = 24,
  Delete = 127,
};

// Colour codes typed into this field, so that Backspace over one can bring back the
// colour that was in force before it.
struct ColourStack {
  std::array<int, kMaximumColourCodes + 1> Numbers{};  // entry 0 is colour 0
  int Count = 0;
};

// Colour number of the character typed after Ctrl-C or Ctrl-P, or -1 when it names none.
int ColourNumberOf(char& code) {
  code = AsciiUpper(code);
  if (code >= 'A' && code <= 'Z') return code - 'A' + 10;
  if (code >= '0' && code <= '9') return code - '0';
  return -1;
}

void ShowTimeWarning(DoorState& s) {
  UpdateTimeLeft(s);
  if (s.TimeRemaining < 5 && s.TimeRemaining != s.LastTimeWarning) {
    SendLine(s, "***Warning:" + SignedText(s.TimeRemaining) + " min(s). left");
    s.LastTimeWarning = s.TimeRemaining;
  }
}

// Echoes typed text: the caller's bytes 80h-9Fh are C1 controls to an 8-bit console
// terminal (9Bh opens a CSI sequence), so the console draws them and acts on none; the
// caller gets them unchanged.
void SendTypedText(DoorState& s, std::string_view text) {
  SendTextDrawingControls(s, text);
}

void ClearText(DoorState& s, std::string& text, ColourStack& colours) {
  text.clear();
  SendText(s, s.InputColour);
  colours.Count = 0;
}

// Ends a full chat line and decides what opens the next one: the typed character, or the
// partial word it belongs to when the line has a blank late enough to break at.
void WrapChatLine(DoorState& s, std::string& text, char key) {
  if (!text.empty() && text.back() == ' ') {
    s.WrapCarry.assign(1, key);
    return;
  }
  // Searched over the whole stored text and measured in screen columns, so that colour
  // codes in the line neither hide its last word nor move the break column.
  std::size_t blank = text.rfind(' ');
  if (blank == std::string::npos ||
      VisibleLength(std::string_view(text).substr(0, blank)) + 1 < kFirstWrapBlank) {
    s.WrapCarry.assign(1, key);
    return;
  }
  s.WrapCarry = text.substr(blank + 1);
  s.WrapCarry += key;
  text.resize(blank);
  EraseChars(s, VisibleLength(s.WrapCarry) - 1);
}

void FinishField(DoorState& s) {
  SendText(s, s.TextColour + "\r\n");
  if (s.GraphicsMode >= 2) NewLine(s);
  SendText(s, s.TextColour);
}

// One call of FieldInput: the text being typed and what the keys share.
struct Field {
  DoorState& s;
  std::string& text;
  bool chat;
  ColourStack colours;
};

// What a key leaves the field to do next.
enum class Step {
  NextKey,
  Finish,     // the field is done: its line end follows
  VisitEnded  // the visit ended while the key was read: return at once
};

void StartField(Field& f) {
  DoorState& s = f.s;
  if (s.GraphicsMode != 2 && s.LocalMode == 0) ShowStatusLine(s);
  SendText(s, s.InputColour);
  if (f.chat) {
    ShowTimeWarning(s);
    f.text = s.WrapCarry;
    SendTypedText(s, f.text);
  } else {
    f.text.clear();
  }
  s.WrapCarry.clear();
}

// Chat mode: blanks up to the next tab stop (every fifth column), up to column 70.
Step Tab(Field& f, int16_t len) {
  if (!f.chat || len > kLastTabColumn) return Step::NextKey;
  const int16_t stop = static_cast<int16_t>((len / 5 + 1) * 5);
  const std::string spaces(static_cast<std::size_t>(stop - len), ' ');
  f.text += spaces;
  SendText(f.s, spaces);
  return Step::NextKey;
}

// Ctrl-C or Ctrl-P and the code character after it.
Step ColourCode(Field& f) {
  if (f.colours.Count >= kMaximumColourCodes) return Step::NextKey;
  int16_t next = 0;
  GetKey(f.s, next);
  if (f.s.Online == 0) return Step::VisitEnded;
  char code = static_cast<char>(next);
  const int number = ColourNumberOf(code);
  if (number < 0) return Step::NextKey;
  SetColour(f.s, number);
  f.text += kEtx;
  f.text += code;
  f.colours.Numbers[static_cast<std::size_t>(++f.colours.Count)] = number;
  return Step::NextKey;
}

Step Backspace(Field& f, int16_t len) {
  std::string& text = f.text;
  if (len == 0 || text.size() <= 1) {
    if (len != 0) EraseChars(f.s, 1);
    ClearText(f.s, text, f.colours);
  } else if (text[text.size() - 2] == kEtx) {
    // A colour code has no column on screen; take it out and restore the colour that was
    // in force before it.
    text.resize(text.size() - 2);
    if (f.colours.Count != 0) {
      --f.colours.Count;
      SetColour(f.s, f.colours.Numbers[static_cast<std::size_t>(f.colours.Count)]);
    }
  } else {
    text.pop_back();
    EraseChars(f.s, 1);
  }
  return Step::NextKey;
}

// Ctrl-X: the whole field is erased.
Step ClearField(Field& f, int16_t len) {
  if (len != 0) EraseChars(f.s, len);
  ClearText(f.s, f.text, f.colours);
  return Step::NextKey;
}

// Ctrl-R, chat mode: the line so far is centred on the 79 columns.
Step Centre(Field& f, int16_t len) {
  if (!f.chat || len >= kChatWrapColumn) return Step::NextKey;
  EraseChars(f.s, len);
  f.text.insert(0, static_cast<std::size_t>((79 - len) / 2), ' ');
  SendTypedText(f.s, f.text);
  return Step::NextKey;
}

Step Printable(Field& f, int16_t k, int16_t len) {
  const char key = static_cast<char>(k);
  if (f.chat && len >= kChatWrapColumn) {
    WrapChatLine(f.s, f.text, key);
    return Step::Finish;
  }
  if (len >= kMaximumLength) return Step::NextKey;
  SendTypedText(f.s, std::string_view(&key, 1));
  f.text += key;
  return Step::NextKey;
}

Step HandleKey(Field& f, int16_t k) {
  const int16_t len = VisibleLength(f.text);
  // The plain mode keeps these two out of the text.
  if ((k == '%' || k == '&') && !f.chat) return Step::NextKey;
  switch (static_cast<KeyCode>(k)) {
    case KeyCode::Tab:
      return Tab(f, len);
    case KeyCode::ColourLeadIn:
    case KeyCode::ColourLeadInAlt:
      return ColourCode(f);
    case KeyCode::Enter:
      return Step::Finish;
    case KeyCode::Backspace:
    case KeyCode::Delete:
      return Backspace(f, len);
    case KeyCode::ClearField:
      return ClearField(f, len);
    case KeyCode::Centre:
      return Centre(f, len);
  }
  if (k < 32) return Step::NextKey;  // other control keys do nothing
  return Printable(f, k, len);
}

}  // namespace

void FieldInput(DoorState& s, std::string& text, std::string_view mode) {
  Field field{s, text, mode == "W", {}};
  StartField(field);
  for (;;) {
    int16_t k = 0;
    GetKey(s, k);
    if (s.Online == 0) return;
    const Step step = HandleKey(field, k);
    if (step == Step::VisitEnded) return;
    if (step == Step::Finish) break;
  }
  FinishField(s);
}

}  // namespace quorl
