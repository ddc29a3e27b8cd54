#include "door/lifecycle.h"

#include "door/door_event_log.h"
#include "platform/console.h"
#include "platform/files.h"

namespace quorl {

void EndProgram(DoorState& s, int exitCode) {
  // A visit that reached the goodbye without another cause was left by the caller.
  LogEvent(s, "end", {{"how", s.EndReason.empty() ? "caller quit" : s.EndReason}});
  s.UserFile.reset();
  s.NodeFile.reset();
  if (s.host.Console != nullptr) s.host.Console->Flush();
  throw VisitEnd{exitCode};
}

}  // namespace quorl
