// The sysop's function keys and the two chat modes.
#include "terminal/sysop.h"

#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "door/caller_record.h"
#include "door/door_clock.h"
#include "door/door_event_log.h"
#include "door/numbers.h"
#include "door/records.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "platform/random.h"
#include "platform/wait.h"
#include "terminal/box_chars.h"
#include "terminal/field_input.h"
#include "terminal/keys.h"
#include "terminal/output.h"
#include "terminal/serial/serial.h"
#include "terminal/status_line.h"
#include "terminal/text_file.h"

namespace quorl {

namespace {

constexpr int16_t kEnter = 13;
constexpr int16_t kBackspace = 8;
constexpr char kEscape = '\x1b';

// Scan codes of the keys that act.
enum ScanCode : int16_t {
  kF1 = 59,
  kShiftF1 = 84,
  kF3 = 61,
  kShiftF3 = 86,
  kF4 = 62,
  kShiftF4 = 87,
  kF5 = 63,
  kF9 = 67,
  kF10 = 68,
  kShiftF10 = 93,
  kCtrlF10 = 103,
};

constexpr int kSecurityStep = 5;

// ---- Single keys

std::string SysopName(const DoorState& s) {
  return records::GetText(s.MainConfig, records::mainconfig::SysopName);
}

void ChangeSecurityLevel(DoorState& s, int step) {
  if (s.CallerRecordNumber == 0) return;
  // A caller the BBS removed meanwhile has no level to change; the status line stays.
  int16_t before = 0;
  int level = 0;
  const RecordUpdate result = UpdateCallerRecord(s, [&](records::CallerRecord& record) {
    namespace f = records::caller;
    // Held at the 16-bit limits: a level wrapped from the top to a negative value would
    // lock out the very caller the sysop meant to raise.
    before = records::Get(record, f::SecurityLevel);
    level = before + step;
    if (level > std::numeric_limits<int16_t>::max()) level = std::numeric_limits<int16_t>::max();
    if (level < std::numeric_limits<int16_t>::min()) level = std::numeric_limits<int16_t>::min();
    records::Set(record, f::SecurityLevel, static_cast<int16_t>(level));
  });
  if (result == RecordUpdate::Gone) return;
  LogEvent(s, "level", {{"from", std::to_string(before)}, {"to", std::to_string(level)}});
  ShowStatusLine(s);
}

void HangUp(DoorState& s) {
  s.Online = 0;
  SetDtr(s, 0);
  WaitSeconds(s, 1);
}

void TellConsole(DoorState& s, std::string_view line) {
  WriteLocal(s, line);
  if (s.host.Console != nullptr) s.host.Console->Flush();
}

void DosShell(DoorState& s) {
  SendText(s, "<Hold>");
  ClearLocalScreen(s);
  // The shell draws on the same terminal: what the door wrote must be there first.
  if (s.host.Console != nullptr) s.host.Console->Flush();
  // An empty command is the interactive shell on the console. The caller's keys wait in
  // the serial driver; only the carrier is looked at. A caller who hangs up is noted (the
  // carrier check logs it) and told to the sysop at once, but the shell is the sysop's:
  // it is left to run, and the visit ends once it returns, even if a carrier came back
  // meanwhile (a new call on the modem is not the caller who left).
  platform::CommandOptions options;
  options.CarrierLossEndsProgram = false;
  options.CarrierPresent = [&s] {
    if (CarrierStillPresent(s)) return true;
    TellConsole(s, "\r\n*** The caller has hung up: the visit ends when you leave the shell.\r\n");
    return false;
  };
  platform::CommandResult result;
  if (s.host.Commands != nullptr) result = s.host.Commands->Run("", options);
  ClearLocalScreen(s);
  if (result.CarrierLost) {
    HangUp(s);
    TellConsole(s, "The caller hung up during the shell: the visit has ended.\r\n");
    return;
  }
  EraseChars(s, 6);
}

void LogTimeChange(DoorState& s, std::string_view change) {
  LogEvent(s, "time",
           {{"change", std::string(change)}, {"adjustment", std::to_string(s.TimeAdjustment)}});
}

void ShowPromptAgain(DoorState& s) {
  s.ChatMode = 0;
  NewLine(s);
  SendText(s, s.CurrentPrompt);
}

// The sysop's three hang-up keys, named as the event log shows them.
void NoteSysopHangUp(DoorState& s, std::string_view key) {
  LogEvent(s, "hang-up", {{"key", std::string(key)}});
  NoteVisitEnd(s, "sysop hang-up " + std::string(key));
}

void LineNoise(DoorState& s) {
  platform::Random& random = *s.host.Random;
  const int32_t n = RoundHalfEven(random.Next() * 60 + 140);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t code = RoundHalfEven(random.Next() * 255);
    SendText(s, std::string(1, static_cast<char>(code)));
  }
  HangUp(s);
}

void StormText(DoorState& s) {
  ShowTextFile(s, s.TextDir + "STORM.TXT");
  WaitSeconds(s, 2);
  s.Online = 0;
  SetDtr(s, 0);
}

// The F1 that ends a line chat arrives through the GetKey inside the chat's FieldInput.
void EndLineChat(DoorState& s, int16_t& key) {
  s.ChatMode = 0;
  SendText(s, "\r\nChat Mode Terminated.\r\n");
  key = kEnter;  // ends the chat line being typed
  s.Online = 1;
  s.TimeAdjustment = static_cast<int16_t>(s.TimeAdjustment +
                                          ElapsedMinutes(MinuteOfDayReading(s), s.ChatStartMinute));
}

// ---- Split-screen chat

constexpr int16_t kWindowLines = 10;
constexpr std::size_t kChatLineLength = 78;
// A line breaks at its last blank only at this position or later; an earlier break would
// leave a stub of a line. Positions count the bytes as typed, the overflowing key among
// them: the caller's bytes are shown as they came. (The line chat measures screen
// columns and breaks from column 40, before the key joins the line: see field_input.cpp.)
constexpr std::size_t kFirstWrapPosition = 41;
constexpr int16_t kSysopTopRow = 2;
constexpr int16_t kCallerTopRow = 13;
constexpr int16_t kScreenWidth = 80;
// How long the split-screen loop blocks when neither keyboard has anything.
constexpr int kChatWaitMilliseconds = 50;

struct ChatWindow {
  // The caller's window: its text is drawn on the local console, never acted on.
  bool FromCaller = false;
  int16_t TopRow = 0;
  int16_t Row = 1;
  int16_t Column = 1;
  std::string Line;
  std::array<std::string, kWindowLines> Kept;  // window lines 1 to 10

