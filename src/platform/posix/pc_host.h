#pragma once
// The PC behind the door's serial drivers, on a POSIX host: the INT 14h services (a
// FOSSIL and a channel-numbered driver), INT 15h, an 8250 UART at the node's base address
// and an 8259 interrupt controller at ports 20h/21h, all reaching the host lines that
// QUORL_COM1..QUORL_COM64 and QUORL_LINE name. Touches nothing but those lines.
//
// Host lines. Port n's line is QUORL_COMn, else QUORL_LINE, else none. A line is opened
// the first time the door reaches for its port (other nodes' ports are never opened);
// ports whose settings name the same value share one line. A setting that cannot be
// opened is reported once and the port has no line. The line's character set is
// QUORL_COMn_CHARSET, else QUORL_LINE_CHARSET, else cp437.
//
// INT 14h. The service answers as the driver last initialised: AH=04h makes it the
// FOSSIL, AH=1Eh the channel driver (the two assign different meanings to the same
// function numbers). Before either, only the two initialisations answer.
//   FOSSIL, DX = port - 1:
//     04h init     AX=1954h, BX=050Fh (revision 5, functions up to 0Fh) for a port with a
//                  host line; otherwise nothing changes (the door's "not found" path)
//     05h deinit   DTR unchanged
//     0Fh flow     AL kept as the flow setting; the host line's own flow control is the
//                  BBS's (termios), so nothing else changes
//     0Ch peek     AX=FFFFh when nothing is waiting, else AH=0, AL=the byte (not taken)
//     02h receive  waits for a byte (AH=0, AL=byte); a line that is gone gives AH bit 7
//     03h status   AH: bit 0 data ready, bits 5/6 output buffer has room / is empty;
//                  AL: bit 3 always, bit 4 CTS, bit 5 DSR, bit 7 DCD
//   Channel driver, DX = channel, port = channel + 8 (16-bit arithmetic):
//     1Eh init     AX=0 for a port with a host line, FFFFh otherwise; BX (flow) kept
//     03h status   as the FOSSIL's (AH bit 0 data ready, AL bit 7 DCD)
//     02h receive  as the FOSSIL's
//     12h space    AX = free space of the output buffer (at most FFFFh)
//     0Eh write    takes CX bytes from Registers::Far (at most its size); AX = the count
//     13h / 0Bh    raise / lower DTR
//   Other functions leave the registers as they were.
// INT 15h AX=1000h gives up the time slice (sched_yield).
//
// The 8250 sits at the placement's base (base+0..base+7, any base) and reaches the line
// of the placement's port. The placement is asked afresh at every port access, Enable and
// Poll, so that a re-read channel configuration moves the UART with it. Only the three
// accesses a polled send makes for every byte (LSR and MSR reads, THR writes at the base
// last placed), Enable and Poll take a short way: for at most a few hundred accesses
// after another access, and only while nothing is latched and the line's last look (see
// HostLine) stands with nothing received, they take the placement and the modem lines as
// found there (Enable and Poll then have nothing to deliver). The drivers set the UART up
// through other registers, so a move is always seen before those.
//
// Registers: RBR/THR, IER (bit 0 received-data interrupt), IIR, LCR (bit 7 DLAB, which
// maps base+0/1 to the divisor latch; the divisor is stored, not applied: the BBS owns
// the speed), MCR (bit 0 DTR, worked on the line; bit 3 OUT2 gates the interrupt), LSR
// (bit 0 data ready, bits 5/6 always set: the transmit path never holds the door up, a
// full line makes the write itself wait), MSR (bit 4 CTS, bit 5 DSR, bit 7 DCD),
// scratch. A port without a host line reads as a UART with nothing connected (no DCD, no
// CTS). Bytes wait on the host side until RBR is read, so none is overrun. At power-on
// MCR is 0Bh (the BBS handed over a connected line), IER 0, LCR 03h.
//
// The 8259: IMR at 21h (read/write, 0B8h at power-on: only the timer, keyboard, cascade
// and floppy lines enabled), commands at 20h: 20h non-specific EOI, 60h+n specific EOI,
// 0Ah/0Bh select IRR/ISR for reads of 20h. Initialisation words are not taken.
//
// The interrupt rule. The UART requests its interrupt when IER bit 0 is set, received
// data is waiting, and OUT2 is on; the request is latched on its rising edge (reading
// RBR withdraws it, and the next waiting byte raises it again). A latched request on
// line irq is delivered, by calling vector irq+8, when:
//   - the line's bit at 21h is clear,
//   - no interrupt of that or a higher priority is in service (set at delivery, cleared
//     by EOI), and
//   - interrupts are enabled (Enable after Disable) and no handler is running,
// and only at the delivery points: Enable, every port access (after it took effect), and
// Poll. A handler runs with interrupts disabled, as after a real interrupt; when it
// returns, the next request is looked at, so a handler is never re-entered, and a handler
// that sends no EOI blocks its line. An empty vector takes no delivery.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "platform/posix/host_line.h"

namespace quorl::platform {

class PosixInputWait;

// Where the door's own UART is: the channel configuration's base address and IRQ line,
// and the serial port (1 = COM1) whose host line it reaches.
struct UartPlacement {
  uint16_t Base = 0x3F8;
  uint16_t Irq = 4;
  int Port = 1;
};

// The port bus comes first: its calls, one to three per byte a polled driver sends, need
// no adjustment of the object address.
class PcHost : public PortBus, public SoftwareInterrupts, public InterruptSystem {
 public:
  using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
  using PlacementLookup = std::function<UartPlacement()>;
  using Reporter = std::function<void(const std::string& message)>;

