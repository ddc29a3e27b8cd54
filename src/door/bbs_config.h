#pragma once
// Start-up from the BBS's files: node number, paths, main configuration, node and caller
// records, time and colour settings.
#include <cstdint>
#include <string_view>

#include "door/door_state.h"

namespace quorl {

void LoadBbsConfig(DoorState& s);

// The number at the start of a text, rounded to the nearest integer with halves to the
// even neighbour; a text with no leading number gives 0. Blanks before it are skipped.
double LeadingNumber(std::string_view text);
int32_t RoundHalfEven(double value);

}  // namespace quorl
