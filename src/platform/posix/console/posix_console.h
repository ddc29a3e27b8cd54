#pragma once
// The sysop's console on a host terminal (platform::Console). Output is translated for
// the terminal's character set and held in memory until Flush; keys are read without
// waiting and decoded into the PC's keys, with the terminal's own key strings from its
// terminfo entry ($TERM) in front of the built-in table. While the door runs, the
// terminal is in raw mode and the output descriptor does not block; the termios and
// descriptor flags found at the start are put back on every way out: Suspend,
// destruction, exit, std::terminate, and the signals that end the program (SIGTERM,
// SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS; the
// handler restores, then the signal takes its default action). Signals that already have a handler
// or are ignored are left alone. Touches only the descriptors it is given or opens.
//
// A console that takes no output for StallSeconds (a terminal nobody reads, a stopped
// pager) is given up: what is held and everything written later for the rest of the
// visit is dropped, so the sysop's screen never holds the caller's visit.
#include <termios.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/posix/console/key_decoder.h"
#include "platform/posix/cp437.h"

namespace quorl::platform {

// Another terminal the door puts in raw mode (the caller's line) whose termios the same
// exit and signal handlers put back, so that a crash leaves no terminal raw. Returns a
// handle for Forget, or -1 when the table is full (the terminal is then only restored on
// the ordinary ways out).
int KeepTerminalModeForSignals(int fd, const termios& original);
void ForgetTerminalModeForSignals(int handle);

struct PosixConsoleOptions {
  ConsoleCharset Charset = ConsoleCharset::Cp437;
  // The descriptors were opened for the console and are closed with it.
  bool CloseDescriptors = false;
  double EscapeSeconds = KeyDecoder::kEscapeSeconds;
  // The clock of the escape time and of the output stall; MonotonicSeconds when empty.
  KeyDecoder::TimeSource Now;
  // How long the terminal may take no output before console output is given up.
  double StallSeconds = 60;
  // The key sequences known; the built-in table unless the terminal's are added.
  KeyTable Keys;
};

class PosixConsole : public Console {
 public:
  using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

  // inputFd and outputFd may be the same descriptor; -1 for none (no keys, output
  // dropped). When the input is a terminal it is put in raw mode at once; when that
  // fails the console works in the terminal's own mode.
  PosixConsole(int inputFd, int outputFd, PosixConsoleOptions options);
  ~PosixConsole() override;
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  // The console the host contract describes: QUORL_CONSOLE (a terminal device, or
  // "none"); unset, standard input and output when both are terminals and neither is
  // the caller's line (QUORL_LINE or a QUORL_COMn naming fd:0, fd:1 or their device),
  // else none. The character set from QUORL_CONSOLE_CHARSET, unset from the locale; the
  // key strings from the terminfo entry that TERM names, when there is one.
  // Throws std::runtime_error, naming the variable, its value and the reason, when the
  // device cannot be opened or the character set is unknown.
  static std::unique_ptr<PosixConsole> FromEnvironment();
  static std::unique_ptr<PosixConsole> FromEnvironment(const EnvironmentLookup& env);

  void Write(std::string_view bytes) override;
  void WriteGlyphs(std::string_view bytes) override;
  // Writes everything held, waiting for the terminal while it takes something within
  // StallSeconds. Output the terminal refuses (an error, or a stall) is dropped, and so
  // is all later output; the door goes on.
  void Flush() override;
  // Once this tells that an end of the visit is asked for (a signal), a flush waits for
  // the terminal at most kEndGraceSeconds more; unset: never.
  void SetEndRequest(std::function<bool()> requested) { endRequested_ = std::move(requested); }
  static constexpr double kEndGraceSeconds = 0.5;
  std::string ReadKey() override;
  // Looks at the keyboard without waiting when nothing is held.
  bool KeyboardGone() override;
  // Flushes and gives the terminal its original mode; Resume puts raw mode back.
  void Suspend() override;
  void Resume() override;
  // The end of the visit: the colour back to the terminal's own and the cursor on a
  // fresh line, so the shell's prompt that follows is neither coloured nor appended to
  // the door's last line. Flushes. Nothing when the door wrote nothing.
  void EndOfVisit();

  // The descriptors, for a program that is given the console; -1 for none.
  int InputFd() const { return inputFd_; }
  int OutputFd() const { return outputFd_; }
  ConsoleCharset Charset() const { return options_.Charset; }
  // False when there is no keyboard, or once the terminal has hung up.
  bool InputOpen() const { return inputFd_ >= 0 && inputOpen_; }
  // False once output has been given up (a stall or an error), or when there is none.
  bool OutputOpen() const { return outputFd_ >= 0 && !outputGone_; }
  // Milliseconds until ReadKey can give a key from bytes it already holds: 0 when one is
  // ready, the rest of the escape time for a partial sequence, -1 when it holds none.
  int MillisecondsUntilBufferedKey() const;

 private:
  void EnterRawMode();
  void LeaveRawMode();
  void MakeOutputNonBlocking();
  void RestoreOutputFlags();
  void ReadAvailable();
  double Now() const;

  int inputFd_;
  int outputFd_;
  PosixConsoleOptions options_;
  std::function<bool()> endRequested_;
  double endSeen_ = -1;  // when a flush first saw the end asked for
  KeyDecoder decoder_;
  Utf8ToCp437 typed_;
  std::string output_;
  bool inputOpen_ = true;
  bool outputGone_ = false;
  bool raw_ = false;
  bool termiosSaved_ = false;
  bool outputNonBlocking_ = false;  // O_NONBLOCK set here, to be taken off again
  bool wroteAny_ = false;
  bool atLineStart_ = true;  // the last text written ended its line
  int slot_ = -1;            // entry in the table of terminals to restore
};

}  // namespace quorl::platform
