#pragma once
// The tape restore door's menus: main menu and help, volume list, restore.
#include "door/door_state.h"

namespace quorl {

void MainMenu(DoorState& s);
void ShowHelp(DoorState& s);
void ShowVolumeTable(DoorState& s);
void ListMenu(DoorState& s);
void RestoreMenu(DoorState& s);

}  // namespace quorl
