#include "terminal/channels.h"

#include <string>

#include "door/door_event_log.h"
#include "door/lifecycle.h"
#include "door/numbers.h"
#include "platform/files.h"
#include "terminal/output.h"
#include "terminal/serial/channel_driver.h"
#include "terminal/serial/fossil_driver.h"
#include "terminal/serial/uart_driver.h"

namespace quorl {

namespace {

constexpr const char* kChannelFile = "channels.cfg";

[[noreturn]] void FailChannels(DoorState& s, const std::string& reason) {
  throw platform::FileError(kChannelFile, s.host.Files->Resolve(kChannelFile).Host, reason);
}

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

// A host that wired none of the PC services a driver needs has no line for the port.
void RequireServices(DoorState& s, bool bios, bool ports) {
  const bool missing = (bios && s.host.Bios == nullptr) ||
                       (ports && (s.host.Ports == nullptr || s.host.Interrupts == nullptr));
  if (missing)
    FailChannels(s, "no serial line for COM" + std::to_string(s.ComPort) + " on this host");
}

// A FOSSIL that does not answer ends the visit: there is no other way to the line.
void OpenFossil(DoorState& s, const ChannelSettings& c) {
  RequireServices(s, true, true);
  if (!terminal::OpenFossilDriver(s, c.Flow, c.Irq, c.Base)) {
    WriteLocal(s, "FOSSIL Driver not found. Aborting...\r\n");
    NoteVisitEnd(s, "no FOSSIL driver");
    EndProgram(s, 0);
  }
}

void OpenChannelDriver(DoorState& s, const ChannelSettings& c) {
  RequireServices(s, true, false);
  terminal::OpenChannelDriver(s, c.Flow);
}

void OpenUartDriver(DoorState& s, const ChannelSettings& c) {
  RequireServices(s, false, true);
  // The driver lives on the receive interrupt, and only lines 0 to 7 of the first
  // controller reach it.
  if (c.Irq >= terminal::kFirstControllerLines) {
    FailChannels(s, "UART interrupt line " + std::to_string(c.Irq) + " is not 0 to 7");
  }
  if (c.Base > terminal::kHighestUartBase) {
    FailChannels(s, "UART base address " + HexText(c.Base, 4) + "h is above " +
                        HexText(terminal::kHighestUartBase, 4) + "h: its registers would wrap");
  }
  terminal::OpenUartDriver(s, c.Flow, c.Irq, c.Base);
}

}  // namespace

void ReadChannelRecord(DoorState& s) {
  namespace f = records::channel;
  // Under another BBS the channel record is the one start-up made from the drop file.
  if (!s.DropFileMode()) {
    auto file = s.host.Files->OpenRecords(kChannelFile, platform::OpenMode::ReadOnly);
    // Record n describes node n (node 0 has none). A record cut short by the end of the
    // file would read as zeros and name port 0, so it counts as missing.
    constexpr auto kSize = static_cast<int64_t>(records::ChannelRecord::Size);
    if (file->Length() / kSize < s.NodeNumber) {
      // The channel record is read before the node record, so a node above NodeCount
      // without one ends here, before the start-up could find it has no caller.
      const int16_t nodeCount = records::Get(s.MainConfig, records::mainconfig::NodeCount);
      FailChannels(s, "no record for node " + std::to_string(s.NodeNumber) +
                          (s.NodeNumber > nodeCount
                               ? " (NodeCount in MAIN.CFG is " + std::to_string(nodeCount) + ")"
                               : std::string()));
    }
    file->ReadRecord(s.NodeNumber, s.Channel.Bytes);
  }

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
