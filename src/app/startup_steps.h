#pragma once
// The parts of start-up that LoadBbsConfig is made of and that can run on their own: the
// two configuration records, which only read, and a remote node's records, read without a
// serial line (ReadChannelRecord, in terminal/channels.h, is the other such part).
#include "door/door_state.h"

namespace quorl {

// syspaths.cfg: DataDir, TextDir and NodeDir (all empty for an empty file). Throws
// FileError when the file cannot be read or is shorter than its one record.
void LoadBbsPaths(DoorState& s);
// MAIN.CFG, with NodeCount and IdleTimeout corrected in the door's copy. Throws FileError
// when the file cannot be read or is shorter than its one record.
void LoadMainConfig(DoorState& s);

// Start-up after the serial line is open: this node's control.dat record, the caller's
// record, local or remote, graphics mode, colours, the day check and the time left.
// Ends the visit through ReturnToBbs when the caller's record is not in userfile.dat.
void LoadVisitRecords(DoorState& s);

}  // namespace quorl
