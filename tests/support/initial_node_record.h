#pragma once
// The control.dat record of a node nobody has used yet, spelled out byte by byte, so that
// tests check the door's initialisation against the layout and not against itself.
#include <string>

namespace quorl::testing {

inline std::string InitialNodeRecordBytes() {
  std::string bytes;
  bytes += std::string("\xFF\xFF\xFF\xFF", 4);  // NodeSpeed -1
  bytes += std::string(24, ' ');                // NodeAction
  bytes += std::string(4, '\0');                // NodeCallerNumber
  bytes += std::string(32, ' ');                // NodeCallerName
  bytes += std::string(2 + 2 + 4 + 2, '\0');    // logon minute, 66, 68..71, NodeStatus
  bytes += "START   ";
  bytes += "900101";
  bytes += std::string(2 + 2 + 14, '\0');  // 88, NodeFlags, 92..105
  return bytes;
}

}  // namespace quorl::testing
