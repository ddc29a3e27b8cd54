#pragma once
// The door's three kinds of question: one key from an allowed set, a number or one key,
// and the press-a-key pause.
#include <cstdint>
#include <string>
#include <string_view>

#include "door/door_state.h"

namespace quorl {

void HotKeyPrompt(DoorState& s, std::string& answer, std::string_view allowed,
                  std::string_view prompt);
void NumberPrompt(DoorState& s, std::string& answer, std::string_view allowed, int16_t maximum,
                  std::string_view prompt);
void PressAnyKey(DoorState& s, std::string_view prompt);
void FramePrompt(DoorState& s, std::string_view prompt, std::string& frame, int16_t width);

}  // namespace quorl
