#pragma once
// The parts of start-up that LoadBbsConfig and LoadChannels are made of and that can run
// on their own: a remote node can be started up to the point where its serial driver
// would be opened, and its records read, without a serial line.
#include "door/door_state.h"

namespace quorl {

// Reads this node's record of channels.cfg into Channel and sets ComPort,
// FlowControlText and (for a port above 8) CommDriver. NodeNumber must be above 0.
// Throws FileError when the file cannot be read or holds no whole record for the node.
void ReadChannelRecord(DoorState& s);

// Start-up after the serial line is open: this node's control.dat record, the caller's
// record, local or remote, graphics mode, colours, the day check and the time left.
// Ends the visit through ReturnToBbs when the caller's record is not in userfile.dat.
void LoadVisitRecords(DoorState& s);

}  // namespace quorl
