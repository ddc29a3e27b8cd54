#pragma once
// The BIOS services the serial drivers call through the door's one register block
// (DoorState::Regs): INT 14h for the FOSSIL and the channel driver, INT 15h to give up
// the rest of a time slice.
#include "door/door_state.h"

namespace quorl::terminal {

// Loads the CPU registers from s.Regs, issues the interrupt and stores them back.
void CallInt14(DoorState& s);
// INT 15h AX = 1000h: gives up the rest of the time slice to a multitasker.
void GiveUpTimeSlice(DoorState& s);

}  // namespace quorl::terminal
