#include "platform/posix/pc_host.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/posix/posix_wait.h"
#include "platform/posix/report.h"

namespace quorl::platform {

namespace {

uint8_t High(uint16_t word) {
  return static_cast<uint8_t>(word >> 8);
}

// UART register numbers (offsets from the base).
constexpr uint16_t kData = 0;             // RBR / THR, divisor low with DLAB
constexpr uint16_t kInterruptEnable = 1;  // divisor high with DLAB
constexpr uint16_t kInterruptId = 2;
constexpr uint16_t kLineControl = 3;
constexpr uint16_t kModemControl = 4;
constexpr uint16_t kLineStatus = 5;
constexpr uint16_t kModemStatus = 6;
constexpr uint16_t kScratch = 7;

constexpr uint8_t kDlab = 0x80;
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kIerReceive = 0x01;
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrTransmitEmpty = 0x60;  // THRE and TEMT
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrDcd = 0x80;

constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;

constexpr uint16_t kFossilSignature = 0x1954;
constexpr uint16_t kFossilInfo = 0x050F;  // revision 5, functions up to 0Fh

bool HasRoom(HostLine* line) {
  return line->Buffered() < HostLine::kHighWater;
}

}  // namespace

PcHost::PcHost(EnvironmentLookup env, PosixInputWait* wait, PlacementLookup placement,
               Reporter report, HostLineOptions lineOptions)
    : env_(std::move(env)),
      wait_(wait),
      placement_(std::move(placement)),
      report_(std::move(report)),
      lineOptions_(std::move(lineOptions)) {}

PcHost::~PcHost() = default;

HostLine* PcHost::OpenLineOf(int port) {
  portLooked_[port] = true;
  std::string name = "QUORL_COM" + std::to_string(port);
  std::optional<std::string> value = env_(name);
  if (!value) {
    name = "QUORL_LINE";
    value = env_(name);
  }
  if (!value) return nullptr;
  auto found = lines_.find(*value);
  if (found == lines_.end()) {
    std::string error;
    std::unique_ptr<HostLine> line = HostLine::Open(*value, error, wait_, lineOptions_);
    if (!line) {
      // Ports naming the same setting share the one report.
      if (report_) report_(name + "=" + error);
      lines_.emplace(*value, nullptr);
      return nullptr;
    }
    found = lines_.emplace(*value, std::move(line)).first;
  }
  portLines_[port] = found->second.get();
  return portLines_[port];
}

int PcHost::ProgramDescriptor(int port) {
  Unsettle();
  HostLine* line = LineOf(port);
  return line != nullptr ? line->HandOver() : -1;
}

void PcHost::FlushLines() {
  Unsettle();
  for (auto& [value, line] : lines_) {
    if (line) line->Flush();
  }
}

// ---------------------------------------------------------------------------------------
// INT 14h and INT 15h

void PcHost::Int14(Registers& r) {
  // What the service does to the line is seen by the short ways of the port accesses: they
  // stay open only as far as the line still allows them.
  const int lineStatusLeft = quietLineStatusLeft_;
  const int modemStatusLeft = quietModemStatusLeft_;
  Int14Service(r);
  if (lineStatusLeft > 0 || modemStatusLeft > 0) {
    Settle();
    quietLineStatusLeft_ = std::min(quietLineStatusLeft_, lineStatusLeft);
    quietModemStatusLeft_ = std::min(quietModemStatusLeft_, modemStatusLeft);
  }
}

void PcHost::Int14Service(Registers& r) {
  const uint8_t function = High(r.AX);
  if (function == 0x04) {
    Fossil(r);
    return;
  }
  if (function == 0x1E) {
    Channel(r);
    return;
  }
  switch (mode_) {
    case Int14Mode::Fossil:
      Fossil(r);
      return;
    case Int14Mode::Channel:
      Channel(r);
      return;
    case Int14Mode::None:
      return;
  }
}

void PcHost::Int15(Registers& r) {
  if (r.AX == 0x1000) sched_yield();
}

void PcHost::Status(HostLine* line, Registers& r, bool fossil) {
  uint8_t lineStatus = 0;
  uint8_t modemStatus = fossil ? 0x08 : 0x00;
  if (line != nullptr) {
    if (line->Available() > 0) lineStatus |= 0x01;
    if (HasRoom(line)) lineStatus |= 0x20;
    if (line->Held() == 0) lineStatus |= 0x40;
    modemStatus |= ModemStatus(line);
  }
  r.AX = static_cast<uint16_t>((lineStatus << 8) | modemStatus);
}

void PcHost::Receive(HostLine* line, Registers& r) {
  // As the drivers do, the call waits for a byte; only a line that has gone ends it.
  while (line != nullptr && line->Alive() && !line->WaitForByte(1000)) {
  }
  const int byte = line != nullptr ? line->TakeByte() : -1;
  r.AX = byte >= 0 ? static_cast<uint16_t>(byte) : 0x8000;
}

void PcHost::Fossil(Registers& r) {
  const int port = r.DX + 1;
  HostLine* line = LineOf(port);
  switch (High(r.AX)) {
    case 0x04:
      if (line == nullptr) return;
      mode_ = Int14Mode::Fossil;
      line->SetDtr(true);
      r.AX = kFossilSignature;
      r.BX = kFossilInfo;
      return;
    case 0x05:
      return;
    case 0x0F:
      fossilFlow_ = static_cast<uint8_t>(r.AX);
      return;
    case 0x0C: {
      const int byte = line != nullptr ? line->PeekByte() : -1;
      r.AX = byte >= 0 ? static_cast<uint16_t>(byte) : 0xFFFF;
      return;
    }
    case 0x02:
      Receive(line, r);
      return;
    case 0x03:
      Status(line, r, true);
      return;
    default:
      return;
  }
}

void PcHost::Channel(Registers& r) {
  const int port = static_cast<uint16_t>(r.DX + 8);
  HostLine* line = LineOf(port);
  switch (High(r.AX)) {
    case 0x1E:
      mode_ = Int14Mode::Channel;
      r.AX = line != nullptr ? 0x0000 : 0xFFFF;
      return;
    case 0x03:
      Status(line, r, false);
      return;
    case 0x02:
      Receive(line, r);
      return;
    case 0x12: {
      if (line == nullptr) {
        r.AX = 0;
        return;
      }
      // A buffer more than half full goes into transmission first, as the driver's
      // transmitter would have drained it meanwhile.
      line->MakeRoom();
      const std::size_t free =
          HostLine::kHighWater - std::min(line->Buffered(), HostLine::kHighWater);
      r.AX = static_cast<uint16_t>(std::min<std::size_t>(free, 0xFFFF));
      return;
    }
    case 0x0E: {
      const std::size_t count = std::min<std::size_t>(r.CX, r.Far.size());
      if (line != nullptr) line->Write(r.Far.substr(0, count));
      r.AX = static_cast<uint16_t>(count);
      return;
    }
    case 0x13:
      if (line != nullptr) line->SetDtr(true);
      return;
    case 0x0B:
      if (line != nullptr) line->SetDtr(false);
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------------------
// The 8250 and the 8259

uint8_t PcHost::ModemStatus(HostLine* line) {
  if (line == nullptr) return 0;
  const HostLine::ModemLines modem = line->Modem();
  return static_cast<uint8_t>((modem.Carrier ? kMsrDcd : 0) | (modem.ClearToSend ? kMsrCts : 0) |
                              (modem.Alive ? kMsrDsr : 0));
}

// A polling driver sends with a read of LSR (and MSR) and a write of THR for every byte;
// those take the short way when nothing else is to be done. Each counts down on its own,
// so that the three accesses of a byte do not wait on one counter.
uint8_t PcHost::In(uint16_t port) {
  if (port == quietLineStatus_ && quietLineStatusLeft_ > 0) {
    --quietLineStatusLeft_;
    return kLsrTransmitEmpty;
  }
  if (port == quietModemStatus_ && quietModemStatusLeft_ > 0) {
    --quietModemStatusLeft_;
    return quietModem_;
  }
  return InAfresh(port);
}

void PcHost::Out(uint16_t port, uint8_t value) {
  // Bounded by the line's buffer, and closed with the short way of LSR.
  if (port == quietTransmit_ && quietLineStatusLeft_ > 0 &&
      placedLine_->TryWriteByte(static_cast<char>(value))) {
    return;
  }
  OutAfresh(port, value);
}

void PcHost::Settle() {
  Unsettle();
  HostLine* line = placedLine_;
  // Only what is known without a look at the line: a look belongs to the long way.
  if (line == nullptr || uart_.RequestLevel || pic_.Irr != 0 || !line->QuietlyEmpty()) return;
  HostLine::ModemLines modem;
  if (!line->QuietModem(modem)) return;
  quietModem_ =
      static_cast<uint8_t>((modem.Carrier ? kMsrDcd : 0) | (modem.ClearToSend ? kMsrCts : 0) |
                           (modem.Alive ? kMsrDsr : 0));
  quietLineStatus_ = placed_.Base + kLineStatus;
  quietModemStatus_ = placed_.Base + kModemStatus;
  // With DLAB set the base is the divisor latch.
  quietTransmit_ = (uart_.Lcr & kDlab) == 0 ? placed_.Base + kData : -1;
  quietLineStatusLeft_ = kQuietAccesses;
  quietModemStatusLeft_ = kQuietAccesses;
}

uint8_t PcHost::InAfresh(uint16_t port) {
  const UartPlacement& at = Place();
  HostLine* line = placedLine_;
  uint8_t value = 0xFF;  // nothing answers: the bus floats high
  // Below the base the difference wraps past the UART's registers.
  const auto reg = static_cast<unsigned>(port - at.Base);
  if (port == kPicCommand) {
    value = pic_.ReadIsr ? pic_.Isr : pic_.Irr;
  } else if (port == kPicMask) {
    value = pic_.Imr;
  } else if (reg <= kScratch) {
    value = UartIn(line, static_cast<uint16_t>(reg));
  }
  AfterAccess(at, line);
  Settle();
  return value;
}

void PcHost::OutAfresh(uint16_t port, uint8_t value) {
  const UartPlacement& at = Place();
  HostLine* line = placedLine_;
  const auto reg = static_cast<unsigned>(port - at.Base);
  if (port == kPicCommand) {
    PicOut(value);
  } else if (port == kPicMask) {
    pic_.Imr = value;
  } else if (reg <= kScratch) {
    UartOut(line, static_cast<uint16_t>(reg), value);
  }
  AfterAccess(at, line);
  Settle();
}

uint8_t PcHost::UartIn(HostLine* line, uint16_t reg) {
  const bool dlab = (uart_.Lcr & kDlab) != 0;
  switch (reg) {
    case kData: {
      if (dlab) return uart_.DivisorLow;
      const int byte = line != nullptr ? line->TakeByte() : -1;
      if (byte >= 0) uart_.LastReceived = static_cast<uint8_t>(byte);
      // Reading the buffer withdraws the request; a further byte raises it anew.
      uart_.RequestLevel = false;
      return uart_.LastReceived;
    }
    case kInterruptEnable:
      return dlab ? uart_.DivisorHigh : uart_.Ier;
    case kLineStatus: {
      uint8_t status = kLsrTransmitEmpty;
      if (line != nullptr && line->Available() > 0) status |= kLsrDataReady;
      return status;
    }
    case kModemStatus:
      return ModemStatus(line);
    case kInterruptId: {
      const bool dataReady = line != nullptr && line->Available() > 0;
      return (uart_.Ier & kIerReceive) != 0 && dataReady ? 0x04 : 0x01;
    }
    case kLineControl:
      return uart_.Lcr;
    case kModemControl:
      return uart_.Mcr;
    case kScratch:
      return uart_.Scratch;
    default:
      return 0xFF;
  }
}

void PcHost::UartOut(HostLine* line, uint16_t reg, uint8_t value) {
  const bool dlab = (uart_.Lcr & kDlab) != 0;
  switch (reg) {
    case kData:
      if (dlab) {
        uart_.DivisorLow = value;
      } else if (line != nullptr) {
        line->WriteByte(static_cast<char>(value));
      }
      return;
    case kInterruptEnable:
      if (dlab) {
        uart_.DivisorHigh = value;
      } else {
        uart_.Ier = value & 0x0F;
      }
      return;
    case kLineControl:
      uart_.Lcr = value;
      return;
    case kModemControl: {
      uart_.Mcr = value & 0x1F;
      const bool dtr = (value & kMcrDtr) != 0;
      if (line != nullptr && line->Dtr() != dtr) line->SetDtr(dtr);
      return;
    }
    case kScratch:
      uart_.Scratch = value;
      return;
    default:
      return;  // FIFO control (an 8250 has none), and the read-only status registers
  }
}

void PcHost::PicOut(uint8_t value) {
  if ((value & 0x18) == 0x08) {  // OCW3
    if ((value & 0x02) != 0) pic_.ReadIsr = (value & 0x01) != 0;
    return;
  }
  if ((value & 0x10) != 0) return;  // ICW1: the BIOS's set-up stays
  const uint8_t command = value & 0xE0;
  if (command == 0x20) {  // non-specific EOI: the highest priority in service
    for (int line = 0; line < 8; ++line) {
      if ((pic_.Isr & (1 << line)) != 0) {
        pic_.Isr = static_cast<uint8_t>(pic_.Isr & ~(1 << line));
        break;
      }
    }
  } else if (command == 0x60) {  // specific EOI
    pic_.Isr = static_cast<uint8_t>(pic_.Isr & ~(1 << (value & 0x07)));
  }
}

void PcHost::LatchRequest(const UartPlacement& at, HostLine* line) {
  if (at.Irq > 7) return;  // the second controller's lines are not the door's
  const auto bit = static_cast<uint8_t>(1 << at.Irq);
  const bool level = (uart_.Mcr & kMcrOut2) != 0 && (uart_.Ier & kIerReceive) != 0 &&
                     line != nullptr && line->Available() > 0;
  if (level && !uart_.RequestLevel) pic_.Irr |= bit;
  // A request withdrawn before it was served is gone, as on the real controller.
  if (!level) pic_.Irr = static_cast<uint8_t>(pic_.Irr & ~bit);
  uart_.RequestLevel = level;
}

void PcHost::DeliverPending() {
  while (interruptsEnabled_ && !inHandler_) {
    const uint8_t pending = pic_.Irr & static_cast<uint8_t>(~pic_.Imr);
    if (pending == 0) return;
    int line = 0;
    while ((pending & (1 << line)) == 0) ++line;
    // Anything in service at this priority or above holds the request back.
    if ((pic_.Isr & ((2 << line) - 1)) != 0) return;
    const InterruptHandler& handler = vectors_[static_cast<std::size_t>(line + 8)];
    if (!handler) return;
    const auto bit = static_cast<uint8_t>(1 << line);
    pic_.Irr = static_cast<uint8_t>(pic_.Irr & ~bit);
    pic_.Isr |= bit;
    // The handler runs as after a real interrupt: with interrupts off, and the flags as
    // they were once it returns.
    InterruptHandler running = handler;
    inHandler_ = true;
    interruptsEnabled_ = false;
    running();
    inHandler_ = false;
    interruptsEnabled_ = true;
  }
}

InterruptHandler PcHost::GetVector(uint8_t vector) {
  return vectors_[vector];
}

void PcHost::SetVector(uint8_t vector, InterruptHandler handler) {
  vectors_[vector] = std::move(handler);
}

void PcHost::Disable() {
  interruptsEnabled_ = false;
}

void PcHost::Enable() {
  // Inside a handler this waits for its return, as the flags come back from the stack.
  if (inHandler_) return;
  interruptsEnabled_ = true;
  // Nothing latched and nothing received since the last access: nothing to deliver. The
  // count goes down here too, so a loop of Disable and Enable alone still looks again.
  if (quietLineStatusLeft_ > 0) {
    --quietLineStatusLeft_;
    return;
  }
  AfterAccess(Place(), placedLine_);
  Settle();
}

void PcHost::Poll() {
  // The drivers poll once a line or so: while the line's last look stands with nothing
  // received, there is nothing to latch and nothing to deliver.
  if (quietLineStatusLeft_ > 0 && placedLine_->QuietlyEmpty()) return;
  AfterAccess(Place(), placedLine_);
  Settle();
}

std::unique_ptr<PcHost> MakePcHost(PosixInputWait& wait, PcHost::PlacementLookup placement) {
  auto env = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  auto report = [](const std::string& message) { Report(message, "\r\n"); };
  return std::make_unique<PcHost>(env, &wait, std::move(placement), report);
}

}  // namespace quorl::platform
