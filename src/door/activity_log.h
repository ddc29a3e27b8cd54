#pragma once
// bbs.log, text files shown to the caller, and the file-size test.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "door/door_state.h"

namespace quorl {

void WriteLog(DoorState& s, std::string_view message);
void ShowTextFile(DoorState& s, std::string_view fileName);

// Lines of a text file longer than this go out in pieces of it.
constexpr std::size_t kTextPiece = 4096;
// Sends the reader's lines with SendLine until its end, a stop key or the end of the
// visit; a long line goes out in bounded pieces with the same bytes.
void SendTextLines(DoorState& s, platform::TextReader& reader);
int32_t FileSize(DoorState& s, std::string_view fileName);

}  // namespace quorl
