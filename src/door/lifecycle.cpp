#include "door/lifecycle.h"

#include "app/menus.h"
#include "app/tape_config.h"
#include "door/bbs_config.h"
#include "door/event_log.h"
#include "terminal/output.h"
#include "terminal/serial.h"

namespace quorl {

void EndProgram(DoorState& s, int exitCode) {
  // A visit that reached the goodbye without another cause was left by the caller.
  LogEvent(s, "end", {{"how", s.EndReason.empty() ? "caller quit" : s.EndReason}});
  s.UserFile.reset();
  s.NodeFile.reset();
  if (s.host.Console != nullptr) s.host.Console->Flush();
  throw VisitEnd{exitCode};
}

void ReturnToBbs(DoorState& s) {
  NewLine(s);
  SendLine(s, "Returning you to " + records::GetText(s.MainConfig, records::mainconfig::BbsName));
  // A node above 0 had its driver opened at start-up, even when its record later made the
  // visit a local one. DTR is left as it is.
  if (s.NodeNumber != 0) CloseComm(s);
  EndProgram(s, 0);
}

int RunVisit(DoorState& s) {
  try {
    LoadBbsConfig(s);
    LogEvent(s, "start",
             {{"mode", s.LocalMode != 0 ? "local" : "remote"},
              {"speed", std::to_string(s.ConnectSpeed)}});
    LoadTapeConfig(s);
    MainMenu(s);
    ReturnToBbs(s);
  } catch (const VisitEnd& end) {
    return end.ExitCode;
  }
}

}  // namespace quorl
