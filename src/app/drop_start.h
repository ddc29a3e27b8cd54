#pragma once
// Start-up from another BBS's drop file (-d PATH) instead of the BBS's own files: the
// drop file and quorl.conf give the facts, which go into the same records and fields
// LoadBbsConfig fills, so the visit after start-up is the same. No BBS file is read.
#include <optional>

#include "door/door_state.h"
#include "door/drop_file.h"

namespace quorl {

// Ends the program with exit code 1 (through platform::FileError) when the drop file or
// quorl.conf cannot be read or holds a line it should not, or the line it names cannot
// be used; nothing is written then.
void LoadDropFileConfig(DoorState& s);

// The facts start-up will read from the drop file, for what the host decides before the
// visit (which terminal is the sysop's); nothing when the file cannot be found or read,
// which start-up then reports. Needs only the file system.
std::optional<DropFacts> PeekDropFacts(DoorState& s);

}  // namespace quorl
