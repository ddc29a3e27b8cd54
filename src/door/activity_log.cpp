#include "door/activity_log.h"

#include <string>

#include "door/numbers.h"
#include "platform/files.h"

namespace quorl {

void WriteLog(DoorState& s, std::string_view message) {
  // "CH", the node in signed-number form (a blank where the minus sign would go), a blank,
  // the message. One append per line, so other nodes can write between our lines. A log
  // that cannot be written is a BBS file failure and ends the door like any other.
  std::string line = "CH" + SignedText(s.NodeNumber) + " ";
  line.append(message);
  line.append("\r\n");
  s.host.Files->Append(s.DataDir + "bbs.log", line);
}

}  // namespace quorl
