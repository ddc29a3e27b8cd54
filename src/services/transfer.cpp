#include "services/transfer.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "door/activity_log.h"
#include "door/caller_record.h"
#include "door/door_clock.h"
#include "door/door_event_log.h"
#include "door/door_files.h"
#include "door/node_control.h"
#include "door/numbers.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "services/run_external.h"
#include "terminal/channels.h"
#include "terminal/output.h"
#include "terminal/prompts.h"
#include "terminal/serial/serial.h"

namespace quorl {

namespace {

constexpr int kMaxProtocols = 20;

// Added to the caller's minutes left for the default transfer time limit.
constexpr int kTransferMarginMinutes = 60;

// The seconds the transfer program may run. Unset, the caller's minutes left plus a
// margin: the carrier watch already ends a transfer whose caller has gone, so the limit
// only frees a node whose program hangs with the caller still there, and it must never
// cut a download short that the caller's time allows.
int TransferTimeoutSeconds(const DoorState& s) {
  if (s.host.TransferTimeoutSeconds != Host::kTransferTimeoutFromTimeLeft) {
    return s.host.TransferTimeoutSeconds;
  }
  const int minutesLeft = std::max<int>(s.TimeRemaining, 0);
  return (minutesLeft + kTransferMarginMinutes) * 60;
}

struct ProtocolMenu {
  std::vector<records::ProtocolRecord> Offered;  // in file order
  std::string Keys;                              // one key per offered record, then "Q?"
  std::string DefaultName;
};

void OfferProtocol(const records::ProtocolRecord& record, int16_t flaggedOnly,
                   const std::string& defaultKey, ProtocolMenu& menu) {
  const bool flagged = records::Get(record, records::protocol::ProtocolFlag) == 1;
  if (flaggedOnly != 0 && !flagged) return;
  const std::string key = records::GetRawText(record, records::protocol::Key);
  menu.Keys += key;
  if (key == defaultKey) menu.DefaultName = records::GetText(record, records::protocol::Name);
  menu.Offered.push_back(record);
}

// Reads the offered protocols: the first 20 records of the file, all of them or only the
// flagged ones. A missing file offers none (it is not created). Under another BBS they
// are quorl.conf's.
ProtocolMenu ReadProtocols(DoorState& s, std::string_view protocolFile, int16_t flaggedOnly) {
  ProtocolMenu menu;
  const std::string defaultKey = records::GetRawText(s.Caller, records::caller::DefaultProtocol);
  if (s.DropFileMode()) {
    for (std::size_t n = 0; n < s.Protocols.size() && n < static_cast<std::size_t>(kMaxProtocols);
         ++n) {
      OfferProtocol(s.Protocols[n], flaggedOnly, defaultKey, menu);
    }
  } else if (FileSize(s, protocolFile) > 0) {
    auto file = s.host.Files->OpenRecords(protocolFile, platform::OpenMode::ReadOnly);
    const int64_t count = file->Length() / static_cast<int64_t>(records::ProtocolRecord::Size);
    for (int64_t n = 1; n <= count && n <= kMaxProtocols; ++n) {
      records::ProtocolRecord record;
      file->ReadRecord(n, record.Bytes);
      OfferProtocol(record, flaggedOnly, defaultKey, menu);
    }
  }
  menu.Keys += "Q?";
  return menu;
}

void ShowProtocolList(DoorState& s, const ProtocolMenu& menu) {
  RuleLine(s, 24);
  for (const records::ProtocolRecord& record : menu.Offered) {
    SendLine(s, "(" + records::GetRawText(record, records::protocol::Key) + ") " +
                    records::GetRawText(record, records::protocol::Name));
  }
  SendLine(s, "(Q) Quit");
  RuleLine(s, 24);
}

// The caller's choice is kept as the default for the next transfer, written back into a
// freshly read record so the BBS's own changes survive.
// A caller the BBS removed meanwhile keeps no default; the transfer goes on.
void SaveDefaultProtocol(DoorState& s, const std::string& key) {
  UpdateCallerRecord(s, [&key](records::CallerRecord& record) {
    records::SetText(record, records::caller::DefaultProtocol, key);
  });
}

// Replaces every occurrence of the placeholder; the inserted text is not searched again.
void ReplaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    text.replace(at, placeholder.size(), value);
    at += value.size();
  }
}

}  // namespace

