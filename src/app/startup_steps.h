#pragma once
// The part of start-up that LoadBbsConfig is made of and that can run on its own: a
// remote node's records can be read without a serial line (ReadChannelRecord, in
// terminal/channels.h, is the other such part).
#include "door/door_state.h"

namespace quorl {

// Start-up after the serial line is open: this node's control.dat record, the caller's
// record, local or remote, graphics mode, colours, the day check and the time left.
// Ends the visit through ReturnToBbs when the caller's record is not in userfile.dat.
void LoadVisitRecords(DoorState& s);

}  // namespace quorl
