#pragma once
// QUORL1.CFG (system settings) and QUORL2.CFG (the volume table).
#include <cstdint>
#include <string>
#include <string_view>

#include "door/door_state.h"
#include "platform/files.h"

namespace quorl {

void LoadTapeConfig(DoorState& s);
std::string CleanConfigLine(std::string_view line);
void ReadConfigLine(platform::TextReader& file, std::string& text, bool& endOfFile);
void CheckFileId(DoorState& s, platform::TextReader& file, std::string_view fileName,
                 std::string_view id, int16_t lowest, int16_t highest, int16_t& revision);
[[noreturn]] void ConfigError(DoorState& s, std::string_view fileName, std::string_view message);

}  // namespace quorl
