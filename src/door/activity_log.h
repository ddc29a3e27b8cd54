#pragma once
// bbs.log, text files shown to the caller, and the file-size test.
#include <cstdint>
#include <string_view>

#include "door/door_state.h"

namespace quorl {

void WriteLog(DoorState& s, std::string_view message);
void ShowTextFile(DoorState& s, std::string_view fileName);
int32_t FileSize(DoorState& s, std::string_view fileName);

}  // namespace quorl
