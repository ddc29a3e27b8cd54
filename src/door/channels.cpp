#include "door/channels.h"

#include <cstdio>
#include <memory>
#include <string>

#include "door/event_log.h"
#include "door/lifecycle.h"
#include "door/startup_steps.h"
#include "platform/files.h"
#include "terminal/output.h"
#include "terminal/serial_drivers.h"
#include "terminal/uart_driver.h"

namespace quorl {

namespace {

constexpr const char* kChannelFile = "channels.cfg";

[[noreturn]] void FailChannels(DoorState& s, const std::string& reason) {
  throw platform::FileError(kChannelFile, s.host.Files->Resolve(kChannelFile).Host, reason);
}

constexpr uint16_t kFossilInitialise = 0x0400;
constexpr uint16_t kFossilPresent = 0x1954;
constexpr uint16_t kFossilFlowControl = 0x0F00;
constexpr uint16_t kChannelInitialise = 0x1E00;
constexpr int16_t kRtsOn = 2;
constexpr uint16_t kFirstControllerLines = 8;

struct ChannelSettings {
  int16_t Flow;
  uint16_t Irq;
  uint16_t Base;
};

ChannelSettings Settings(const DoorState& s) {
  namespace f = records::channel;
  return {records::Get(s.Channel, f::FlowControl), records::Get(s.Channel, f::UartIrq),
          records::Get(s.Channel, f::UartBase)};
}

std::string HexWord(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

// A host that wired none of the PC services a driver needs has no line for the port.
void RequireServices(DoorState& s, bool bios, bool ports) {
  const bool missing = (bios && s.host.Bios == nullptr) ||
                       (ports && (s.host.Ports == nullptr || s.host.Interrupts == nullptr));
  if (missing)
    FailChannels(s, "no serial line for COM" + std::to_string(s.ComPort) + " on this host");
}

void OpenFossil(DoorState& s, const ChannelSettings& c) {
  RequireServices(s, true, true);
  // The own driver's settings stay for the direct UART accesses of FOSSIL mode; its
  // interrupt handler does not.
  auto uart = std::make_shared<terminal::UartState>();
  terminal::UartInit(s, uart, static_cast<uint16_t>(c.Flow), c.Irq, c.Base, s.ComPort);
  terminal::UartShutdown(s, *uart);

  const auto port = static_cast<uint16_t>(s.ComPort - 1);
  s.Regs.AX = kFossilInitialise;
  s.Regs.DX = port;
  terminal::CallInt14(s);
  if (s.Regs.AX != kFossilPresent) {
    WriteLocal(s, "FOSSIL Driver not found. Aborting...\r\n");
    NoteVisitEnd(s, "no FOSSIL driver");
    EndProgram(s, 0);
  }
  // AL is 0, 2 or 4 for off, on and slow. An out-of-range setting must not carry into
  // AH, which would call another function of the FOSSIL.
  s.Regs.AX = static_cast<uint16_t>(kFossilFlowControl | ((2 * c.Flow) & 0xFF));
  s.Regs.DX = port;
  terminal::CallInt14(s);
  terminal::UartSetRts(s, *uart, kRtsOn);
  s.Driver = terminal::MakeFossilDriver(std::move(uart));
}

void OpenChannelDriver(DoorState& s, const ChannelSettings& c) {
  RequireServices(s, true, false);
  s.Regs.AX = kChannelInitialise;
  s.Regs.BX = static_cast<uint16_t>(10 * c.Flow);
  s.Regs.DX = static_cast<uint16_t>(s.ComPort - 8);
  terminal::CallInt14(s);
  s.Driver = terminal::MakeChannelDriver();
}

void OpenUartDriver(DoorState& s, const ChannelSettings& c) {
  RequireServices(s, false, true);
  // The driver lives on the receive interrupt, and only lines 0 to 7 of the first
  // controller reach it.
  if (c.Irq >= kFirstControllerLines) {
    FailChannels(s, "UART interrupt line " + std::to_string(c.Irq) + " is not 0 to 7");
  }
  if (c.Base > terminal::kHighestUartBase) {
    FailChannels(s, "UART base address " + HexWord(c.Base) + "h is above " +
                        HexWord(terminal::kHighestUartBase) + "h: its registers would wrap");
  }
  auto uart = std::make_shared<terminal::UartState>();
  terminal::UartInit(s, uart, static_cast<uint16_t>(c.Flow), c.Irq, c.Base, s.ComPort);
  terminal::UartSetRts(s, *uart, kRtsOn);
  s.Driver = terminal::MakeUartDriver(std::move(uart));
}

}  // namespace

void ReadChannelRecord(DoorState& s) {
  namespace f = records::channel;
  auto file = s.host.Files->OpenRecords(kChannelFile, platform::OpenMode::ReadOnly);
  // Record n describes node n (node 0 has none). A record cut short by the end of the
  // file would read as zeros and name port 0, so it counts as missing.
  constexpr auto kSize = static_cast<int64_t>(records::ChannelRecord::Size);
  if (file->Length() / kSize < s.NodeNumber) {
    FailChannels(s, "no record for node " + std::to_string(s.NodeNumber));
  }
  file->ReadRecord(s.NodeNumber, s.Channel.Bytes);
  file.reset();

  s.ComPort = records::Get(s.Channel, f::PortNumber);
  switch (records::Get(s.Channel, f::FlowControl)) {
    case 0:
      s.FlowControlText = "off";
      break;
    case 1:
      s.FlowControlText = "on";
      break;
    case 2:
      s.FlowControlText = "slow";
      break;
    default:
      break;  // an unknown setting keeps the text of the last reading
  }
  if (s.ComPort > 8) s.CommDriver = 2;
}

void LoadChannels(DoorState& s) {
  if (s.NodeNumber == 0) {
    // The local console node has no line.
    s.ComPort = 0;
    s.LocalMode = 1;
    return;
  }
  s.LocalMode = 0;
  ReadChannelRecord(s);
  const ChannelSettings settings = Settings(s);
  if (s.host.Wiring != nullptr) s.host.Wiring->WireUart(settings.Base, settings.Irq, s.ComPort);
  switch (s.CommDriver) {
    case 1:
      OpenFossil(s, settings);
      break;
    case 2:
      OpenChannelDriver(s, settings);
      break;
    default:
      OpenUartDriver(s, settings);
      break;
  }
}

}  // namespace quorl
