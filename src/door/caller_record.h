#pragma once
// userfile.dat: the caller's record, read at start-up and written back field by field.
// Every write-back is: OpenUserFile, ReadCallerRecord, change one field,
// WriteCallerRecord, CloseUserFile.
#include <cstdint>

#include "door/door_state.h"

namespace quorl {

// Opens DataDir + "userfile.dat" and returns its number of whole records.
int16_t OpenUserFile(DoorState& s);
void ReadCallerRecord(DoorState& s);
void WriteCallerRecord(DoorState& s);
void CloseUserFile(DoorState& s);

}  // namespace quorl
