#pragma once
// control.dat: one record per node; record n + 1 belongs to node n.
#include <cstdint>
#include <string_view>

#include "door/door_state.h"

namespace quorl {

// Opens NodeDir + "control.dat", initialising missing records; returns the record count.
int16_t OpenNodeFile(DoorState& s);
void ReadNodeRecord(DoorState& s);
void WriteNodeRecord(DoorState& s);
void CloseNodeFile(DoorState& s);
void SetNodeAction(DoorState& s, std::string_view action);

}  // namespace quorl
