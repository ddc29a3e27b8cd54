#include "terminal/field_input.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "door/ascii.h"
#include "door/numbers.h"
#include "terminal/keys.h"
#include "terminal/output.h"
#include "terminal/sysop.h"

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

bool Is(int16_t k, KeyCode code) {
  return k == static_cast<int16_t>(code);
}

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

}  // namespace

void FieldInput(DoorState& s, std::string& text, std::string_view mode) {
  const bool chat = mode == "W";
  ColourStack colours;
  if (s.GraphicsMode != 2 && s.LocalMode == 0) ShowStatusLine(s);
  const int16_t maximum = kMaximumLength;
  SendText(s, s.InputColour);
  if (chat) {
    ShowTimeWarning(s);
    text = s.WrapCarry;
    SendText(s, text);
  } else {
    text.clear();
  }
  s.WrapCarry.clear();

  for (;;) {
    int16_t k = 0;
    GetKey(s, k);
    if (s.Online == 0) return;
    const int16_t len = VisibleLength(text);

    if ((k == '%' || k == '&') && !chat) continue;

    if (Is(k, KeyCode::Tab)) {
      if (!chat || len > kLastTabColumn) continue;
      const int16_t stop = static_cast<int16_t>((len / 5 + 1) * 5);
      const std::string spaces(static_cast<std::size_t>(stop - len), ' ');
      text += spaces;
      SendText(s, spaces);
      continue;
    }

    if (Is(k, KeyCode::ColourLeadIn) || Is(k, KeyCode::ColourLeadInAlt)) {
      if (colours.Count >= kMaximumColourCodes) continue;
      int16_t next = 0;
      GetKey(s, next);
      if (s.Online == 0) return;
      char code = static_cast<char>(next);
      const int number = ColourNumberOf(code);
      if (number < 0) continue;
      SetColour(s, number);
      text += kEtx;
      text += code;
      colours.Numbers[static_cast<std::size_t>(++colours.Count)] = number;
      continue;
    }

    if (Is(k, KeyCode::Enter)) break;

    if (Is(k, KeyCode::Backspace) || Is(k, KeyCode::Delete)) {
      if (len == 0 || text.size() <= 1) {
        if (len != 0) EraseChars(s, 1);
        ClearText(s, text, colours);
      } else if (text[text.size() - 2] == kEtx) {
        // A colour code has no column on screen; take it out and restore the colour
        // that was in force before it.
        text.resize(text.size() - 2);
        if (colours.Count != 0) {
          --colours.Count;
          SetColour(s, colours.Numbers[static_cast<std::size_t>(colours.Count)]);
        }
      } else {
        text.pop_back();
        EraseChars(s, 1);
      }
      continue;
    }

    if (Is(k, KeyCode::ClearField)) {
      if (len != 0) EraseChars(s, len);
      ClearText(s, text, colours);
      continue;
    }

    if (Is(k, KeyCode::Centre)) {
      if (!chat || len >= kChatWrapColumn) continue;
      EraseChars(s, len);
      text.insert(0, static_cast<std::size_t>((79 - len) / 2), ' ');
      SendText(s, text);
      continue;
    }

    if (k < 32) continue;

    const char key = static_cast<char>(k);
    if (chat && len >= kChatWrapColumn) {
      WrapChatLine(s, text, key);
      break;
    }
    if (len >= maximum) continue;
    SendText(s, std::string_view(&key, 1));
    text += key;
  }
  FinishField(s);
}

}  // namespace quorl
