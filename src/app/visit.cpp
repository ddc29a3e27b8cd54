/*
 * Passes one DoorState through start-up, tape configuration, menu and goodbye; a VisitEnd thrown
 * at any of these steps skips the rest and supplies the exit code.
 */
#include "app/visit.h"

#include <string>

#include "app/bbs_config.h"
#include "app/drop_start.h"
#include "app/goodbye.h"
#include "app/menus.h"
#include "app/tape_config.h"
#include "door/door_event_log.h"
#include "door/lifecycle.h"

namespace quorl {

int RunVisit(DoorState& s) {
  try {
    if (s.DropFileMode()) {
      LoadDropFileConfig(s);
    } else {
      LoadBbsConfig(s);
    }
    LogEvent(s, "start",
             {{"mode", s.LocalMode != 0 ? "local" : "remote"},
              {"speed", std::to_string(s.ConnectSpeed)}});
    LoadTapeConfig(s);
    RemoveCopyLeftByACrash(s);
    MainMenu(s);
    ReturnToBbs(s);
  } catch (const VisitEnd& end) {
    return end.ExitCode;
  }
}

}  // namespace quorl