void ChooseProtocol(DoorState& s, std::string_view protocolFile, std::string& command,
                    int16_t flaggedOnly) {
  command.clear();
  const ProtocolMenu menu = ReadProtocols(s, protocolFile, flaggedOnly);
  NewLine(s);
  if (menu.DefaultName.empty()) ShowProtocolList(s, menu);
  for (;;) {
    std::string answer;
    if (menu.DefaultName.empty()) {
      HotKeyPrompt(s, answer, menu.Keys, "Protocol (? for list):");
    } else {
      HotKeyPrompt(s, answer, menu.Keys + "\r",
                   "Protocol (? for list) [Enter=" + menu.DefaultName + "]:");
    }
    if (s.Online == 0) return;
    NewLine(s);
    if (answer == "Q") return;
    if (answer == "?") {
      ShowProtocolList(s, menu);
      continue;
    }
    if (answer == "\r") answer = records::GetRawText(s.Caller, records::caller::DefaultProtocol);
    SaveDefaultProtocol(s, answer);
    const std::size_t position = menu.Keys.find(answer);
    if (position < menu.Offered.size()) {
      command = records::GetText(menu.Offered[position], records::protocol::Command);
    }
    return;
  }
}

void ExpandCommandLine(DoorState& s, std::string& command, std::string_view fileList) {
  const std::string values[9] = {
      IntText(s.ComPort),
      LongText(s.ConnectSpeed),
      std::string(fileList),
      s.FlowControlText,
      LongText(records::Get(s.Channel, records::channel::PortSpeed)),
      HexText(records::Get(s.Channel, records::channel::UartBase)),
      HexText(records::Get(s.Channel, records::channel::UartIrq)),
      IntText(s.NodeNumber),
      records::GetText(s.SysPaths, records::syspaths::SysPath9),
  };
  for (int p = 1; p <= 9; ++p) {
    ReplaceAll(command, "%" + std::to_string(p), values[p - 1]);
  }
}

void PurgeRemoteInput(DoorState& s) {
  const int32_t start = WholeSecondReading(s);
  while (RemoteKeyReady(s) != 0) {
    RemoteGetKey(s);
    if (ElapsedSeconds(WholeSecondReading(s), start) >= 5) return;
  }
}

void SendFiles(DoorState& s, int16_t flaggedOnly, std::string_view fileList) {
  if (fileList.empty()) return;
  std::string command;
  ChooseProtocol(s, "download.cfg", command, flaggedOnly);
  if (command.empty()) return;
  ExpandCommandLine(s, command, fileList);
  NewLine(s);
  SendLine(s, "Ready to Send File(s) (Ctrl-X to Cancel)");
  SetNodeAction(s, "Downloading");
  const std::string protocol = records::GetRawText(s.Caller, records::caller::DefaultProtocol);
  if (s.LocalMode != 0) {
    SendLine(s, command);
    LogEvent(s, "transfer", {{"protocol", protocol}, {"command", command}, {"run", "no (local)"}});
    return;
  }
  // The protocol program writes its log where DSZLOG names; an old one must not be read as
  // this transfer's.
  if (s.host.Environment != nullptr) {
    const std::optional<std::string> log = s.host.Environment->Get("DSZLOG");
    if (log.has_value() && !log->empty()) RemoveFile(s, *log);
  }
  ClearLocalScreen(s);
  WriteLocal(s, "#" + LongText(s.CallerRecordNumber) + " " +
                    records::GetText(s.Caller, records::caller::CallerName) + " (" +
                    records::GetText(s.Caller, records::caller::CallerName2) + ") SL" +
                    SignedText(records::Get(s.Caller, records::caller::SecurityLevel)) + "\r\n");
  if (s.ComPort != 0) CloseComm(s);
  platform::CommandOptions options;
  options.TimeoutSeconds = TransferTimeoutSeconds(s);
  const double started = ClockReading(s);
  const platform::CommandResult result = RunExternal(s, command, options);
  LogEvent(s, "transfer",
           WithReason({{"protocol", protocol},
                       {"command", command},
                       {"exit", ExitText(result)},
                       {"seconds", SecondsText(SecondsSince(s, started))}},
                      result));
  if (s.ComPort != 0) LoadChannels(s);
  WaitSeconds(s, 2);
  PurgeRemoteInput(s);
  ClearLocalScreen(s);
  NewLine(s);
}

}  // namespace quorl
