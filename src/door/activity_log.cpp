#include "door/activity_log.h"

#include <memory>
#include <string>

#include "door/files.h"
#include "door/numbers.h"
#include "terminal/output.h"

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

void ShowTextFile(DoorState& s, std::string_view fileName) {
  int32_t size = FileSize(s, fileName);
  if (size == 0) {
    // An empty file is as useless to the caller as a missing one, and logged the same.
    std::string message = "File: " + std::string(fileName) + " missing. ";
    SendLine(s, message);
    WriteLog(s, message);
    return;
  }
  if (size < 0) return;  // its directory does not exist: nothing shown, nothing logged

  SetColour(s, 0);
  if (std::unique_ptr<platform::TextReader> reader = s.host.Files->OpenText(fileName)) {
    std::string line;
    while (reader->ReadLine(line)) {
      SendLine(s, line);
      if (s.StopFlag != 0 || s.Online == 0) break;
    }
  }
  SetColour(s, 0);
}

}  // namespace quorl
