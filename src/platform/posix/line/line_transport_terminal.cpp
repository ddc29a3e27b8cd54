// The backends over a terminal device: a pseudo-terminal, and a serial port with modem
// lines.
#include <sys/ioctl.h>
#include <termios.h>

#include "platform/posix/console/posix_console.h"
#include "platform/posix/line/line_transport.h"

namespace quorl::platform {

namespace {

// The line discipline must pass every byte through unchanged: code page 437 text, ANSI
// sequences and the caller's Ctrl-S / Ctrl-Q, which are the door's pause keys and not
// flow control. Speed, data format and modem-control flags are the BBS's.
termios RawLineMode(termios mode) {
  mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

}  // namespace

TerminalTransport::TerminalTransport(int fd, bool owned) : FdTransport(fd, owned) {
  if (tcgetattr(fd_, &original_) == 0) {
    saved_ = true;
    raw_ = RawLineMode(original_);
    // Registered before the change, so a crash right after it still restores the line.
    signalHandle_ = KeepTerminalModeForSignals(fd_, original_);
    tcsetattr(fd_, TCSANOW, &raw_);
  }
}

void TerminalTransport::HangUp() {
  if (saved_ && fd_ >= 0) tcsetattr(fd_, TCSANOW, &original_);
  ForgetTerminalModeForSignals(signalHandle_);
  signalHandle_ = -1;
  ReleaseDescriptor();
}

void TerminalTransport::TakeBack() {
  FdTransport::TakeBack();
  // The program may have left the terminal in a mode of its own.
  if (saved_ && fd_ >= 0) tcsetattr(fd_, TCSANOW, &raw_);
}

void TerminalTransport::Restore() {
  if (saved_ && fd_ >= 0) tcsetattr(fd_, TCSANOW, &original_);
  ForgetTerminalModeForSignals(signalHandle_);
  signalHandle_ = -1;
  FdTransport::Restore();
}

bool SerialPortTransport::Look(LineLook& look) {
  int lines = 0;
  // A failure means the device itself has gone (a USB adapter pulled out).
  if (fd_ < 0 || ioctl(fd_, TIOCMGET, &lines) != 0) return false;
  look.Carrier = (lines & TIOCM_CAR) != 0;
  look.ClearToSend = (lines & TIOCM_CTS) != 0;
  // The modem lines say nothing of input: the read is the look.
  look.Readable = true;
  return true;
}

bool SerialPortTransport::SetDtr(bool on) {
  if (fd_ < 0) return true;
  int bit = TIOCM_DTR;
  ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
  return true;
}

}  // namespace quorl::platform
