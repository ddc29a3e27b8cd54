#pragma once
// A remote node on the real PC host (platform/posix PcHost), for suites that run over
// both it and the fake PC: channels.cfg is written for node 1 from a line setup, the
// node's line is one end of a socket pair whose other end the test holds as the caller,
// and every call the door makes on the PC is traced as FakePc traces it.
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc.h"
#include "platform/posix/pc/pc_host.h"
#include "support/bbs_fixture.h"
#include "support/line_fixture.h"

namespace quorl::testing {

// Passes every call on to a PcHost and notes it in Trace, in FakePc's form. Interrupts
// the host delivers are noted as "IRQ nn" before the handler runs. A polled send goes
// through the bus's own loop, so each of its accesses is noted.
class TracingPc : public platform::SoftwareInterrupts,
                  public platform::PortBus,
                  public platform::InterruptSystem {
 public:
  explicit TracingPc(platform::PcHost& host) : host_(host) {}

  void Int14(platform::Registers& r) override;
  void Int15(platform::Registers& r) override;
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;
  platform::InterruptHandler GetVector(uint8_t vector) override;
  void SetVector(uint8_t vector, platform::InterruptHandler handler) override;
  void Disable() override;
  void Enable() override;
  void Poll() override;

  std::vector<std::string> Trace;
  std::vector<std::string> TakeTrace();

 private:
  platform::PcHost& host_;
};

class PcHostLineFixture : public LineNodeFixture {
 public:
  explicit PcHostLineFixture(const LineSetup& setup);
  ~PcHostLineFixture();
  PcHostLineFixture(const PcHostLineFixture&) = delete;
  PcHostLineFixture& operator=(const PcHostLineFixture&) = delete;

  std::unique_ptr<platform::PcHost> Host;
  std::unique_ptr<TracingPc> Pc;

  // Load, then the caller on line; the trace and the bytes the caller got so far are
  // dropped.
  void Open();
  // The caller types bytes, or hangs up.
  void Type(std::string_view bytes);
  void HangUp();
  // What the caller has received since the last call, after everything held was written.
  std::string TakeSent();

 private:
  int door_ = -1;
  int caller_ = -1;
};

}  // namespace quorl::testing
