#include "terminal/text_file.h"

#include <memory>
#include <string>

#include "door/activity_log.h"
#include "door/files.h"
#include "platform/files.h"
#include "terminal/output.h"

namespace quorl {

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
