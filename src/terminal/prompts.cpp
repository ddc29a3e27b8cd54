#include "terminal/prompts.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "door/ascii.h"
#include "door/numbers.h"
#include "door/records.h"
#include "terminal/box_chars.h"
#include "terminal/keys.h"
#include "terminal/output.h"
#include "terminal/status_line.h"

namespace quorl {

namespace {

constexpr char kCarriageReturn = '\r';

// Prompts compare keys case-blind: only "a" to "z" change, so code page 437 letters and
// the translated local cursor keys pass through as they are.
char UpperKey(int16_t k) {
  return AsciiUpper(static_cast<char>(k));
}

bool Allows(std::string_view allowed, char key) {
  return allowed.find(key) != std::string_view::npos;
}

// Shared by HotKeyPrompt and NumberPrompt: shows the prompt (boxed in graphics mode 2 and
// above) and registers it so that the time display and the end of a chat can redraw it.
void StartPrompt(DoorState& s, std::string& answer, std::string_view prompt, int16_t width) {
  if (s.GraphicsMode != 2 && s.LocalMode == 0) ShowStatusLine(s);
  s.LineCount = 0;
  if (s.GraphicsMode >= 2) {
    FramePrompt(s, prompt, s.CurrentPrompt, width);
  } else {
    s.CurrentPrompt = s.PromptColour;
    s.CurrentPrompt += prompt;
    s.CurrentPrompt += s.InputColour;
  }
  SendText(s, s.CurrentPrompt);
  answer.clear();
}

// Value of the digits followed by one more digit; the digits never outgrow a 16-bit
// maximum, so 32 bits hold the result.
int32_t ValueWith(std::string_view digits, char next) {
  int32_t value = 0;
  for (char d : digits) value = value * 10 + (d - '0');
  return value * 10 + (next - '0');
}

}  // namespace

void HotKeyPrompt(DoorState& s, std::string& answer, std::string_view allowed,
                  std::string_view prompt) {
  StartPrompt(s, answer, prompt, 1);
  for (;;) {
    int16_t k = 0;
    GetKey(s, k);
    if (s.Online == 0) return;
    char key = UpperKey(k);
    if (!Allows(allowed, key)) continue;
    answer.assign(1, key);
    std::string echo(1, key);
    echo += s.TextColour;
    SendText(s, echo);
    if (s.GraphicsMode >= 2) NewLine(s);
    s.CurrentPrompt.clear();
    return;
  }
}

void NumberPrompt(DoorState& s, std::string& answer, std::string_view allowed, int16_t maximum,
                  std::string_view prompt) {
  StartPrompt(s, answer, prompt, 4);
  std::string typed;
  bool finished = false;
  while (!finished) {
    int16_t k = 0;
    GetKey(s, k);
    if (s.Online == 0) return;
    char key = UpperKey(k);
    if (key >= '0' && key <= '9') {
      if (typed.empty() && key == '0') continue;
      if (ValueWith(typed, key) > maximum) continue;
      typed.push_back(key);
      SendText(s, std::string_view(&key, 1));
      // A number that cannot take another digit needs no Enter.
      finished = ValueWith(typed, '0') > maximum;
    } else if (k == 8) {
      if (!typed.empty()) {
        typed.pop_back();
        EraseChars(s, 1);
      }
    } else if (k == 13) {
      if (!typed.empty()) {
        finished = true;
      } else if (Allows(allowed, kCarriageReturn)) {
        typed.assign(1, kCarriageReturn);
        finished = true;
      }
    } else if (typed.empty() && Allows(allowed, key)) {
      SendText(s, std::string_view(&key, 1));
      typed.assign(1, key);
      finished = true;
    }
  }
  // Cleared before the closing line: its output check may pause, and a time display in
  // that pause must not redraw a prompt that has already been answered.
  s.CurrentPrompt.clear();
  SendLine(s, s.TextColour);
  if (s.GraphicsMode >= 2) NewLine(s);
  answer = typed;
}

void PressAnyKey(DoorState& s, std::string_view prompt) {
  std::string text(prompt);
  if (text.empty()) text = records::GetText(s.MainConfig, records::mainconfig::PressKeyPrompt);
  SendText(s, text);
  // A page pause can fall inside output made while another prompt waits (the time
  // display); that prompt is the one to show again once this pause is over.
  std::string interrupted = std::move(s.CurrentPrompt);
  s.CurrentPrompt = text;
  int16_t k = 0;
  GetKey(s, k);
  // Colour codes in the BBS's pause text take no column, so only the visible width is
  // erased; erasing more would eat into what stood before the prompt.
  if (!text.empty() && s.Online == 1) EraseChars(s, VisibleLength(text));
  s.CurrentPrompt = std::move(interrupted);
}

void FramePrompt(DoorState& s, std::string_view prompt, std::string& frame, int16_t width) {
  if (!prompt.empty() && prompt.back() == ':') prompt.remove_suffix(1);
  const std::size_t cell = width > 0 ? static_cast<std::size_t>(width) : 0;
  const std::size_t w = static_cast<std::size_t>(VisibleLength(prompt)) + 2;
  const std::string f = ColourCodeText(records::Get(s.Caller, records::caller::RuleColourNumber));

  frame.clear();
  frame += f;
  frame += kBoxTopLeft;
  frame.append(w, kBoxHorizontal);
  frame += kBoxTopTee;
  frame.append(cell, kBoxHorizontal);
  frame += kBoxTopRight;
  frame += s.TextColour;
  frame += "\r\n";

  frame += f;
  frame += kBoxVertical;
  frame += ' ';
  frame += s.PromptColour;
  frame += prompt;
  frame += f;
  frame += ' ';
  frame += kBoxVertical;
  frame.append(cell, ' ');
  frame += kBoxVertical;
  frame += s.TextColour;
  frame += "\r\n";

  frame += f;
  frame += kBoxBottomLeft;
  frame.append(w, kBoxHorizontal);
  frame += kBoxBottomTee;
  frame.append(cell, kBoxHorizontal);
  frame += kBoxBottomRight;
  frame += s.TextColour;

  // From just right of the bottom-right corner to the first column of the answer cell.
  frame += "\x1b[A";
  frame += "\x1b[";
  frame += IntText(static_cast<int16_t>(width + 1));
  frame += "D";
  frame += s.InputColour;
}

}  // namespace quorl
