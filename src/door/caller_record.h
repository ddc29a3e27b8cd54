#pragma once
// userfile.dat: the caller's record, read at start-up and written back field by field.
// Every write-back goes through UpdateCallerRecord.
#include <cstdint>
#include <functional>

#include "door/door_state.h"
#include "door/record_update.h"

namespace quorl {

// Opens DataDir + "userfile.dat" and returns its number of whole records.
int16_t OpenUserFile(DoorState& s);
void ReadCallerRecord(DoorState& s);
void CloseUserFile(DoorState& s);

// Opens the file, reads the caller's record again, applies the change, writes the bytes it
// changed and closes the file; s.Caller becomes the record as changed. Gone (nothing
// written, s.Caller unchanged) when the file no longer holds the record: the BBS removed
// the caller during the visit.
RecordUpdate UpdateCallerRecord(DoorState& s,
                                const std::function<void(records::CallerRecord&)>& change);

}  // namespace quorl
