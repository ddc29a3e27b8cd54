#pragma once
// QUORL1.CFG (system settings) and QUORL2.CFG (the volume table).
#include <cstdint>
#include <string>
#include <string_view>

#include "door/door_state.h"
#include "platform/files.h"

namespace quorl {

// QUORL1.CFG, then QUORL2.CFG, then RestoreDir against the volumes' list files. Any fault
// ends the visit through ConfigError.
void LoadTapeConfig(DoorState& s);
// The steps of LoadTapeConfig, for a check that reads each file even when the other is
// at fault. QUORL1.CFG, with RestoreDir refused when it is one of the BBS's directories,
// lacks its trailing separator or is the tape library (QUORL_TAPE_LIBRARY):
void LoadSystemConfig(DoorState& s);
// QUORL2.CFG, the volume table:
void LoadVolumeConfig(DoorState& s);
// RestoreDir refused when it is the directory of a volume's list file (both files read):
void CheckRestoreDirAgainstLists(DoorState& s);
std::string CleanConfigLine(std::string_view line);
void ReadConfigLine(platform::TextReader& file, std::string& text, bool& endOfFile);
void CheckFileId(DoorState& s, platform::TextReader& file, std::string_view fileName,
                 std::string_view id, int16_t lowest, int16_t highest, int16_t& revision);
[[noreturn]] void ConfigError(DoorState& s, std::string_view fileName, std::string_view message);

}  // namespace quorl
