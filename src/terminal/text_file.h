#pragma once
// A text file shown to the caller line by line, as plain output with its page pauses; a
// missing or empty one is named to the caller and in bbs.log.
#include <cstddef>
#include <string_view>

#include "door/door_state.h"
#include "platform/files.h"

namespace quorl {

void ShowTextFile(DoorState& s, std::string_view fileName);

// Lines of a text file longer than this go out in pieces of it.
constexpr std::size_t kTextPiece = 4096;
// Sends the reader's lines with SendLine until its end, a stop key or the end of the
// visit; a long line goes out in bounded pieces with the same bytes.
void SendTextLines(DoorState& s, platform::TextReader& reader);

}  // namespace quorl
