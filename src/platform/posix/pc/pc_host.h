#pragma once
// The PC behind the door's serial drivers, on a POSIX host, put together from its
// devices: INT 14h as a FOSSIL (int14_fossil.h) and as the channel driver
// (int14_channel.h), INT 15h, the 8250 UART (uart8250.h) with its StatusCache
// (status_cache.h), and the 8259 (pic8259.h), all reaching the host lines that
// QUORL_COM1..QUORL_COM64 and QUORL_LINE name (line_registry.h). Touches nothing but
// those lines.
//
// INT 14h answers as the driver last initialised: AH=04h makes it the FOSSIL, AH=1Eh the
// channel driver (the two assign different meanings to the same function numbers).
// Before either, only the two initialisations answer. INT 15h AX=1000h gives up the time
// slice (sched_yield).
//
// The UART sits where it was last wired (WireUart: the door names its channel record's
// base, IRQ and port before it opens a driver); until then at 3F8h, IRQ 4, with nothing
// connected. A host built with a placement lookup asks it afresh at every access that is
// not answered from the StatusCache instead, for a UART that may move at any time.
//
// The interrupt rule. The UART's request is latched on its rising edge (reading RBR
// withdraws it, and the next waiting byte raises it again). A latched request on line
// irq is delivered, by calling vector irq+8, when:
//   - the line's bit at 21h is clear,
//   - no interrupt of that or a higher priority is in service (set at delivery, cleared
//     by EOI), and
//   - interrupts are enabled (Enable after Disable) and no handler is running,
// and only at the delivery points: Enable, every port access (after it took effect), and
// Poll. A handler runs with interrupts disabled, as after a real interrupt; when it
// returns, the next request is looked at, so a handler is never re-entered, and a handler
// that sends no EOI blocks its line. An empty vector takes no delivery. The StatusCache
// answers a point only when nothing is latched and nothing was received.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/pc.h"
#include "platform/posix/line/line_registry.h"
#include "platform/posix/pc/int14_channel.h"
#include "platform/posix/pc/int14_fossil.h"
#include "platform/posix/pc/pic8259.h"
#include "platform/posix/pc/status_cache.h"
#include "platform/posix/pc/uart8250.h"

namespace quorl::platform {

class PosixInputWait;

// The port bus comes first: its calls, one to three per byte a polled driver sends, need
// no adjustment of the object address.
class PcHost final : public PortBus,
                     public SoftwareInterrupts,
                     public InterruptSystem,
                     public UartWiring {
 public:
  using EnvironmentLookup = LineRegistry::EnvironmentLookup;
  using PlacementLookup = std::function<UartPlacement()>;
  using Reporter = LineRegistry::Reporter;

  static constexpr int kMaxPort = LineRegistry::kMaxPort;
  static constexpr uint8_t kPowerOnMask = Pic8259::kPowerOnMask;

  // wait (may be null) gets every line that is opened; report gets one line per setting
  // that cannot be opened. placement may be empty: the UART then stays where WireUart put
  // it.
  PcHost(EnvironmentLookup env, PosixInputWait* wait, PlacementLookup placement, Reporter report,
         HostLineOptions lineOptions = {});
  ~PcHost() override;

  void Int14(Registers& r) override;
  void Int15(Registers& r) override;

  uint8_t In(uint16_t port) override {
    uint8_t value;
    if (cache_.Read(port, value)) return value;
    return InAfresh(port);
  }
  void Out(uint16_t port, uint8_t value) override {
    if (cache_.Write(port, value)) return;
    OutAfresh(port, value);
  }

  // While the StatusCache answers, a run of bytes goes into the line's buffer in one
  // step; each byte it cannot answer goes the long way, as In and Out would take it. Most
  // texts go whole in the first step, which needs nothing else.
  PolledSendResult SendPolled(uint16_t base, std::string_view bytes, bool ctsWait) override {
    const std::size_t sent = cache_.SendQuietly(base, bytes, ctsWait);
    if (sent == bytes.size()) return {sent, 0, 0};
    return SendPolledOn(base, bytes, sent, ctsWait);
  }

  InterruptHandler GetVector(uint8_t vector) override;
  void SetVector(uint8_t vector, InterruptHandler handler) override;
  void Disable() override;
  void Enable() override;
  void Poll() override;

  void WireUart(uint16_t base, uint16_t irq, int port) override;

  HostLine* LineOf(int port) { return lines_.LineOf(port); }
  void AssignLine(int port, std::string setting, bool telnetAgreed) {
    lines_.AssignLine(port, std::move(setting), telnetAgreed);
  }
  // See LineRegistry.
  int ProgramDescriptor(int port, bool output = false);
  void FlushLines();
  bool TendPrograms(int wakeFd, int maxMilliseconds);
  void ReleasePrograms();

 private:
  enum class Int14Mode { None, Fossil, Channel };

  // The service alone, and with the cache open; out of line, so that a call with the
  // cache closed is a jump.
  [[gnu::noinline]] void Int14Service(Registers& r);
  // The initialisations, which change the mode the other functions are served in.
  [[gnu::noinline]] void Int14Initialise(Registers& r);
  [[gnu::noinline]] void Int14BesideTheCache(Registers& r);
  // The long ways, kept out of line so that the short ways stay small.
  [[gnu::noinline]] uint8_t InAfresh(uint16_t port);
  [[gnu::noinline]] void OutAfresh(uint16_t port, uint8_t value);
  [[gnu::noinline]] void AtDeliveryPoint();
  // SendPolled once the first step sent the first `sent` bytes and stopped.
  [[gnu::noinline]] PolledSendResult SendPolledOn(uint16_t base, std::string_view bytes,
                                                  std::size_t sent, bool ctsWait);
  // Before a long way: the cache closed, and the placement asked when there is a lookup.
  void Place();
  // At a delivery point: looks at the UART's request, latching an edge, and delivers what
  // is pending. Most points find nothing requested and nothing received, which changes
  // nothing.
  void AfterAccess() {
    // The request is as the line left it: nothing latched, and nothing to latch.
    if (!uart_.RequestLevel() && !pic_.AnyRequest() && !uart_.CouldRequest()) return;
    LatchRequest();
    if (pic_.AnyUnmaskedRequest()) DeliverPending();
  }
  void LatchRequest();
  void DeliverPending();
  // After a long way: the cache opened again when nothing is latched.
  void Settle();

  StatusCache cache_;
  Uart8250 uart_;
  Pic8259 pic_;
  LineRegistry lines_;
  Int14Fossil fossil_;
  Int14Channel channel_;
  PlacementLookup placement_;
  Int14Mode mode_ = Int14Mode::None;
  std::array<InterruptHandler, 256> vectors_;
  bool interruptsEnabled_ = true;
  bool inHandler_ = false;
  PosixInputWait* wait_;
  int waitHandle_ = 0;
};

// The PC host the program runs with: the real environment, errors opening a line reported
// on standard error, and the UART where the door wires it.
std::unique_ptr<PcHost> MakePcHost(PosixInputWait& wait);

}  // namespace quorl::platform
