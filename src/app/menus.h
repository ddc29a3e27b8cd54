#pragma once
// The tape restore door's menus: main menu and help, volume list, restore.
#include <string_view>

#include "door/door_state.h"

namespace quorl {

void MainMenu(DoorState& s);
void ShowHelp(DoorState& s);
void ShowVolumeTable(DoorState& s);
void ListMenu(DoorState& s);
void RestoreMenu(DoorState& s);

// The volume number a number prompt's answer names, or 0 when it names none.
int VolumeNumber(const DoorState& s, std::string_view answer);

// The volume choice screen of the list and restore menus under their title: the volume
// table, the quit line and the volume number prompt. The chosen volume's number, or 0 for
// "Q", an answer that names no volume, or a visit that ended at the prompt.
int ChooseVolume(DoorState& s, std::string_view title);

// At the start of a visit, once the tape settings are read: a restored copy that this
// node's last visit left behind (a crash between the tape run and the "del") is removed,
// and the event log says so.
void RemoveCopyLeftByACrash(DoorState& s);

// A plain DOS file name: up to eight characters, optionally a dot and up to three more,
// letters, digits and - _ ! $ # only, and no device name before the dot.
bool IsPlainFileName(std::string_view name);

}  // namespace quorl
