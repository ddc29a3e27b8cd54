// Key input from both keyboards and the caller's time limits.
#include "terminal/keys.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "door/door_clock.h"
#include "door/door_event_log.h"
#include "door/numbers.h"
#include "platform/console.h"
#include "platform/end_requests.h"
#include "platform/wait.h"
#include "terminal/output.h"
#include "terminal/serial/serial.h"
#include "terminal/sysop.h"

namespace quorl {

namespace {

constexpr int16_t kCtrlC = 3;
constexpr int16_t kCtrlS = 19;
constexpr int16_t kCtrlT = 20;

// A wait ends this far past the moment the whole-second reading is due to change, so
// that the reading taken after it has changed (a tie at the half second rounds to even).
constexpr double kPastTheChange = 0.001;
constexpr int32_t kSecondsPerMinute = 60;

struct ExtendedKey {
  int scanCode;
  int16_t keyCode;
};

// The local cursor and editing keys; every other extended key belongs to the sysop.
constexpr std::array<ExtendedKey, 10> kExtendedKeys{{
    {71, 250},  // Home
    {77, 251},  // Right arrow
    {75, 252},  // Left arrow
    {80, 253},  // Down arrow
    {72, 254},  // Up arrow
    {73, 21},   // Page Up
    {81, 14},   // Page Down
    {82, 15},   // Insert
    {83, 4},    // Delete
    {79, 5},    // End
}};
static_assert(kExtendedKeys.size() == 10, "one row per cursor or editing key");

bool IsExtended(const std::string& key) {
  return key.size() >= 2 && key[0] == '\0';
}

int16_t CharacterCode(const std::string& key) {
  return static_cast<int16_t>(static_cast<unsigned char>(key[0]));
}

// Looks the scan code up among the cursor and editing keys; kNoKey when it is not one.
int16_t TranslateExtendedKey(int scanCode) {
  for (const ExtendedKey& row : kExtendedKeys) {
    if (row.scanCode == scanCode) return row.keyCode;
  }
  return kNoKey;
}

std::string ClockText(int32_t wholeSeconds) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(wholeSeconds / 3600),
                static_cast<int>(wholeSeconds / 60 % 60), static_cast<int>(wholeSeconds % 60));
  return text;
}

// Ctrl-T: the time lines, then the interrupted prompt again.
void ShowTimeLeft(DoorState& s) {
  SendLine(s, s.TextColour);
  NewLine(s);
  UpdateTimeLeft(s);
  SendLine(s, "Time: " + ClockText(WholeSecondReading(s)) + " ");
  SendLine(s, "Time On:" + SignedText(s.TimeOn));
  SendLine(s, "Time Remaining:" + SignedText(s.TimeRemaining));
  NewLine(s);
  SendText(s, s.CurrentPrompt);
}

}  // namespace

void UpdateTimeLeft(DoorState& s) {
  int16_t now = MinuteOfDayReading(s);
  s.TimeOn = ElapsedMinutes(now, s.LogonMinute);
  s.TimeRemaining = static_cast<int16_t>(s.MinutesAvailable - s.TimeOn + s.TimeAdjustment);
}

bool AnswerOutsideHangUp(DoorState& s) {
  if (s.host.Ends == nullptr || s.host.Ends->Requested() != platform::OutsideEnd::HangUp) {
    return false;
  }
  if (s.OutsideHangUp == 0) {
    s.OutsideHangUp = 1;
    SysopHangUp(s);
  }
  s.Online = 0;
  return true;
}

void PollInput(DoorState& s, int16_t& key) {
  s.LineCount = 0;
  key = kNoKey;
  UpdateTimeLeft(s);

  if (s.TimeRemaining < 0 && s.ChatMode == 0) {
    SendText(s, "\r\nTime Expired.\r\n");
    NoteVisitEnd(s, "time expired");
    s.Online = 0;
    SetDtr(s, 0);
    WaitSeconds(s, 2);
    SetDtr(s, 1);
    return;
  }

  CheckCarrier(s);
  if (s.Online == 0) return;
  if (AnswerOutsideHangUp(s)) return;

  bool received = false;
  if (s.LocalMode == 0) {
    if (RemoteKeyReady(s) != 0) {
      key = RemoteGetKey(s);
      received = true;
    } else {
      ReleaseTimeSlice(s);
    }
  }

  // A refused sysop key comes back here at once to read the local keyboard again.
  while (!received) {
    std::string local = s.host.Console->ReadKey();
    if (local.empty()) {
      // A local visit has no idle limit: with its keyboard gone for good it would wait
      // for ever, so it ends as at a hang-up.
      if (s.LocalMode != 0 && s.host.Console->KeyboardGone()) s.Online = 0;
      ReleaseTimeSlice(s);
      return;
    }
    if (IsExtended(local)) {
      const auto scanCode = static_cast<int16_t>(static_cast<unsigned char>(local[1]));
      key = TranslateExtendedKey(scanCode);
      if (key != kNoKey) return;
      if (HandleSysopKey(s, scanCode, key) == SysopKeyOutcome::Refused) continue;
      return;
    }
    key = CharacterCode(local);
    received = true;
  }

  if (key == kCtrlT) {
    ShowTimeLeft(s);
    key = kNoKey;
  }
}