  std::string& KeptLine(int16_t n) { return Kept[static_cast<std::size_t>(n - 1)]; }
};

ChatWindow MakeWindow(int16_t topRow, bool fromCaller) {
  ChatWindow w;
  w.TopRow = topRow;
  w.FromCaller = fromCaller;
  return w;
}

struct SplitScreen {
  ChatWindow Sysop = MakeWindow(kSysopTopRow, false);
  ChatWindow Caller = MakeWindow(kCallerTopRow, true);
  std::string Carry;  // the part of a wrapped line that opens the next line
};

void DrawRule(DoorState& s, int16_t row) {
  MoveCursor(s, row, 1);
  SendText(s, std::string(kScreenWidth, kBoxHorizontal));
}

void DrawCentredName(DoorState& s, int16_t row, const std::string& name) {
  const std::string t = " " + name + " ";
  MoveCursor(s, row, static_cast<int16_t>((kScreenWidth - static_cast<int>(t.size())) / 2));
  SendText(s, t + s.TextColour);
}

// Text typed into a window: the caller's control bytes (a title, a clipboard write, a
// screen clear) reach the sysop's terminal as characters only.
void SendWindowText(DoorState& s, const ChatWindow& w, std::string_view text) {
  if (w.FromCaller) {
    SendTextDrawingControls(s, text);
  } else {
    SendText(s, text);
  }
}

void FinishChatLine(DoorState& s, ChatWindow& w, const std::string& carry) {
  w.KeptLine(w.Row) = w.Line;
  w.Line.clear();
  if (w.Row > kWindowLines - 1) {
    // The window is full: its last four lines move to the top, typing goes on below them.
    for (int16_t i = 1; i <= 4; ++i) w.KeptLine(i) = w.KeptLine(static_cast<int16_t>(i + 6));
    for (int16_t i = 5; i <= kWindowLines; ++i) w.KeptLine(i).clear();
    for (int16_t i = 1; i <= kWindowLines; ++i) {
      MoveCursor(s, static_cast<int16_t>(w.TopRow + i - 1), 1);
      SendText(s, std::string(1, kEscape) + "[K");
      if (i < 5) SendWindowText(s, w, w.KeptLine(i));
    }
    w.Row = static_cast<int16_t>(w.Row - 6);
  }
  ++w.Row;
  w.Column = 1;
  MoveCursor(s, static_cast<int16_t>(w.TopRow + w.Row - 1), 1);
  SendWindowText(s, w, carry);
  w.Line = carry;
  w.Column = static_cast<int16_t>(w.Column + static_cast<int16_t>(carry.size()));
}

// Breaks an over-long line at its last blank from position 41 on; the word after the
// blank moves to the next line. With no such blank the whole line stays on its row.
void WrapChatLine(DoorState& s, ChatWindow& w, std::string& carry) {
  carry.clear();
  for (std::size_t p = w.Line.size(); p >= kFirstWrapPosition; --p) {
    if (w.Line[p - 1] != ' ') continue;
    carry = w.Line.substr(p);
    w.Line.resize(p - 1);
    EraseChars(s, static_cast<int>(carry.size()));
    break;
  }
  NewLine(s);
  FinishChatLine(s, w, carry);
}

void HandleChatKey(DoorState& s, SplitScreen& screen, ChatWindow& w, int16_t code,
                   const std::string& text) {
  MoveCursor(s, static_cast<int16_t>(w.TopRow + w.Row - 1), w.Column);
  if (code == kBackspace) {
    if (w.Line.empty()) return;
    --w.Column;
    EraseChars(s, 1);
    w.Line.pop_back();
    return;
  }
  if (code == kEnter) {
    NewLine(s);
    screen.Carry.clear();
    FinishChatLine(s, w, screen.Carry);
    return;
  }
  w.Line += text;
  SendWindowText(s, w, text);
  ++w.Column;
  if (w.Line.size() > kChatLineLength) WrapChatLine(s, w, screen.Carry);
}

enum class ChatEnd { Escape, ConsoleGone, VisitEnded };

// Both keyboards into their windows until the sysop's ESC. The chat keeps neither the
// time limit nor the idle limit, but the visit can end under it as under any wait: the
// caller hangs up, or a signal asks for the end. A console that closes can give no ESC
// any more, so it ends the chat as ESC would.
ChatEnd RunSplitScreen(DoorState& s, SplitScreen& screen) {
  for (;;) {
    s.LineCount = 0;
    CheckCarrier(s);
    if (s.Online == 0 || AnswerOutsideHangUp(s)) return ChatEnd::VisitEnded;
    bool idle = true;
    if (RemoteKeyReady(s) != 0) {
      const int16_t k = RemoteGetKey(s);
      HandleChatKey(s, screen, screen.Caller, k, std::string(1, static_cast<char>(k)));
      idle = false;
    }
    const std::string local = s.host.Console->ReadKey();
    if (local == std::string(1, kEscape)) return ChatEnd::Escape;
    if (!local.empty()) {
      HandleChatKey(s, screen, screen.Sysop,
                    static_cast<int16_t>(static_cast<unsigned char>(local[0])), local);
      idle = false;
    } else if (s.host.Console->KeyboardGone()) {
      return ChatEnd::ConsoleGone;
    }
    // Blocks until a key, a hang-up or a signal when both keyboards are quiet.
    if (idle) s.host.Wait->WaitForInput(kChatWaitMilliseconds);
  }
}

}  // namespace

