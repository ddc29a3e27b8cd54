/*
 * Defines both members here, where RecordFile's destructor can be called.
 */
#include "door/door_state.h"

#include "platform/files.h"

namespace quorl {

DoorState::DoorState() = default;
DoorState::~DoorState() = default;

}  // namespace quorl
