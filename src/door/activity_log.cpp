#include "door/activity_log.h"

#include <string>

#include "door/door_event_log.h"
#include "door/numbers.h"
#include "platform/files.h"

namespace quorl {

void WriteLog(DoorState& s, std::string_view message) {
  // "CH", the node in signed-number form (a blank where the minus sign would go), a blank,
  // the message. One append per line, so other nodes can write between our lines.
  // Under another BBS the log is the one quorl.conf names, if any.
  if (s.DropFileMode() && s.ActivityLogPath.empty()) return;
  const std::string path = s.DropFileMode() ? s.ActivityLogPath : s.DataDir + "bbs.log";
  std::string line = "CH" + SignedText(s.NodeNumber) + " ";
  line.append(message);
  line.append("\r\n");
  try {
    s.host.Files->Append(path, line);
  } catch (const platform::FileError& e) {
    // A full disk must not cost the caller the visit, nor the goodbye: the sysop hears of
    // it once, and the lines that follow are dropped as quietly.
    if (s.LogFailureReported) return;
    s.LogFailureReported = true;
    ReportToSysop(
        s, e.DosPath + " (host path " + e.HostPath + "): " + e.Reason +
               ": log lines of this visit are lost, the first: " + line.substr(0, line.size() - 2));
  }
}

}  // namespace quorl
