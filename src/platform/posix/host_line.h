#pragma once
// One host line behind a serial port: the descriptor the caller is reached through, as a
// QUORL_COMn or QUORL_LINE value names it. It gives the serial drivers of the PC host what
// a UART and a modem give a DOS program: received bytes, a transmit path, carrier, CTS and
// DTR. Touches only its own descriptor and the wait it is registered with.
//
// What the line is decides how the modem lines are read and worked:
//   serial port (a terminal with modem lines)  carrier is DCD, CTS is CTS, DTR is DTR
//   other terminal (a pseudo-terminal)          carrier while the other side is open
//   socket                                      carrier while the connection is open
//   anything else (a pipe)                      carrier until end of input or an error
// DTR low drops the DTR line of a serial port; on every other kind it closes the
// connection, which the caller sees as a hang-up, and the line is gone from then on.
//
// Output is held in memory and written in large pieces: when more than kHighWater bytes
// are held, and at Flush (before every wait, before a program runs, at the end). Output
// the line accepts nothing of for StallSeconds is dropped and the line counts as gone
// (carrier absent). Received bytes are read ahead in small blocks; the rest stays in the
// kernel's buffer. Input and carrier are sampled from the descriptor at most once per
// SampleSeconds between two waits, so a long display does not cost a system call per
// line; after a wait the next look is always fresh.
#include <termios.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorl::platform {

class PosixInputWait;

struct HostLineOptions {
  // Monotonic seconds; empty: the steady clock.
  std::function<double()> Now;
  // Blocks until the descriptor can take output, or the milliseconds have passed; true
  // when it can. Empty: poll.
  std::function<bool(int fd, int milliseconds)> WaitWritable;
  double SampleSeconds = 0.001;
  double StallSeconds = 60;
};

class HostLine {
 public:
  enum class Kind { SerialPort, Terminal, Socket, Stream };

  static constexpr std::size_t kHighWater = 64 * 1024;
  static constexpr std::size_t kReadAhead = 256;

  // Opens the line a setting names: "fd:N" (an inherited descriptor, any kind) or the path
  // of a terminal device. A terminal is put in raw mode (no echo, no line editing, no
  // signal or flow-control characters, no output translation); its speed and data
  // format stay as they were. The descriptor is registered with wait (may be null) for
  // input and for the flush before each wait. Returns null with error set (one line,
  // naming the reason) when the setting is malformed or the line cannot be opened.
  static std::unique_ptr<HostLine> Open(const std::string& value, std::string& error,
                                        PosixInputWait* wait, HostLineOptions options = {});

  // Flushes, gives the descriptor back its mode and flags, and closes it when this line
  // opened it. DTR is not changed.
  ~HostLine();
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  Kind LineKind() const { return kind_; }
  // -1 once the connection has been closed by DTR low.
  int Fd() const { return fd_; }

  // Bytes received and not yet taken (reading ahead when due). Asked once per byte sent
  // by a polling driver, so the common answers cost no call.
  std::size_t Available() {
    if (inputStart_ < input_.size()) return input_.size() - inputStart_;
    if (Quiet(inputLook_)) return 0;
    return LookForInput();
  }
  // The next received byte, or -1 when none is there.
  int PeekByte();
  int TakeByte();
  // Blocks (in poll, at most maxMilliseconds) until a byte is there or the line is gone;
  // true when a byte is there.
  bool WaitForByte(int maxMilliseconds);
  // Drops every byte received and not yet taken.
  void DropInput();

  // Queues bytes for the caller; nothing is queued once the line is gone.
  void Write(std::string_view bytes);
  void WriteByte(char byte) {
    if (!alive_ || handedOver_ || Buffered() + 1 >= kHighWater) {
      Write(std::string_view(&byte, 1));
      return;
    }
    output_.push_back(byte);
  }
  // Writes everything held, waiting for the line as long as it takes something within
  // StallSeconds.
  void Flush();
  std::size_t Buffered() const { return output_.size() - outputStart_; }

  bool Carrier() {
    if (!Quiet(modemLook_)) LookAtModem();
    return alive_ && carrier_;
  }
  bool ClearToSend() {
    if (!Quiet(modemLook_)) LookAtModem();
    return alive_ && cts_;
  }
  bool Dtr() const { return dtr_; }
  void SetDtr(bool on);
  // False once the connection was closed, ended, failed or stalled.
  bool Alive() const { return alive_; }

  // For a program that is handed the line: everything held is written, and the
  // descriptor gets back the flags it had (a program expects blocking reads). Returns
  // the descriptor, or -1 when the line is gone. The line takes its own mode back the
  // next time the door uses it.
  int HandOver();

 private:
  HostLine(int fd, bool owned, Kind kind, PosixInputWait* wait, HostLineOptions options);

  // When the descriptor was last looked at for one purpose (input, or the modem lines).
  struct Look {
    double Last = -1e9;
    bool Waited = true;  // a wait happened since
    unsigned Count = 0;
  };

  // True while the last look still stands: no wait since, not handed to a program, and
  // the clock is read only every 64th time.
  bool Quiet(Look& look) {
    return !look.Waited && !handedOver_ && alive_ && options_.SampleSeconds > 0 &&
           (++look.Count & 63) != 0;
  }
  std::size_t LookForInput();
  void LookAtModem();

  double Now() const;
  bool Due(Look& look);
  void Looked(Look& look);
  void Reclaim();
  void ReadAhead();
  void Sample();
  void MarkGone();
  void CloseConnection();
  void Register();
  void Unregister();
  bool WriteSome(bool& progressed);

  int fd_;
  bool owned_;
  Kind kind_;
  PosixInputWait* wait_;
  HostLineOptions options_;
  int flushHandle_ = 0;
  int originalFlags_ = 0;
  bool termiosSaved_ = false;
  termios originalTermios_{};
  termios rawTermios_{};
  bool handedOver_ = false;

  bool alive_ = true;
  bool dtr_ = true;
  bool carrier_ = true;
  bool cts_ = true;
  Look inputLook_;
  Look modemLook_;

  std::string input_;
  std::size_t inputStart_ = 0;
  std::string output_;
  std::size_t outputStart_ = 0;
};

}  // namespace quorl::platform
