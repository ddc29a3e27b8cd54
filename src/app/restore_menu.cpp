#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/menus.h"
#include "door/activity_log.h"
#include "door/ascii.h"
#include "door/door_clock.h"
#include "door/door_event_log.h"
#include "door/door_files.h"
#include "platform/commands.h"
#include "platform/files.h"
#include "platform/restore_notes.h"
#include "platform/wait.h"
#include "services/transfer.h"
#include "terminal/field_input.h"
#include "terminal/keys.h"
#include "terminal/output.h"
#include "terminal/prompts.h"
#include "terminal/serial/serial.h"

namespace quorl {

// Colour codes in the texts below are the octal escape \003 (ETX) and the code character.

namespace {

constexpr int kNameLockWaitMilliseconds = 50;

constexpr std::array<std::string_view, 14> kDeviceNames = {"NUL",  "AUX",    "LST",  "CON",  "PRN",
                                                           "CONS", "CLOCK$", "COM1", "COM2", "COM3",
                                                           "COM4", "LPT1",   "LPT2", "LPT3"};

// ASCII letters and digits only: the C library's classification follows the locale and
// could let code page 437 letters through to the tape software's command line.
bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '!' || c == '$' || c == '#';
}

bool IsDeviceName(std::string_view base) {
  return std::find(kDeviceNames.begin(), kDeviceNames.end(), AsciiUpper(base)) !=
         kDeviceNames.end();
}

std::string RestoreCommand(const DoorState& s, const TapeVolume& volume, const std::string& name) {
  return "TAPE RESTORE " + volume.VolumePath + name + " " + s.RestoreDir +
         " /o/p/v=" + volume.VolumeId + " >NUL:";
}

enum class Turn { Held, TimedOut, Ended };

// Takes the lock of the restored file's name, waiting while another node holds it: that
// node's copy of the same name is being restored or sent, and this node's removal, tape
// run or "del" would destroy it. The wait keeps the clock, the carrier and the sysop's
// keys working as any wait does; nothing shows for the caller. A wait longer than the
// lock time limit (a node that holds the name for ever) gives up: the restore then
// counts as failed, and the event log says why.
Turn LockRestoredName(DoorState& s, const TapeVolume& volume, const std::string& name,
                      std::unique_ptr<platform::NameLock>& lock) {
  const std::string restored = s.RestoreDir + name;
  const double started = ClockReading(s);
  for (;;) {
    if ((lock = s.host.Files->TryLockName(restored)) != nullptr) return Turn::Held;
    int16_t key = 0;
    PollInput(s, key);  // a key the caller types meanwhile is dropped
    if (s.Online == 0) return Turn::Ended;
    const int limit = s.host.LockTimeoutSeconds;
    if (limit > 0 && SecondsSince(s, started) >= limit) {
      LogEvent(s, "lock-timeout",
               {{"volume", volume.VolumeId},
                {"file", name},
                {"limit", std::to_string(limit)},
                {"reason", "another node held the name for the whole limit"}});
      return Turn::TimedOut;
    }
    s.host.Wait->WaitForInput(kNameLockWaitMilliseconds);
  }
}

void LogRestore(DoorState& s, const TapeVolume& volume, const std::string& name,
                const platform::CommandResult& result, bool restored, double seconds) {
  LogEvent(s, "restore",
           WithReason({{"volume", volume.VolumeId},
                       {"file", name},
                       {"exit", ExitText(result)},
                       {"restored", restored ? "yes" : "no"},
                       {"seconds", SecondsText(seconds)}},
                      result));
}

// The restored copy is noted for this node from before the tape run until its "del", so
// that a crash in between (the door's, or the machine's) leaves a copy the next start of
// the node removes. A note that cannot be written leaves the restore as it was.
void NoteRestoredCopy(DoorState& s, const std::string& name) {
  if (s.host.Notes != nullptr) s.host.Notes->Note(s.RestoreDir, s.NodeNumber, name);
}

void ClearRestoredCopyNote(DoorState& s) {
  if (s.host.Notes != nullptr) s.host.Notes->Clear(s.RestoreDir, s.NodeNumber);
}

enum class NameAnswer { Name, Quit, Ended };

// Asks for the file name until it is a plain name, "Q", or the visit ends.
NameAnswer AskFileName(DoorState& s, std::string& name) {
  for (;;) {
    NewLine(s);
    SendLine(s, "\0032Please enter \003UFILENAME \0032for restore or '\0036Q\0032' to exit");
    SendText(s, "\0032(\0036NO\0032 wildcards allowed) ");
    FieldInput(s, name, "f");
    if (s.Online == 0) return NameAnswer::Ended;
    if (name == "Q" || name == "q") return NameAnswer::Quit;
    if (IsPlainFileName(name)) return NameAnswer::Name;
    SendLine(s, "\0036ILLEGAL FILENAME:\003U  Try again");
  }
}

// Runs the site's tape software and tells whether the file came back. A run that
// overstays the tape time limit, is ended because the visit is asked to end, or is ended
// because the caller hung up, counts as failed; so does a restore directory that does
// not exist (size -1), since there is then no file to send. Success is judged by the
// file being there, so a file of that name left by a crash is removed first, and the
// partial file of a run that was ended is not left for the next one.
bool RestoreFromTape(DoorState& s, const TapeVolume& volume, const std::string& name) {
  const std::string restored = s.RestoreDir + name;
  RemoveFile(s, restored);
  platform::CommandOptions options;
  options.TimeoutSeconds = s.host.TapeTimeoutSeconds;
  // A restore takes minutes; a caller who hangs up meanwhile must not hold the node
  // until it ends. The carrier check logs the loss and ends the visit as anywhere else.
  options.CarrierPresent = [&s] { return CarrierStillPresent(s); };
  const double started = ClockReading(s);
  const platform::CommandResult result =
      s.host.Commands->Run(RestoreCommand(s, volume, name), options);
  const bool endedEarly = result.TimedOut || result.Interrupted || result.CarrierLost;
  if (endedEarly) RemoveFile(s, restored);
  if (result.TimedOut) {
    LogEvent(s, "tape-timeout",
             {{"volume", volume.VolumeId},
              {"file", name},
              {"limit", std::to_string(options.TimeoutSeconds)}});
  }
  const bool restoredOk = !endedEarly && FileSize(s, restored) > 0;
  LogRestore(s, volume, name, result, restoredOk, SecondsSince(s, started));
  return restoredOk;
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

void RemoveCopyLeftByACrash(DoorState& s) {
  if (s.host.Notes == nullptr) return;
  const std::optional<std::string> name = s.host.Notes->Noted(s.RestoreDir, s.NodeNumber);
  if (!name) return;
  // Only a name a caller could have typed names this node's copy; anything else is not
  // a path the door deletes.
  if (IsPlainFileName(*name)) {
    const std::string copy = s.RestoreDir + *name;
    // A node that holds the name now has removed the old copy before its own run: what
    // is there is that node's.
    if (std::unique_ptr<platform::NameLock> lock = s.host.Files->TryLockName(copy)) {
      const bool there = s.host.Files->Resolve(copy).Status == platform::PathStatus::Found;
      RemoveFile(s, copy);
      if (there) LogEvent(s, "stale-copy", {{"file", *name}, {"removed", "yes"}});
    }
  }
  s.host.Notes->Clear(s.RestoreDir, s.NodeNumber);
}

void RestoreMenu(DoorState& s) {
  for (;;) {
    const int v = ChooseVolume(s, "QUORL Restore Menu");
    if (v == 0) return;
    const TapeVolume& volume = s.Volumes[static_cast<std::size_t>(v - 1)];

    std::string name;
    const NameAnswer asked = AskFileName(s, name);
    if (asked == NameAnswer::Ended) return;
    if (asked == NameAnswer::Quit) continue;

    NewLine(s);
    SendLine(s, "\0032This could take as long as three minutes...  \003UPlease be Patient");
    // Held from the removal before the tape run to the "del" after the transfer.
    std::unique_ptr<platform::NameLock> lock;
    const Turn turn = LockRestoredName(s, volume, name, lock);
    if (turn == Turn::Ended) return;
    if (turn == Turn::Held) NoteRestoredCopy(s, name);
    if (turn == Turn::Held && RestoreFromTape(s, volume, name)) {
      ClearScreen(s);
      SendLine(s, "\003U" + name + "\0032 has been restored prepare to download");
      SendFiles(s, 0, s.RestoreDir + name);
      s.host.Commands->Run("del " + s.RestoreDir + name, {});
      ClearRestoredCopyNote(s);
      return;
    }
    if (turn == Turn::Held) ClearRestoredCopyNote(s);
    lock.reset();
    ClearScreen(s);
    NewLine(s);
    SendLine(s, "\0036ERROR:\0032  File\003U " + name + "\0032 not restored from volume \0032" +
                    volume.VolumeName);
    SendLine(s, "        Check file name spelling and volume selection");
    NewLine(s);
    PressAnyKey(s, "Press a key to continue");
    // A visit that ended in the pause must not draw the menu again.
    if (s.Online == 0) return;
  }
}

}  // namespace quorl
