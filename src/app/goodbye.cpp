#include "app/goodbye.h"

#include "door/lifecycle.h"
#include "door/records.h"
#include "terminal/output.h"
#include "terminal/serial/serial.h"

namespace quorl {

void ReturnToBbs(DoorState& s) {
  NewLine(s);
  SendLine(s, "Returning you to " + records::GetText(s.MainConfig, records::mainconfig::BbsName));
  // A node above 0 had its driver opened at start-up, even when its record later made the
  // visit a local one. DTR is left as it is.
  if (s.NodeNumber != 0) CloseComm(s);
  EndProgram(s, 0);
}

}  // namespace quorl
