#pragma once
// How this node's serial line is reached, and opening its driver.
#include "door/door_state.h"

namespace quorl {

// Reads this node's record of channels.cfg into Channel and sets ComPort,
// FlowControlText and (for a port above 8) CommDriver. NodeNumber must be above 0.
// Throws FileError when the file cannot be read or holds no whole record for the node.
// A remote node can be started up this far without a serial line.
void ReadChannelRecord(DoorState& s);

// Node 0 is local and opens nothing; any other node reads its record and opens its
// serial driver into DoorState::Driver.
void LoadChannels(DoorState& s);

}  // namespace quorl
