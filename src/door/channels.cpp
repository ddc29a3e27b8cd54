#include "door/channels.h"

#include <string>

#include "door/startup_steps.h"
#include "platform/files.h"

namespace quorl {

namespace {

constexpr const char* kChannelFile = "channels.cfg";

[[noreturn]] void FailChannels(DoorState& s, const std::string& reason) {
  throw platform::FileError(kChannelFile, s.host.Files->Resolve(kChannelFile).Host, reason);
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
  // No serial driver exists in this build yet; a remote node cannot be served, and
  // pretending otherwise would lose the caller's output.
  FailChannels(s, "no serial driver for COM" + std::to_string(s.ComPort) + " in this build");
}

}  // namespace quorl
