#pragma once
// The door's own file helpers over Host::Files, with the limits DOS puts on them: the
// file-size test and removing a file.
#include <cstdint>
#include <string_view>

#include "door/door_state.h"

namespace quorl {

// The size in bytes; 0 for a file that cannot be opened (a name too long for DOS among
// them) and -1 when a directory in its path does not exist.
int32_t FileSize(DoorState& s, std::string_view fileName);
// Deletes the file; with a directory of its path missing there is nothing to delete.
void RemoveFile(DoorState& s, std::string_view fileName);

}  // namespace quorl
