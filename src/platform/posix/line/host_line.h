#pragma once
// One host line behind a serial port: the descriptor the caller is reached through, as a
// QUORL_COMn or QUORL_LINE value names it. It gives the serial drivers of the PC host what
// a UART and a modem give a DOS program: received bytes, a transmit path, carrier, CTS and
// DTR. Touches only its own descriptor and the wait it is registered with.
//
// The setting is opened into a stack by the table of line kinds (line_kinds.h): a
// transport that decides how the modem lines are read and worked, protocol layers such as
// telnet, and the charset layer on top. This line keeps only the buffering and the pacing
// over the top of that stack. DTR low drops the DTR line of a serial port; on every other
// kind it closes the connection, which the caller sees as a hang-up, and the line is gone
// from then on.
//
// A program given a line with a protocol layer gets the end of a relay over the top one
// (see LineRelay), which the door serves while the program runs; on any other line it
// gets the transport's own descriptor.
//
// Output is held in memory and written in large pieces. The line's buffer holds up to
// kHighWater bytes; a full buffer becomes the piece in transmission, which is written as
// far as the line takes it at once, and again after every kRetryStep bytes queued behind
// it, without waiting: a line that drains as fast as the door writes (a pseudo-terminal
// takes a few kB per write) never holds the door up. Only a full buffer behind an
// unfinished piece waits for the line, and Flush (before every wait, before a program
// runs, at the end) writes everything and has the transport send what it holds back (a
// TCP socket's last partial segment). Output the line accepts nothing of for
// StallSeconds is dropped and the line counts as gone (carrier absent). Once an end of the
// visit is asked for (a signal), a wait for the line lasts at most kEndGraceSeconds more:
// the goodbye still reaches a caller who reads, and one who does not cannot hold the door.
//
// Received bytes are read ahead in small blocks; the rest stays in the kernel's buffer.
// Input and carrier are sampled from the descriptor at most once per SampleSeconds
// between two waits, so a long display does not cost a system call per line; after a
// wait the next look is always fresh. One look (a poll) serves both, and the line is read
// only when the look found input waiting. A polling driver asks once or twice per byte sent,
// so even the clock is read only every so many asks: the number adapts so that the
// clock is read several times per SampleSeconds whatever the pace of the asks.
#include <poll.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/cp437.h"
#include "platform/posix/line/line_program.h"
#include "platform/posix/line/line_transport.h"

namespace quorl::platform {

class PosixInputWait;
struct LineStack;

struct HostLineOptions {
  // Monotonic seconds; empty: the steady clock.
  std::function<double()> Now;
  // Blocks until the descriptor can take output, or the milliseconds have passed; true
  // when it can. Empty: poll.
  std::function<bool(int fd, int milliseconds)> WaitWritable;
  double SampleSeconds = 0.001;
  double StallSeconds = 60;
  // The caller's character set: code page 437 as it is, or UTF-8.
  ConsoleCharset Charset = ConsoleCharset::Cp437;
  // A telnet line whose caller the BBS has negotiated with already (a drop file's socket).
  bool TelnetAgreed = false;
  // True once an end of the visit has been asked for. Empty: the wait's (see
  // PosixInputWait::SetEndRequest), or never without one.
  std::function<bool()> EndRequested;
};

class HostLine {
 public:
  using Kind = TransportKind;

  static constexpr std::size_t kHighWater = 64 * 1024;
  static constexpr std::size_t kRetryStep = 4 * 1024;
  static constexpr std::size_t kReadAhead = 256;
  static constexpr double kEndGraceSeconds = 0.5;

  // Opens the line a setting names (see line_kinds.h for the kinds). A terminal is put in
  // raw mode (no echo, no line editing, no signal or flow-control characters, no output
  // translation); its speed and data format stay as they were. The descriptor is registered with
  // wait (may be null) for input and for the flush before each wait. Returns null with error set
  // (one line, naming the reason) when the setting is malformed or the line cannot be opened.
  static std::unique_ptr<HostLine> Open(const std::string& value, std::string& error,
                                        PosixInputWait* wait, HostLineOptions options = {});
  // A line over a stack already built (a kind's or a test's transport).
  static std::unique_ptr<HostLine> Open(LineStack stack, PosixInputWait* wait,
                                        HostLineOptions options = {});

