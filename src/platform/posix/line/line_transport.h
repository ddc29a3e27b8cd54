#pragma once
// How bytes and modem lines reach one kind of host line: the operations a HostLine needs
// from the descriptor behind it, one small backend per kind of line, and layers that
// speak a protocol or a character set on top of another transport. Which backend and
// which layers a line setting gets is the table of line kinds' (line_kinds.h).
//
//   serial port (a terminal with modem lines)  carrier is DCD, CTS is CTS, DTR is DTR
//   other terminal (a pseudo-terminal)          carrier while the other side is open
//   socket                                      carrier while the connection is open
//   anything else (a pipe)                      carrier until end of input or an error
//
// Read and Write behave as read(2) and write(2) on a non-blocking descriptor: a count,
// 0 for end of input, or -1 with errno (EAGAIN: nothing now). A layer may consume input
// that yields no data (a protocol's commands): it then answers -1 with EAGAIN.
#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <memory>
#include <string>

namespace quorl::platform {

enum class TransportKind { SerialPort, Terminal, Socket, Stream };

// The poll results that say the other side has hung up (or the descriptor is no good).
constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;

// One look at a line without taking input.
struct LineLook {
  bool Carrier = true;
  bool ClearToSend = true;
  // Input may be waiting: a read is worth its call. A backend that cannot tell without
  // reading says true.
  bool Readable = true;
};

class LineTransport {
 public:
  virtual ~LineTransport() = default;

  virtual TransportKind Kind() const = 0;
  // The descriptor the line is reached through (its input); -1 once hung up.
  virtual int Fd() const = 0;
  // The descriptor its output goes to: the same, unless the line is a pair of them.
  virtual int OutputFd() const { return Fd(); }
  // True when a carrier loss shows only when asked for (DCD of a serial port): a hang-up
  // of every other kind shows in a poll of the descriptor.
  virtual bool CarrierMustBeAsked() const { return false; }

  virtual ssize_t Read(char* buffer, std::size_t size) = 0;
  virtual ssize_t Write(const char* data, std::size_t size) = 0;

  // Looks at the modem lines, and whether input waits, without taking input; false when
  // the line has gone (the device removed, the other side closed).
  virtual bool Look(LineLook& look) = 0;
  // Sends at once what the transport holds back of what it was given: a TCP socket's
  // last partial segment, which Nagle's algorithm keeps until the caller has acknowledged
  // the data before it (up to 40 ms of delayed acknowledgement on Linux). Asked for once
  // everything held is written, before the door waits.
  virtual void Push() {}
  // Bytes a layer owes the line of its own (a protocol's answers) that it could not send
  // yet; they go out before the next data, and a flush waits for them too.
  virtual std::size_t Owed() const { return 0; }
  // Works DTR where the line has the wire; false where it has none (DTR low then means
  // a hang-up, which the caller of this does).
  virtual bool SetDtr(bool on) = 0;
  // Closes the connection so that the caller sees a hang-up. The descriptor number of an
  // inherited line stays taken (by /dev/null). Fd() is -1 afterwards.
  virtual void HangUp() = 0;

  // For a program that is given the descriptor: the flags it came with (a program
  // expects blocking reads).
  virtual void Lend() = 0;
  // The door's own mode again after a program had the descriptor.
  virtual void TakeBack() = 0;
  // The mode and flags the descriptor came with, before it is given back or closed.
  virtual void Restore() = 0;
};

// The backend for an open descriptor, chosen by what it is. owned: close it at the end.
// Puts a terminal in raw mode (no echo, no line editing, no signal or flow-control
// characters, no output translation) and the descriptor in non-blocking mode.
std::unique_ptr<LineTransport> OpenFdTransport(int fd, bool owned);

// What every backend over a plain descriptor shares: the flags it came with, non-blocking
// use, and closing it at the end when the line opened it.
class FdTransport : public LineTransport {
 public:
  FdTransport(int fd, bool owned);
  ~FdTransport() override;