  static constexpr int kMaxPort = 64;
  static constexpr uint8_t kPowerOnMask = 0xB8;

  // wait (may be null) gets every line that is opened; report gets one line per setting
  // that cannot be opened.
  PcHost(EnvironmentLookup env, PosixInputWait* wait, PlacementLookup placement, Reporter report,
         HostLineOptions lineOptions = {});
  ~PcHost() override;

  void Int14(Registers& r) override;
  void Int15(Registers& r) override;

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  InterruptHandler GetVector(uint8_t vector) override;
  void SetVector(uint8_t vector, InterruptHandler handler) override;
  void Disable() override;
  void Enable() override;
  void Poll() override;

  // Port n's host line, opened now if it was not; null when the port has none.
  HostLine* LineOf(int port) {
    if (port < 1 || port > kMaxPort) return nullptr;
    return portLooked_[port] ? portLines_[port] : OpenLineOf(port);
  }
  // For a program redirected to COMn: port n's line handed over (see HostLine::HandOver),
  // or -1 when the port has no line or it is gone.
  int ProgramDescriptor(int port);
  // Writes what every open line holds.
  void FlushLines();
  // While a program runs with lines from ProgramDescriptor: serves their relays and
  // watches their carrier, blocking in one poll (which wakeFd, if not -1, also ends) at
  // most maxMilliseconds. False once the carrier of one of them is gone.
  bool TendPrograms(int wakeFd, int maxMilliseconds);
  // After the program has ended: its last bytes go on, and the lines are the door's again.
  void ReleasePrograms();

 private:
  enum class Int14Mode { None, Fossil, Channel };

  struct Uart {
    uint8_t Ier = 0;
    uint8_t Lcr = 0x03;
    uint8_t Mcr = 0x0B;
    uint8_t Scratch = 0;
    uint8_t DivisorLow = 0x0C;
    uint8_t DivisorHigh = 0;
    uint8_t LastReceived = 0;
    bool RequestLevel = false;
  };

  struct Pic {
    uint8_t Imr = kPowerOnMask;
    uint8_t Irr = 0;
    uint8_t Isr = 0;
    bool ReadIsr = false;
  };

  void Int14Service(Registers& r);
  void Fossil(Registers& r);
  void Channel(Registers& r);
  void Status(HostLine* line, Registers& r, bool fossil);
  void Receive(HostLine* line, Registers& r);

  HostLine* OpenLineOf(int port);
  uint8_t UartIn(HostLine* line, uint16_t reg);
  void UartOut(HostLine* line, uint16_t reg, uint8_t value);
  uint8_t ModemStatus(HostLine* line);
  void PicOut(uint8_t value);
  // At a delivery point: recomputes the UART's request from its registers and the line,
  // latching an edge, and delivers what is pending. Most points find nothing requested
  // and nothing received, which changes nothing.
  void AfterAccess(const UartPlacement& at, HostLine* line) {
    // The request is as the line left it: nothing latched, and nothing to latch.
    if (!uart_.RequestLevel && pic_.Irr == 0 &&
        ((uart_.Ier & 0x01) == 0 || line == nullptr || line->Available() == 0)) {
      return;
    }
    LatchRequest(at, line);
    if ((pic_.Irr & ~pic_.Imr) != 0) DeliverPending();
  }
  void LatchRequest(const UartPlacement& at, HostLine* line);
  // Asks the placement and finds its line.
  const UartPlacement& Place() {
    Unsettle();
    placed_ = placement_();
    placedLine_ = LineOf(placed_.Port);
    return placed_;
  }
  // After a long way: opens the short ways when nothing is latched and the line's last
  // look stands with nothing received, noting what MSR shows meanwhile.
  void Settle();
  void Unsettle() {
    quietLineStatusLeft_ = 0;
    quietModemStatusLeft_ = 0;
  }
  // The long ways, kept out of line so that the short ways stay small.
  [[gnu::noinline]] uint8_t InAfresh(uint16_t port);
  [[gnu::noinline]] void OutAfresh(uint16_t port, uint8_t value);
  void DeliverPending();

  EnvironmentLookup env_;
  PosixInputWait* wait_;
  PlacementLookup placement_;
  UartPlacement placed_;
  HostLine* placedLine_ = nullptr;  // null also before the first placement
  // The short ways: reads of quietLineStatus_ and quietModemStatus_ while their counts
  // last, and writes of quietTransmit_ (-1: none) while the one of LSR lasts, need nothing
  // but the line's buffer. Bounded so that the line is looked at through the long way now
  // and then.
  static constexpr int kQuietAccesses = 256;
  int quietLineStatus_ = -1;
  int quietModemStatus_ = -1;
  int quietTransmit_ = -1;
  int quietLineStatusLeft_ = 0;
  int quietModemStatusLeft_ = 0;
  uint8_t quietModem_ = 0;
  Reporter report_;
  HostLineOptions lineOptions_;

  std::map<std::string, std::unique_ptr<HostLine>> lines_;  // by setting value
  std::array<HostLine*, kMaxPort + 1> portLines_{};
  std::array<bool, kMaxPort + 1> portLooked_{};
  std::vector<HostLine*> programLines_;  // handed to the running program

  Int14Mode mode_ = Int14Mode::None;
  uint8_t fossilFlow_ = 0;
  Uart uart_;
  Pic pic_;
  std::array<InterruptHandler, 256> vectors_;
  bool interruptsEnabled_ = true;
  bool inHandler_ = false;
};

// The PC host the program runs with: the real environment, and errors opening a line
// reported on standard error.
std::unique_ptr<PcHost> MakePcHost(PosixInputWait& wait, PcHost::PlacementLookup placement);

}  // namespace quorl::platform
