#include <string>
#include <string_view>

#include "app/menus.h"
#include "door/numbers.h"
#include "terminal/output.h"
#include "terminal/prompts.h"
#include "terminal/text_file.h"

namespace quorl {

// Colour codes in the texts below are the octal escape \003 (ETX) and the code character.

int VolumeNumber(const DoorState& s, std::string_view answer) {
  if (answer.empty() || answer.size() > 5) return 0;
  int k = 0;
  for (char c : answer) {
    if (c < '0' || c > '9') return 0;
    k = k * 10 + (c - '0');
  }
  return k <= s.VolumeCount ? k : 0;
}

void ShowVolumeTable(DoorState& s) {
  SendLine(s, " \0039(\0032 #\0039)\0032  VOLUME      DESCRIPTION ");
  RuleLine(s, 75);
  // The counter is wider than the count: a 16-bit one would wrap past the largest count.
  for (int k = 1; k <= s.VolumeCount; ++k) {
    const TapeVolume& volume = s.Volumes[static_cast<std::size_t>(k - 1)];
    // Names are not padded: the description follows after exactly two blanks.
    SendLine(s, " \0039(\0032" + SignedText(k) + "\0039)\003U  " + volume.VolumeName + "  " +
                    volume.VolumeDescription);
  }
}

int ChooseVolume(DoorState& s, std::string_view title) {
  ClearScreen(s);
  SendLine(s, "                          \003U" + std::string(title));
  NewLine(s);
  ShowVolumeTable(s);
  NewLine(s);
  SendLine(s, " \0039( \0032Q\0039)\003U              Quit to Main Menu");
  RuleLine(s, 75);
  std::string answer;
  NumberPrompt(s, answer, "Q", s.VolumeCount, "  Please Select a volume \003UNUMBER \0032-=> ");
  if (s.Online == 0 || answer == "Q") return 0;
  return VolumeNumber(s, answer);
}

void ListMenu(DoorState& s) {
  const int k = ChooseVolume(s, "QUORL List Menu");
  if (k == 0) return;
  ClearScreen(s);
  ShowTextFile(s, s.Volumes[static_cast<std::size_t>(k - 1)].VolumeListFile);
}

}  // namespace quorl