  int Fd() const override { return fd_; }
  ssize_t Read(char* buffer, std::size_t size) override;
  ssize_t Write(const char* data, std::size_t size) override;
  bool Look(LineLook& look) override;
  bool SetDtr(bool) override { return false; }
  void HangUp() override;
  void Lend() override;
  void TakeBack() override;
  void Restore() override;

 protected:
  // Gone once the other side has hung up: the poll events that say so. Notes in look
  // whether input waits.
  bool PolledGone(short extraEvents, LineLook& look) const;
  void ReleaseDescriptor();

  int fd_;
  bool owned_;
  int originalFlags_ = 0;
};

// A terminal device: raw mode while the door uses it, its own mode at the end.
class TerminalTransport : public FdTransport {
 public:
  TerminalTransport(int fd, bool owned);
  TransportKind Kind() const override { return TransportKind::Terminal; }
  void HangUp() override;
  void TakeBack() override;
  void Restore() override;

 private:
  bool saved_ = false;
  termios original_{};
  termios raw_{};
  int signalHandle_ = -1;  // the exit and signal handlers' copy of original_
};

// A terminal with modem lines.
class SerialPortTransport : public TerminalTransport {
 public:
  using TerminalTransport::TerminalTransport;
  TransportKind Kind() const override { return TransportKind::SerialPort; }
  bool CarrierMustBeAsked() const override { return true; }
  bool Look(LineLook& look) override;
  bool SetDtr(bool on) override;
};

// A socket. A TCP socket keeps Nagle's algorithm as the BBS set it, which joins the
// door's large writes into full segments; a push sends the last partial one at once.
class SocketTransport : public FdTransport {
 public:
  SocketTransport(int fd, bool owned);
  TransportKind Kind() const override { return TransportKind::Socket; }
  ssize_t Write(const char* data, std::size_t size) override;
  bool Look(LineLook& look) override;
  void HangUp() override;
  void Push() override;

 private:
  bool holdsBack_ = false;  // TCP with Nagle's algorithm on
};

// write(2) that takes a pipe whose reader has gone as EPIPE, never as SIGPIPE, which would
// end the program: the door treats it as a hang-up instead. A SIGPIPE pending from before
// is left pending.
ssize_t WriteWithoutSigpipe(int fd, const char* data, std::size_t size);

// A pipe or anything else that reads and writes.
class StreamTransport : public FdTransport {
 public:
  using FdTransport::FdTransport;
  TransportKind Kind() const override { return TransportKind::Stream; }
  ssize_t Write(const char* data, std::size_t size) override;
};

// A transport on top of another, passing everything but the bytes through.
class LayerTransport : public LineTransport {
 public:
  explicit LayerTransport(std::unique_ptr<LineTransport> inner) : inner_(std::move(inner)) {}
  TransportKind Kind() const override { return inner_->Kind(); }
  int Fd() const override { return inner_->Fd(); }
  int OutputFd() const override { return inner_->OutputFd(); }
  bool CarrierMustBeAsked() const override { return inner_->CarrierMustBeAsked(); }
  bool Look(LineLook& look) override { return inner_->Look(look); }
  std::size_t Owed() const override { return inner_->Owed(); }
  void Push() override { inner_->Push(); }
  bool SetDtr(bool on) override { return inner_->SetDtr(on); }
  void HangUp() override { inner_->HangUp(); }
  void Lend() override { inner_->Lend(); }
  void TakeBack() override { inner_->TakeBack(); }
  void Restore() override { inner_->Restore(); }

 protected:
  LineTransport& Inner() { return *inner_; }

 private:
  std::unique_ptr<LineTransport> inner_;
};

// A layer that speaks a protocol with the far end (telnet) which a transfer program must
// not see: the program is given the end of a relay (LineRelay) that moves its bytes
// through this layer. The relay needs only the transport's operations and these.
class ProtocolLayer : public LayerTransport {
 public:
  using LayerTransport::LayerTransport;
  // While a program has the line: its bytes pass as sent, apart from the protocol's own
  // escaping.
  virtual void SetProgramMode(bool on) = 0;
};

}  // namespace quorl::platform