SysopKeyOutcome HandleSysopKey(DoorState& s, int16_t scanCode, int16_t& key) {
  key = kNoKey;
  switch (scanCode) {
    case kF1:
      if (s.ChatMode != 0) {
        EndLineChat(s, key);
        return SysopKeyOutcome::Done;
      }
      LineChat(s);
      break;
    case kShiftF1:
      if (s.LocalMode != 0 || s.ChatMode != 0) return SysopKeyOutcome::Refused;
      SplitScreenChat(s);
      return SysopKeyOutcome::Done;
    case kF3:
      s.TimeAdjustment = static_cast<int16_t>(s.TimeAdjustment + 1);
      LogTimeChange(s, "+1");
      ShowStatusLine(s);
      break;
    case kShiftF3:
      s.TimeAdjustment = static_cast<int16_t>(s.TimeAdjustment - 1);
      LogTimeChange(s, "-1");
      ShowStatusLine(s);
      break;
    case kF4:
      ChangeSecurityLevel(s, kSecurityStep);
      break;
    case kShiftF4:
      ChangeSecurityLevel(s, -kSecurityStep);
      break;
    case kF5:
      DosShell(s);
      break;
    case kF9:
      ShowPromptAgain(s);
      break;
    case kF10:
      NoteSysopHangUp(s, "F10");
      HangUp(s);
      break;
    case kShiftF10:
      NoteSysopHangUp(s, "Shift-F10");
      LineNoise(s);
      break;
    case kCtrlF10:
      NoteSysopHangUp(s, "Ctrl-F10");
      StormText(s);
      break;
    default:
      break;
  }
  key = kNoKey;
  ReleaseTimeSlice(s);
  return SysopKeyOutcome::Done;
}