namespace {

// The idle count of one GetKey: the changes of the whole-second reading since it began,
// plus one for the bell. A polling step counts one change when the reading has moved on
// since the last one counted, however far (as after a chat run inside the step); a wait
// sleeps until the next change that matters, so it may span several, and each counts as
// the steps of a busy wait would have seen them, as long as the wait could have lasted
// that long (else the clock was set meanwhile, and it counts once). The count never
// passes the bell.
struct IdleCount {
  int32_t Half;
  int32_t Limit;
  int32_t Last;  // the whole-second reading last counted
  int32_t Idle = 0;

  void CountStep(int32_t reading) { Add(reading, 1); }
  // After a wait that could sleep through at most mostChanges changes.
  void CountWait(int32_t reading, int32_t mostChanges) { Add(reading, mostChanges); }
  // The changes of the reading until the next one that matters: the bell, the limit, or
  // (remote or not) the next minute, at which the time left goes down.
  int32_t ChangesUntilDue(bool remote) const {
    int32_t due = kSecondsPerMinute - Last % kSecondsPerMinute;
    if (!remote) return due;
    if (Idle < Half) due = std::min(due, Half - Idle);
    return std::min(due, std::max(Limit - Idle, 1));
  }

 private:
  void Add(int32_t reading, int32_t most) {
    const int32_t changes = ElapsedSeconds(reading, Last);
    if (changes == 0) return;
    Last = reading;
    const int32_t counted = changes <= most ? changes : 1;
    Idle = Idle < Half ? std::min(Idle + counted, Half) : Idle + counted;
  }
};

bool EndRequested(const DoorState& s) {
  return s.host.Ends != nullptr && s.host.Ends->Requested() != platform::OutsideEnd::None;
}

// Milliseconds from now until the whole-second reading has moved on `changes` times from
// `last`: it changes half a second past each whole second.
int MillisecondsUntilChange(DoorState& s, int32_t last, int32_t changes) {
  constexpr double kSecondsPerDay = 86400;
  double past = ClockReading(s) - last;  // how far the clock is past the reading
  if (past < -kSecondsPerDay / 2) past += kSecondsPerDay;
  if (past >= kSecondsPerDay / 2) past -= kSecondsPerDay;
  const double seconds = changes - 0.5 - past + kPastTheChange;
  if (seconds <= 0) return 0;
  return static_cast<int>(std::ceil(seconds * 1000));
}

}  // namespace

void GetKey(DoorState& s, int16_t& key) {
  // Once the visit has ended no key is waited for.
  if (s.Online == 0) {
    key = 0;
    return;
  }
  IdleCount count{s.IdleTimeout / 2, s.IdleTimeout, WholeSecondReading(s)};
  bool expired = false;

  for (;;) {
    PollInput(s, key);
    // The reading is followed in a local visit too, for the next minute's wait; only a
    // remote caller's idle count acts.
    count.CountStep(WholeSecondReading(s));
    if (s.LocalMode == 0) {
      if (count.Idle == count.Half) {
        RemoteSend(s, "\x07");
        ++count.Idle;
      }
      // A key taken in this very step means the caller was not idle after all: it is
      // returned instead of being lost with the line.
      if (count.Idle >= count.Limit && key == kNoKey) expired = true;
    }
    ReleaseTimeSlice(s);
    if (key != kNoKey || s.Online == 0 || expired) break;
    // Nothing is due before the next change of the reading that matters: the wait blocks
    // until then, or until a key, a hang-up or a request to end comes.
    // An end asked for from outside is answered by the next step, without a wait: its
    // wake-up may have been spent on a step that a chat's end undid.
    const int32_t changes = count.ChangesUntilDue(s.LocalMode == 0);
    s.host.Wait->WaitForInput(EndRequested(s) ? 0
                                              : MillisecondsUntilChange(s, count.Last, changes));
    count.CountWait(WholeSecondReading(s), changes + 1);
  }

  if (expired) {
    NoteVisitEnd(s, "idle limit");
    s.Online = 0;
    SetDtr(s, 0);
    WaitSeconds(s, 1);
    SetDtr(s, 1);
  }
  if (s.Online == 0) key = 0;
}

void PollOutputKeys(DoorState& s) {
  s.StopFlag = 0;
  CheckCarrier(s);
  if (s.Online == 0) return;
  if (AnswerOutsideHangUp(s)) return;

  int16_t key = kNoKey;
  if (s.LocalMode == 0 && RemoteKeyReady(s) != 0) {
    key = RemoteGetKey(s);
  } else {
    std::string local = s.host.Console->ReadKey();
    if (local.empty() || IsExtended(local)) return;
    key = CharacterCode(local);
  }

  if (key == kCtrlC || key == ' ') {
    s.LineCount = 0;
    s.StopFlag = 1;
  } else if (key == kCtrlS || key == 'p' || key == 'P') {
    int16_t resume = kNoKey;
    GetKey(s, resume);  // the key that ends the pause is dropped
  }
}

}  // namespace quorl
