#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

#include "app/menus.h"
#include "door/activity_log.h"
#include "services/transfer.h"
#include "terminal/field_input.h"
#include "terminal/output.h"
#include "terminal/prompts.h"

namespace quorl {

namespace {

constexpr std::array<std::string_view, 14> kDeviceNames = {
    "NUL", "AUX", "LST", "CON", "PRN", "CONS", "CLOCK$",
    "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};

bool IsNameCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) != 0 || c == '-' || c == '_' || c == '!' || c == '$' || c == '#';
}

bool IsDeviceName(std::string_view base) {
  std::string upper(base);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::find(kDeviceNames.begin(), kDeviceNames.end(), upper) != kDeviceNames.end();
}

std::string RestoreCommand(const DoorState& s, const TapeVolume& volume,
                           const std::string& name) {
  return "TAPE RESTORE " + volume.VolumePath + name + " " + s.RestoreDir + " /o/p/v=" +
         volume.VolumeId + " >NUL:";
}

enum class NameAnswer { Name, Quit, Ended };

// Asks for the file name until it is a plain name, "Q", or the visit ends.
NameAnswer AskFileName(DoorState& s, std::string& name) {
  for (;;) {
    NewLine(s);
    SendLine(s, "\x03" "2Please enter \x03UFILENAME \x03" "2for restore or '\x03" "6Q\x03" "2' to exit");
    SendText(s, "\x03" "2(\x03" "6NO\x03" "2 wildcards allowed) ");
    FieldInput(s, name, "f");
    if (s.Online == 0) return NameAnswer::Ended;
    if (name == "Q" || name == "q") return NameAnswer::Quit;
    if (IsPlainFileName(name)) return NameAnswer::Name;
    SendLine(s, "\x03" "6ILLEGAL FILENAME:\x03U  Try again");
  }
}

// Runs the site's tape software and tells whether the file came back. A run that
// overstays the tape time limit counts as failed; so does a restore directory that does
// not exist (size -1), since there is then no file to send.
bool RestoreFromTape(DoorState& s, const TapeVolume& volume, const std::string& name) {
  platform::CommandOptions options;
  options.TimeoutSeconds = s.host.TapeTimeoutSeconds;
  const platform::CommandResult result =
      s.host.Commands->Run(RestoreCommand(s, volume, name), options);
  if (result.TimedOut) return false;
  return FileSize(s, s.RestoreDir + name) > 0;
}

}  // namespace

bool IsPlainFileName(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  if (!std::all_of(base.begin(), base.end(), IsNameCharacter)) return false;
  if (!std::all_of(extension.begin(), extension.end(), IsNameCharacter)) return false;
  return !IsDeviceName(base);
}

void RestoreMenu(DoorState& s) {
  for (;;) {
    ClearScreen(s);
    SendLine(s, "                          \x03UQUORL Restore Menu");
    NewLine(s);
    ShowVolumeTable(s);
    NewLine(s);
    SendLine(s, " \x03" "9( \x03" "2Q\x03" "9)\x03" "U              Quit to Main Menu");
    RuleLine(s, 75);
    std::string answer;
    NumberPrompt(s, answer, "Q", s.VolumeCount,
                 "  Please Select a volume \x03UNUMBER \x03" "2-=> ");
    if (s.Online == 0 || answer == "Q") return;
    const int v = VolumeNumber(s, answer);
    if (v == 0) return;
    const TapeVolume& volume = s.Volumes[static_cast<std::size_t>(v - 1)];

    std::string name;
    const NameAnswer asked = AskFileName(s, name);
    if (asked == NameAnswer::Ended) return;
    if (asked == NameAnswer::Quit) continue;

    NewLine(s);
    SendLine(s, "\x03" "2This could take as long as three minutes...  \x03UPlease be Patient");
    if (RestoreFromTape(s, volume, name)) {
      ClearScreen(s);
      SendLine(s, "\x03U" + name + "\x03" "2 has been restored prepare to download");
      SendFiles(s, 0, s.RestoreDir + name);
      s.host.Commands->Run("del " + s.RestoreDir + name, {});
      return;
    }
    ClearScreen(s);
    NewLine(s);
    SendLine(s, "\x03" "6ERROR:\x03" "2  File\x03U " + name + "\x03" "2 not restored from volume \x03" "2" +
                    volume.VolumeName);
    SendLine(s, "        Check file name spelling and volume selection");
    NewLine(s);
    PressAnyKey(s, "Press a key to continue");
  }
}

}  // namespace quorl