  // Flushes, gives the descriptor back its mode and flags, and closes it when this line
  // opened it. DTR is not changed.
  ~HostLine();
  HostLine(const HostLine&) = delete;
  HostLine& operator=(const HostLine&) = delete;

  Kind LineKind() const { return transport_->Kind(); }
  // -1 once the connection has been closed by DTR low.
  int Fd() const { return fd_; }
  // Where output goes: Fd(), unless the line is a pair of descriptors (stdio).
  int OutputFd() const { return transport_->OutputFd(); }

  // Bytes received and not yet taken (reading ahead when due). Asked once per byte sent
  // by a polling driver, so the common answers cost no call.
  std::size_t Available() {
    if (inputStart_ < input_.size()) return input_.size() - inputStart_;
    if (inputLook_.QuietAsks > 0) {
      --inputLook_.QuietAsks;
      return 0;
    }
    return LookForInput();
  }
  // True, without a look, when nothing is received and the last look still stands
  // (counted as an ask); false says nothing.
  bool QuietlyEmpty() {
    if (inputStart_ < input_.size() || inputLook_.QuietAsks == 0) return false;
    --inputLook_.QuietAsks;
    return true;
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
    if (!TryWriteByte(byte)) Write(std::string_view(&byte, 1));
  }
  // Queues the byte when that needs no write and no look; false otherwise (nothing done).
  bool TryWriteByte(char byte) {
    // The limit is 0 while the line is gone or handed to a program: those go the long way.
    if (outputEnd_ >= outputFastLimit_) return false;
    output_[outputEnd_++] = byte;
    return true;
  }
  // As TryWriteByte for each byte in turn: queues the leading bytes that need no write and
  // no look; the count queued.
  std::size_t TryWriteBytes(const char* bytes, std::size_t count) {
    const std::size_t room = outputEnd_ < outputFastLimit_ ? outputFastLimit_ - outputEnd_ : 0;
    const std::size_t queued = std::min(count, room);
    std::copy(bytes, bytes + queued, output_.get() + outputEnd_);
    outputEnd_ += queued;
    return queued;
  }
  // Writes everything held, waiting for the line as long as it takes something within
  // StallSeconds.
  void Flush();
  // A buffer more than half full goes into transmission now, as a driver's transmitter
  // would have drained it meanwhile. Behind a piece not yet written it waits for the line
  // only once three quarters full.
  void MakeRoom();
  // Bytes in the line's buffer (the room a driver sees is counted from these).
  std::size_t Buffered() const { return outputEnd_; }
  // Everything not yet written: the buffer and the rest of the piece in transmission.
  std::size_t Held() const { return outputEnd_ + (pieceEnd_ - pieceStart_); }

  // The modem lines as a UART shows them.
  struct ModemLines {
    bool Carrier;
    bool ClearToSend;
    bool Alive;
  };
  ModemLines Modem() {
    ModemLines lines;
    if (!QuietModem(lines)) {
      LookAtModem();
      lines = LastModem();
    }
    return lines;
  }
  // The modem lines of the last look when it still stands (counted as an ask).
  bool QuietModem(ModemLines& lines) {
    if (modemLook_.QuietAsks == 0) return false;
    --modemLook_.QuietAsks;
    lines = LastModem();
    return true;
  }
  bool Carrier() { return Modem().Carrier; }
  bool ClearToSend() { return Modem().ClearToSend; }
  bool Dtr() const { return dtr_; }
  void SetDtr(bool on);
  // False once the connection was closed, ended, failed or stalled.
  bool Alive() const { return alive_; }

  // For a program that is handed the line: everything held is written, and the
  // descriptor gets back the flags it had (a program expects blocking reads). Returns
  // the descriptor, or -1 when the line is gone. The line takes its own mode back the
  // next time the door uses it.
  // For a line with a protocol layer the program gets the end of a relay instead (the
  // same one however often it is asked until the program has ended).
  // output: for a program's output, which goes where the line's does (standard output
  // when the line is standard input and output).
  int HandOver(bool output = false);
  bool Relayed() const { return program_.Relayed(); }

