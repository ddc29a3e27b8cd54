#pragma once
// Sending files to the caller with one of the BBS's external protocol programs.
#include <cstdint>
#include <string>
#include <string_view>

#include "door/door_state.h"

namespace quorl {

void SendFiles(DoorState& s, int16_t flaggedOnly, std::string_view fileList);
void ChooseProtocol(DoorState& s, std::string_view protocolFile, std::string& command,
                    int16_t flaggedOnly);
void ExpandCommandLine(DoorState& s, std::string& command, std::string_view fileList);
void PurgeRemoteInput(DoorState& s);

}  // namespace quorl
