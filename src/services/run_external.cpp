#include "services/run_external.h"

#include <string>

#include "platform/console.h"
#include "terminal/output.h"

namespace quorl {

platform::CommandResult RunExternal(DoorState& s, std::string_view command,
                                    const platform::CommandOptions& options) {
  WriteLocal(s, "\x1b[s");
  // The program draws on the same terminal: what the door wrote must be there first.
  if (s.host.Console != nullptr) s.host.Console->Flush();
  platform::CommandResult result;
  if (s.host.Commands != nullptr) {
    result = s.host.Commands->Run(command, options);
  } else {
    result.Started = false;
  }
  WriteLocal(s, "\x1b[u");
  return result;
}

}  // namespace quorl
