// Key input from both keyboards and the caller's time limits.
#include "terminal/keys.h"

#include <array>
#include <cstdio>
#include <string>

#include "door/clock.h"
#include "door/event_log.h"
#include "door/numbers.h"
#include "platform/console.h"
#include "platform/end_requests.h"
#include "platform/wait.h"
#include "terminal/output.h"
#include "terminal/serial.h"
#include "terminal/sysop.h"

namespace quorl {

namespace {

constexpr int16_t kCtrlC = 3;
constexpr int16_t kCtrlS = 19;
constexpr int16_t kCtrlT = 20;

// How long one empty polling step may block waiting for input.
constexpr int kPollWaitMilliseconds = 50;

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

void GetKey(DoorState& s, int16_t& key) {
  // Once the visit has ended no key is waited for.
  if (s.Online == 0) {
    key = 0;
    return;
  }
  const int32_t half = s.IdleTimeout / 2;
  int32_t last = WholeSecondReading(s);
  int32_t idle = 0;
  bool expired = false;

  for (;;) {
    PollInput(s, key);
    if (s.LocalMode == 0) {
      int32_t reading = WholeSecondReading(s);
      if (reading != last) {
        ++idle;
        last = reading;
      }
      if (idle == half) {
        RemoteSend(s, "\x07");
        ++idle;
      }
      // A key taken in this very step means the caller was not idle after all: it is
      // returned instead of being lost with the line.
      if (idle >= s.IdleTimeout && key == kNoKey) expired = true;
    }
    ReleaseTimeSlice(s);
    if (key != kNoKey || s.Online == 0 || expired) break;
    s.host.Wait->WaitForInput(kPollWaitMilliseconds);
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
