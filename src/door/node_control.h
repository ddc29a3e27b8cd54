#pragma once
// control.dat: one record per node; record n + 1 belongs to node n.
#include <cstdint>
#include <functional>
#include <string_view>

#include "door/door_state.h"
#include "door/record_update.h"

namespace quorl {

// Opens NodeDir + "control.dat", initialising missing records; returns the record count.
int16_t OpenNodeFile(DoorState& s);
void ReadNodeRecord(DoorState& s);
void CloseNodeFile(DoorState& s);
// OpenNodeFile, then this node's record read again, changed, its changed bytes written,
// and the file closed; s.Node becomes the record as changed. Gone (nothing written) when
// the file holds no record for this node: a node above the BBS's node count.
RecordUpdate UpdateNodeRecord(DoorState& s,
                              const std::function<void(records::NodeRecord&)>& change);
// Gone as UpdateNodeRecord; the visit goes on either way.
RecordUpdate SetNodeAction(DoorState& s, std::string_view action);

}  // namespace quorl
