#pragma once
// Output to both screens: the local console and, unless the visit is local, the caller.
// Texts carry colour codes (ETX and a code character); they are translated here for the
// caller's graphics mode: ANSI sequences (modes 1 and 2), passed on as bytes (mode 3), or
// removed (mode 0). Also the line count for page pauses and the text measuring helpers.
//
// Output is re-entrant, and so are the modules it calls: output polls the keyboards
// (keys) and pauses at a page end (prompts); a key can be the sysop's (sysop), whose
// functions write output again, show a text file (text_file) and run a chat line
// (field_input), which reads keys; prompts and field input redraw the status line
// (status_line), which recomputes the time through keys. These seven modules include one
// another; that is the one include loop of the door, and scripts/check-layers refuses
// any other.
#include <cstdint>
#include <string>
#include <string_view>

#include "door/door_state.h"

namespace quorl {

constexpr char kEtx = '\x03';

// Code number of a code character: "0".."9" 0-9, "A".."Z" 10-35, and so on.
int CodeNumber(char codeCharacter);

void LoadColourTable(DoorState& s);

void SendText(DoorState& s, std::string_view text);
// As SendText, but the local console draws the text's control bytes as characters and
// acts on none of them: for text typed by the caller, which must not reach the sysop's
// terminal as commands. The caller gets the same bytes as from SendText.
void SendTextDrawingControls(DoorState& s, std::string_view text);
void SendLine(DoorState& s, std::string_view text);
void NewLine(DoorState& s);
void SetColour(DoorState& s, int n);
void ClearScreen(DoorState& s);
void ClearLocalScreen(DoorState& s);
void MoveCursor(DoorState& s, int16_t row, int16_t column);
void EraseChars(DoorState& s, int n);
void RuleLine(DoorState& s, int16_t width);
// Writes bytes to the local console only.
void WriteLocal(DoorState& s, std::string_view bytes);

std::string ColourCodeText(int n);
int16_t VisibleLength(std::string_view text);

}  // namespace quorl
