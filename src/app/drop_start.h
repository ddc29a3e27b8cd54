#pragma once
// Start-up from another BBS's drop file (-d PATH) instead of the BBS's own files: the
// drop file and quorl.conf give the facts, which go into the same records and fields
// LoadBbsConfig fills, so the visit after start-up is the same. No BBS file is read.
#include <optional>
#include <string>

#include "door/door_conf.h"
#include "door/door_state.h"
#include "door/drop_file.h"

namespace quorl {

// Ends the program with exit code 1 (through platform::FileError) when the drop file or
// quorl.conf cannot be read or holds a line it should not, or the line it names cannot
// be used; nothing is written then.
void LoadDropFileConfig(DoorState& s);

// The steps of LoadDropFileConfig, for quorl --check -d to give the same reasons. Each
// throws platform::FileError naming the file (and the line) when start-up would end there.

// quorl.conf's path: QUORL_CONF when set (named becomes true), else quorl.conf in the
// door's directory.
std::string DropConfPath(const DoorState& s, bool& named);

// quorl.conf read, with the default protocol when it names none.
DoorConf ReadDropConf(DoorState& s);

// What of quorl.conf the checks look at put into s: TextDir, SysPath9, the log's path and
// the protocols.
void ApplyDropConf(DoorState& s, const DoorConf& conf);

// The drop file found (s.DropFilePath, s.NodeOverride), read, and the node it gives.
struct DropSite {
  std::string Path;  // the drop file itself
  DropFacts Facts;
  int Node = 1;
};
DropSite ReadDropSite(DoorState& s);

// The facts start-up will read from the drop file, for what the host decides before the
// visit (which terminal is the sysop's); nothing when the file cannot be found or read,
// which start-up then reports. Needs only the file system.
std::optional<DropFacts> PeekDropFacts(DoorState& s);

}  // namespace quorl
