/*
 * Simulates the hardware and BIOS that the door sees on a PC. Three nested classes implement the
 * platform interfaces, log each call in Trace, and work through the hooks and tables of the FakePc
 * they refer to. FakeLine fills those hooks to act as one serial line, reachable through INT 14h
 * and through UART ports, with both ways sharing Waiting and Sent. A received byte travels from
 * Waiting through OfferInterrupt and Raise to the installed handler, which runs inside the door's
 * own call to Enable or Poll.
 */
#include "support/fake_pc.h"

#include <utility>

#include "platform/uart_registers.h"
#include "support/pc_trace.h"

namespace quorl::testing {

namespace uart = platform::uart;

class FakePc::Bios : public platform::SoftwareInterrupts {
 public:
  explicit Bios(FakePc& pc) : pc_(pc) {}
  void Int14(platform::Registers& r) override {
    // Logged before the hook runs, so the trace shows the registers as the caller passed them, not
    // the answer.
    pc_.Trace.push_back(pctrace::Int14(r));
    if (pc_.OnInt14) pc_.OnInt14(r);
  }
  void Int15(platform::Registers& r) override {
    pc_.Trace.push_back(pctrace::Int15(r));
    if (pc_.OnInt15) pc_.OnInt15(r);
  }

 private:
  FakePc& pc_;
};

class FakePc::Ports : public platform::PortBus {
 public:
  explicit Ports(FakePc& pc) : pc_(pc) {}
  // The OnIn hook has the first say, then the next scripted value for the port, then the value
  // last stored for it, which is 0 for an untouched port. A script is not used up while the hook
  // answers.
  uint8_t In(uint16_t port) override {
    uint8_t value = 0;
    std::optional<uint8_t> answer;
    if (pc_.OnIn) answer = pc_.OnIn(port);
    auto script = pc_.PortReads.find(port);
    if (answer) {
      value = *answer;
    } else if (script != pc_.PortReads.end() && !script->second.empty()) {
      value = script->second.front();
      script->second.pop_front();
    } else {
      value = pc_.PortValue[port];
    }
    pc_.Trace.push_back(pctrace::In(port, value));
    return value;
  }
  void Out(uint16_t port, uint8_t value) override {
    pc_.Trace.push_back(pctrace::Out(port, value));
    // Stored before the hook runs, so OnOut finds the new value in PortValue.
    pc_.PortValue[port] = value;
    if (pc_.OnOut) pc_.OnOut(port, value);
  }

 private:
  FakePc& pc_;
};

class FakePc::Interrupts : public platform::InterruptSystem {
 public:
  explicit Interrupts(FakePc& pc) : pc_(pc) {}
  platform::InterruptHandler GetVector(uint8_t vector) override {
    pc_.Trace.push_back(pctrace::GetVector(vector));
    return pc_.Vectors[vector];
  }
  void SetVector(uint8_t vector, platform::InterruptHandler handler) override {
    pc_.Trace.push_back(pctrace::SetVector(vector));
    pc_.Vectors[vector] = std::move(handler);
  }
  void Disable() override {
    pc_.Trace.push_back("CLI");
    pc_.Enabled = false;
  }
  void Enable() override {
    pc_.Trace.push_back("STI");
    // Enabled must be set first, because DeliverPending does nothing while it is false. Interrupts
    // held back go out before the delivery point can raise new ones.
    pc_.Enabled = true;
    pc_.DeliverPending();
    if (pc_.OnDeliveryPoint) pc_.OnDeliveryPoint();
  }
  void Poll() override {
    pc_.Trace.push_back("POLL");
    if (pc_.OnDeliveryPoint) pc_.OnDeliveryPoint();
  }

