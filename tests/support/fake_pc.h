#pragma once
// Fakes of the PC services behind the serial drivers (software interrupts, I/O ports,
// interrupt vectors), recording every call in one trace, and a fake line that answers
// as the FOSSIL, the channel-numbered driver or the 8250 and 8259, whichever the door
// talks to.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "platform/pc.h"

namespace quorl::testing {

// Every call is one line of Trace, in the order made:
//   "INT14 AX=0400 BX=0000 CX=0000 DX=0001"  registers as the door loaded them; a block
//                                            write adds its bytes: ... "ABC"
//   "INT15 AX=1000"
//   "IN 3FD=60", "OUT 3F8 41"                port and byte in hex
//   "GETVEC 0C", "SETVEC 0C"                 vector in hex
//   "CLI", "STI", "POLL"                     Disable, Enable, Poll
//   "IRQ 0C"                                 an interrupt delivered to the handler there
class FakePc {
 public:
  FakePc();
  FakePc(const FakePc&) = delete;
  FakePc& operator=(const FakePc&) = delete;

  // Wires the fakes into the door's host.
  void Attach(DoorState& s);

  std::vector<std::string> Trace;
  // Takes the trace so far, leaving it empty.
  std::vector<std::string> TakeTrace();

  // ---- INT 14h and INT 15h: the answer is whatever the hook leaves in the registers.
  std::function<void(platform::Registers&)> OnInt14;
  std::function<void(platform::Registers&)> OnInt15;

  // ---- ports: a read gives the hook's answer, else the next scripted byte of the port,
  // else the last byte written there (PortValue).
  std::function<std::optional<uint8_t>(uint16_t port)> OnIn;
  std::function<void(uint16_t port, uint8_t value)> OnOut;
  std::map<uint16_t, std::deque<uint8_t>> PortReads;
  std::map<uint16_t, uint8_t> PortValue;

  // ---- interrupts
  std::map<uint8_t, platform::InterruptHandler> Vectors;
  bool Enabled = true;
  // Called at Enable and at Poll, where pending interrupts are delivered.
  std::function<void()> OnDeliveryPoint;
  // Runs the handler at the vector now, or at the next Enable while interrupts are off.
  // A vector with no handler takes the interrupt as lost.
  void Raise(uint8_t vector);

 private:
  class Bios;
  class Ports;
  class Interrupts;
  void Deliver(uint8_t vector);
  void DeliverPending();

  std::deque<uint8_t> pending_;
  std::shared_ptr<platform::SoftwareInterrupts> bios_;
  std::shared_ptr<platform::PortBus> ports_;
  std::shared_ptr<platform::InterruptSystem> interrupts_;
};

// The far end of the node's line, as the three drivers see it:
// - the FOSSIL (04h init answers 1954h when Present; 0Ch peek; 02h receive; 05h; 0Fh);
// - the channel driver (1Eh; 03h status: AH bit 0 data, AL bit 7 carrier; 02h; 12h free
//   space; 0Eh block write; 13h/0Bh DTR);
// - an 8250 at Base with its line Irq on the 8259: RBR/THR, IER, LCR, MCR (DTR, OUT2),
//   LSR (THRE), MSR (CTS, DCD); a typed byte raises the receive interrupt at the next
//   delivery point when IER bit 0, OUT2 and the unmasked line allow, one byte per
//   end of interrupt.
class FakeLine {
 public:
  FakeLine(FakePc& pc, uint16_t base, uint16_t irq);

  // The caller types bytes: they wait in the FOSSIL or channel driver, or reach the UART.
  void Type(std::string_view bytes);
  // Takes the bytes the door sent so far.
  std::string TakeSent();

  bool Carrier = true;
  bool Cts = true;
  bool FossilPresent = true;
  // LSR bit 5 and MSR bit 4 at each read, when set; else always empty, and Cts.
  std::function<bool()> TransmitEmpty;
  std::function<bool()> ClearToSend;
  // Channel driver free-space answers in turn, then Free; a block write takes its length
  // off Free (the buffer drains only as a test makes it).
  std::deque<uint16_t> FreeAnswers;
  uint16_t Free = 4096;
  // Hook run at each free-space question, after the answer is taken (e.g. to drain the
  // buffer or drop the carrier part way).
  std::function<void()> OnFreeQuestion;

  std::string Sent;              // bytes the door sent, by any driver
  std::vector<int> BlockWrites;  // the length of each channel-driver block write
  int EndsOfInterrupt = 0;
  bool Dtr = true;              // MCR bit 0, or the channel driver's 13h and 0Bh
  std::deque<uint8_t> Waiting;  // typed bytes not yet taken by the door's side

 private:
  void AnswerInt14(platform::Registers& r);
  std::optional<uint8_t> Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);
  void OfferInterrupt();

  FakePc& pc_;
  uint16_t base_;
  uint16_t irq_;
  std::optional<uint8_t> receiveBuffer_;
  bool inService_ = false;
};

}  // namespace quorl::testing
