#pragma once
// Running an external program the door waits for (a transfer program) on the sysop's
// terminal: the local cursor is saved before it and put back after it, and what the door
// wrote reaches the terminal before the program draws there.
#include <string_view>

#include "door/door_state.h"
#include "platform/commands.h"

namespace quorl {

// Runs a command with the local cursor saved and restored around it. Without a command
// interpreter nothing runs (Started is false).
platform::CommandResult RunExternal(DoorState& s, std::string_view command,
                                    const platform::CommandOptions& options = {});

}  // namespace quorl