 private:
  FakePc& pc_;
};

FakePc::FakePc()
    : bios_(std::make_shared<Bios>(*this)),
      ports_(std::make_shared<Ports>(*this)),
      interrupts_(std::make_shared<Interrupts>(*this)) {}

// Only plain pointers are handed over, so this FakePc must outlive every use of them through the
// state.
void FakePc::Attach(DoorState& s) {
  s.host.Bios = bios_.get();
  s.host.Ports = ports_.get();
  s.host.Interrupts = interrupts_.get();
}

std::vector<std::string> FakePc::TakeTrace() {
  return std::exchange(Trace, {});
}

// An interrupt raised while disabled is queued, not lost; raising the same vector twice queues it
// twice.
void FakePc::Raise(uint8_t vector) {
  if (Enabled) {
    Deliver(vector);
  } else {
    pending_.push_back(vector);
  }
}

void FakePc::Deliver(uint8_t vector) {
  Trace.push_back(pctrace::Irq(vector));
  // A copy: the handler may replace its own vector.
  platform::InterruptHandler handler = Vectors[vector];
  // A vector without a handler still leaves its line in the trace.
  if (handler) handler();
}

// Enabled is tested again each round because a handler may switch interrupts off, which leaves the
// rest queued. Each entry is removed before delivery, so a handler that calls Enable does not get
// it again.
void FakePc::DeliverPending() {
  while (Enabled && !pending_.empty()) {
    const uint8_t vector = pending_.front();
    pending_.pop_front();
    Deliver(vector);
  }
}

// The hooks capture this object, so it must stay in place for as long as the FakePc may call them.
// A second FakeLine on the same FakePc would take over the hooks of the first.
FakeLine::FakeLine(FakePc& pc, uint16_t base, uint16_t irq) : pc_(pc), base_(base), irq_(irq) {
  pc_.PortValue[uart::kPicMask] = 0xB8;  // the mask a PC comes up with: IRQ 3, 4, 5 and 7 masked
  pc_.OnInt14 = [this](platform::Registers& r) { AnswerInt14(r); };
  pc_.OnIn = [this](uint16_t port) { return Read(port); };
  pc_.OnOut = [this](uint16_t port, uint8_t value) { Write(port, value); };
  pc_.OnDeliveryPoint = [this] { OfferInterrupt(); };
}

void FakeLine::Type(std::string_view bytes) {
  Waiting.insert(Waiting.end(), bytes.begin(), bytes.end());
}

std::string FakeLine::TakeSent() {
  return std::exchange(Sent, {});
}

void FakeLine::AnswerInt14(platform::Registers& r) {
  switch (r.AX >> 8) {
    case 0x04:
      r.AX = FossilPresent ? 0x1954 : 0x60B0;  // without a FOSSIL: the BIOS's port status
      break;
    case 0x0C:
      // This only looks at the next byte, while 02h below removes it: with "A" waiting, 0Ch
      // answers 0x0041 and 02h then 0x6141.
      r.AX = Waiting.empty() ? 0xFFFF : Waiting.front();
      break;
    case 0x02:
      if (Waiting.empty()) {
        r.AX = 0x8000;  // timed out
      } else {
        r.AX = static_cast<uint16_t>(0x6100 | Waiting.front());  // AH: line status
        Waiting.pop_front();
      }
      break;
    case 0x03:
      // With a byte waiting and carrier present this gives 0x6188; with neither, 0x6008.
      r.AX =
          static_cast<uint16_t>(0x6008 | (Waiting.empty() ? 0 : 0x0100) | (Carrier ? 0x0080 : 0));
      break;
    case 0x12:
      // Scripted answers are used up before Free counts. The hook runs after AX is set, so a
      // change it makes to Free shows only in a later answer.
      if (!FreeAnswers.empty()) {
        r.AX = FreeAnswers.front();
        FreeAnswers.pop_front();
      } else {
        r.AX = Free;
      }
      if (OnFreeQuestion) OnFreeQuestion();
      break;
    case 0x0E:
      Sent.append(r.Far.substr(0, r.CX));
      BlockWrites.push_back(r.CX);
      // Stops at 0 instead of wrapping: from 100 free, a block of 30 leaves 70 and a block of 150
      // leaves 0.
      Free = static_cast<uint16_t>(Free > r.CX ? Free - r.CX : 0);
      r.AX = r.CX;
      break;
    case 0x13:
      Dtr = true;
      break;
    case 0x0B:
      Dtr = false;
      break;
    default:
      break;  // 05h, 0Fh, 1Eh: nothing to answer
  }
}

std::optional<uint8_t> FakeLine::Read(uint16_t port) {
  // Reading takes the byte out, so a second read gives 0 until the next interrupt loads another.
  if (port == base_) {
    const uint8_t byte = receiveBuffer_.value_or(0);
    receiveBuffer_.reset();
    return byte;
  }
  if (port == base_ + uart::kLineStatus) {
    const bool empty = TransmitEmpty ? TransmitEmpty() : true;
    return static_cast<uint8_t>(empty ? uart::kLsrTransmitEmpty : 0x00);
  }
  if (port == base_ + uart::kModemStatus) {
    const bool cts = ClearToSend ? ClearToSend() : Cts;
    return static_cast<uint8_t>(uart::kMsrDsr | (cts ? uart::kMsrCts : 0) |
                                (Carrier ? uart::kMsrDcd : 0));
  }
  // No answer here sends the read on to the FakePc's scripted or stored value.
  return std::nullopt;
}

void FakeLine::Write(uint16_t port, uint8_t value) {
  if (port == base_) Sent.push_back(static_cast<char>(value));
  if (port == base_ + uart::kModemControl) Dtr = (value & uart::kMcrDtr) != 0;
  // The end of interrupt is what lets OfferInterrupt present the next byte.
  if (port == uart::kPicCommand && value == uart::kEndOfInterrupt) {
    ++EndsOfInterrupt;
    inService_ = false;
  }
}

// Hands over one byte per interrupt, and only while the processor, the UART's receive enable, OUT2
// and the interrupt mask all let it through. For IRQ 4 the mask bit is 0x10 and the vector 12. The
// handler runs inside Raise, so inService_ is set beforehand; a handler that sends no end of
// interrupt leaves it set, and the remaining bytes stay in Waiting.
void FakeLine::OfferInterrupt() {
  auto allowed = [this] {
    return pc_.Enabled &&
           (pc_.PortValue[base_ + uart::kInterruptEnable] & uart::kIerReceive) != 0 &&
           (pc_.PortValue[base_ + uart::kModemControl] & uart::kMcrOut2) != 0 &&
           (pc_.PortValue[uart::kPicMask] & (1u << irq_)) == 0;
  };
  while (!inService_ && !Waiting.empty() && allowed()) {
    receiveBuffer_ = Waiting.front();
    Waiting.pop_front();
    inService_ = true;
    pc_.Raise(static_cast<uint8_t>(irq_ + 8));
  }
}

}  // namespace quorl::testing
