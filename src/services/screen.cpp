#include "services/screen.h"

#include <string>

#include "door/activity_log.h"
#include "door/door_files.h"
#include "door/numbers.h"
#include "platform/files.h"
#include "terminal/output.h"

namespace quorl {

namespace {

// The form of a screen this caller gets: the colour-code form whenever it is there, else
// raw ANSI for callers with graphics and plain text for the others.
std::string ChooseScreenFile(DoorState& s, std::string_view baseName) {
  std::string path = s.TextDir + std::string(baseName) + ".MNU";
  if (FileSize(s, path) > 0) return path;
  path = s.TextDir + std::string(baseName) + (s.GraphicsMode != 0 ? ".ANS" : ".ASC");
  if (FileSize(s, path) > 0) return path;
  return "";
}

// A line starting with "!" carries a security level in its next three characters and is
// shown, from its fifth character on, only to callers of at least that level.
void ShowScreenLine(DoorState& s, const std::string& line) {
  if (line.empty() || line[0] != '!') {
    SendLine(s, line);
    return;
  }
  int32_t level = RoundHalfEven(LeadingNumber(line.substr(1, 3)));
  int16_t callerLevel = records::Get(s.Caller, records::caller::SecurityLevel);
  if (level <= callerLevel) SendLine(s, line.size() > 4 ? line.substr(4) : "");
}

}  // namespace

void ShowScreen(DoorState& s, std::string_view baseName) {
  std::string path = ChooseScreenFile(s, baseName);
  if (path.empty()) return;
  SetColour(s, 0);
  if (auto file = s.host.Files->OpenText(path)) {
    std::string line;
    while (file->ReadLine(line)) {
      ShowScreenLine(s, line);
      // Once the visit has ended the rest of the screen would only be dropped.
      if (s.StopFlag != 0 || s.Online == 0) break;
    }
  }
  SetColour(s, 0);
}

}  // namespace quorl