  // While a program has the line (after HandOver). WatchProgram appends the descriptors
  // to poll for it (ProgramWatches() of them); ServeProgram, given those polled, serves
  // the relay and looks at the carrier: false once the carrier is gone. EndProgram
  // sends on what the program still wrote and gives the line back to the door.
  std::size_t ProgramWatches() const;
  void WatchProgram(std::vector<pollfd>& fds) const;
  bool ServeProgram(const pollfd* fds);
  void EndProgram();
  // True when the carrier can only be seen by asking (DCD of a serial port).
  bool CarrierNeedsAsking() const { return transport_->CarrierMustBeAsked(); }

 private:
  HostLine(LineStack stack, PosixInputWait* wait, HostLineOptions options);

  // When the descriptor was last looked at for one purpose (input, or the modem lines).
  struct Look {
    double Last = -1e9;     // the last look at the descriptor
    double Reading = -1e9;  // the last reading of the clock
    bool Waited = true;     // a wait happened since
    // Asks still to be answered from the last look without reading the clock; 0 while a
    // wait, a hand-over or a gone line calls for a fresh look.
    unsigned QuietAsks = 0;
    // How many asks to answer between two readings of the clock.
    unsigned AsksPerReading = 1;

    void Afresh() {
      Waited = true;
      QuietAsks = 0;
    }
  };

  static constexpr unsigned kMostAsksPerReading = 4096;

  // After a wait, a hand-over or the end of the line the next asks look afresh.
  void LookAfresh() {
    inputLook_.Afresh();
    modemLook_.Afresh();
  }
  ModemLines LastModem() const { return {alive_ && carrier_, alive_ && cts_, alive_}; }
  // Where the buffer may fill to before the next step of the transmission: the full
  // buffer, or kRetryStep more while a piece is unfinished. The fast path of WriteByte
  // stops short of it, and is closed while the line is gone or handed over.
  void SetOutputLimit() {
    outputLimit_ =
        pieceStart_ == pieceEnd_ ? kHighWater : std::min(kHighWater, outputEnd_ + kRetryStep);
    outputFastLimit_ = alive_ && !handedOver_ ? outputLimit_ - 1 : 0;
  }
  void Transmit();
  // Has the transport send what it holds back of the writes since the last push.
  void Push();
  void StartPiece();
  void WritePiece(bool wait);
  void DropOutput();
  std::size_t LookForInput();
  void LookAtModem();
  // One look at the line for both purposes, at now; reads when input waits and none is
  // held.
  void LookAtLine(bool forInput, double now);
  // How long a wait for output may still last, from the last progress.
  double WaitLeft(double lastProgress);
  // How long the relay may wait for the line to take each piece of a program's last
  // bytes.
  double ProgramStallSeconds() const;

  double Now() const;
  // Reads the clock and tells whether the descriptor is to be looked at now; notes the
  // look and how many asks the answer stands for.
  bool LookDue(Look& look);
  void Reclaim();
  void ReadAhead();
  void Sample(bool forInput);
  void MarkGone();
  void CloseConnection();
  void Register();
  void Unregister();
  bool WriteSome(bool& progressed);

  std::unique_ptr<LineTransport> transport_;
  LineProgramEnd program_;  // what a program is given
  int fd_;
  PosixInputWait* wait_;
  HostLineOptions options_;
  int flushHandle_ = 0;
  bool handedOver_ = false;
  bool unpushed_ = false;  // written since the last push

  bool alive_ = true;
  bool dtr_ = true;
  bool carrier_ = true;
  bool cts_ = true;
  double endSeen_ = -1;  // when a wait first saw the end asked for
  Look inputLook_;
  Look modemLook_;

  std::string input_;
  std::size_t inputStart_ = 0;
  // The buffer (kHighWater bytes, the first outputEnd_ held) and the piece in
  // transmission (pieceStart_..pieceEnd_ still to be written); the two swap places.
  std::unique_ptr<char[]> output_;
  std::size_t outputEnd_ = 0;
  std::size_t outputLimit_ = kHighWater;
  std::size_t outputFastLimit_ = 0;
  std::unique_ptr<char[]> piece_;
  std::size_t pieceStart_ = 0;
  std::size_t pieceEnd_ = 0;
};

}  // namespace quorl::platform
