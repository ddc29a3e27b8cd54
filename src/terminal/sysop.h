#pragma once
// The sysop's function keys at the local console: time and security-level changes, the
// line chat and the split-screen chat, the DOS shell, the three hang-up keys, and the
// status line on row 1 of the local screen. Reached only from PollInput, which hands
// over every local extended key that is not a cursor or editing key.
#include <cstdint>

#include "door/door_state.h"

namespace quorl {

// What PollInput does after HandleSysopKey.
enum class SysopKeyOutcome {
  Done,     // the step is over; PollInput returns the key left in `key`
  Refused,  // the key had no effect: PollInput reads the local keyboard again at once
};

// Acts on one local extended key given by its scan code and leaves in `key` the value
// PollInput returns: -1 for every key but the F1 that ends a line chat (13, so the chat
// line being typed ends as on Enter). Keys without a sysop function do nothing.
SysopKeyOutcome HandleSysopKey(DoorState& s, int16_t scanCode, int16_t& key);

// F1: a chat that both sides type into through FieldInput in the chat mode. Runs nested
// inside the polling step that received F1 and returns when the chat is over.
void LineChat(DoorState& s);

// Shift-F1: the screen split into the sysop's window (rows 2-11) and the caller's (rows
// 13-22); runs until the sysop presses ESC. The caller must be remote and no chat on.
void SplitScreenChat(DoorState& s);

// The hang-up key's action (F10), for a hang-up asked for from outside the door.
void SysopHangUp(DoorState& s);

// Redraws the sysop's status line on row 1 of the local screen only, after recomputing
// the caller's time. The cursor and the caller's screen are left as they were.
void ShowStatusLine(DoorState& s);

// The process's memory reserves shown in the last three status-line fields. A Linux
// process has no fixed far heap, string space or 64 KB stack, so these are the nearest
// figures it offers, all in kilobytes (1024 bytes, remainder dropped):
//   FreeHeap        free memory held by the heap (mallinfo2().fordblks)
//   ReturnableHeap  the part of it at the heap's top that could go back to the system
//                   (mallinfo2().keepcost)
//   FreeStack       the stack size limit (soft RLIMIT_STACK) minus the stack in use
//                   (VmStk of /proc/self/status); an unlimited stack counts as
//                   Linux's usual 8192 KB, so the figure fits its columns.
struct MemoryFigures {
  int64_t FreeHeap = 0;
  int64_t ReturnableHeap = 0;
  int64_t FreeStack = 0;
};

// The figures as the host gives them now.
MemoryFigures ReadMemoryFigures();

// Where ShowStatusLine takes its memory figures from; ReadMemoryFigures unless replaced
// (tests install a fixed source to check the exact status-line bytes). Returns the
// source that was in place before.
using MemoryFiguresSource = MemoryFigures (*)();
MemoryFiguresSource SetMemoryFiguresSource(MemoryFiguresSource source);

}  // namespace quorl