void LineChat(DoorState& s) {
  s.ChatMode = 1;
  NewLine(s);
  SendLine(s, "Entering Chat Mode With " + SysopName(s));
  s.ChatStartMinute = MinuteOfDayReading(s);
  SendLine(s, " ");
  std::string line;
  do {
    // The chat line editor draws in plain ANSI: a boxed prompt mode would put a line end
    // after every chat line.
    const int16_t graphics = s.GraphicsMode;
    if (graphics != 0) s.GraphicsMode = 1;
    FieldInput(s, line, "W");
    s.GraphicsMode = graphics;
  } while (s.ChatMode != 0 && s.Online != 0);
  // A chat that stopped because the visit ended (carrier, idle limit, a hang-up key) is
  // over too. Left on, it would lift the time limit for the rest of a local visit, and
  // the next F1 would "end" it and credit every minute since it began.
  s.ChatMode = 0;
  SendText(s, s.CurrentPrompt);
  // The next polling step's carrier check sets it again from the line.
  s.Online = 1;
}

void SplitScreenChat(DoorState& s) {
  s.ChatMode = 1;
  s.ChatStartMinute = MinuteOfDayReading(s);
  ClearScreen(s);
  SplitScreen screen;
  SendText(s, s.TextColour);
  DrawRule(s, 12);
  DrawRule(s, 1);
  DrawRule(s, 23);
  DrawCentredName(s, 1, SysopName(s));
  DrawCentredName(s, 23, records::GetText(s.Caller, records::caller::CallerName));

  if (RunSplitScreen(s, screen) == ChatEnd::VisitEnded) {
    s.ChatMode = 0;
    // Nothing more reaches the caller; the sysop's screen is cleared all the same. No
    // minutes are credited, as for a line chat that the visit's end stops.
    WriteLocal(s, std::string(1, kEscape) + "[2JChat Mode Terminated.\r\n");
    return;
  }
  SendLine(s, std::string(1, kEscape) + "[2JChat Mode Terminated.");
  NewLine(s);
  SendText(s, s.CurrentPrompt);
  s.Online = 1;
  s.ChatMode = 0;
  s.TimeAdjustment = static_cast<int16_t>(s.TimeAdjustment +
                                          ElapsedMinutes(MinuteOfDayReading(s), s.ChatStartMinute));
}

void SysopHangUp(DoorState& s) {
  NoteSysopHangUp(s, "signal");
  HangUp(s);
}

}  // namespace quorl
