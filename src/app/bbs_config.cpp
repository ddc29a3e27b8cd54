#include "app/bbs_config.h"

#include <algorithm>
#include <string>

#include "app/goodbye.h"
#include "app/startup_steps.h"
#include "door/ascii.h"
#include "door/caller_record.h"
#include "door/door_event_log.h"
#include "door/lifecycle.h"
#include "door/node_control.h"
#include "door/numbers.h"
#include "platform/files.h"
#include "platform/random.h"
#include "terminal/channels.h"
#include "terminal/keys.h"
#include "terminal/output.h"

namespace quorl {

namespace {

constexpr const char* kSysPathsFile = "syspaths.cfg";
constexpr const char* kMainConfigFile = "MAIN.CFG";

[[noreturn]] void FailFile(DoorState& s, const char* dosPath, const std::string& reason) {
  throw platform::FileError(dosPath, s.host.Files->Resolve(dosPath).Host, reason);
}

std::string CommandLineText(std::string_view line) {
  return AsciiUpper(line.substr(std::min(line.find_first_not_of(' '), line.size())));
}

// Both files hold exactly one record. A short one is damaged, not a record of blanks.
// Returns false for an empty file.
template <std::size_t N>
bool ReadSingleRecord(DoorState& s, const char* dosPath, records::Record<N>& into) {
  auto file = s.host.Files->OpenRecords(dosPath, platform::OpenMode::ReadOnly);
  int64_t length = file->Length();
  if (length == 0) return false;
  if (length < static_cast<int64_t>(N)) FailFile(s, dosPath, "shorter than one record");
  file->ReadRecord(1, into.Bytes);
  return true;
}

// A remote caller may not hold the sysop's level unless the BBS allows remote sysops.
// Only the door's copy changes.
void CapSecurityLevel(DoorState& s) {
  namespace f = records::caller;
  if (records::Get(s.MainConfig, records::mainconfig::RemoteSysop) == 0 && s.LocalMode == 0 &&
      records::Get(s.Caller, f::SecurityLevel) >= 255) {
    records::Set(s.Caller, f::SecurityLevel, int16_t{254});
  }
}

}  // namespace

void LoadBbsPaths(DoorState& s) {
  namespace f = records::syspaths;
  // An empty file leaves every directory empty: the BBS files are then in the
  // current directory.
  s.SysPaths.Bytes.fill(' ');
  s.DataDir.clear();
  s.TextDir.clear();
  s.NodeDir.clear();
  if (!ReadSingleRecord(s, kSysPathsFile, s.SysPaths)) return;
  // A blank entry becomes "\", the root, not the current directory.
  s.DataDir = records::GetText(s.SysPaths, f::DataDir) + "\\";
  s.TextDir = records::GetText(s.SysPaths, f::TextDir) + "\\";
  s.NodeDir = records::GetText(s.SysPaths, f::NodeDir) + "\\";
}

void LoadMainConfig(DoorState& s) {
  namespace f = records::mainconfig;
  // An empty MAIN.CFG is as damaged as a short one.
  if (!ReadSingleRecord(s, kMainConfigFile, s.MainConfig)) {
    FailFile(s, kMainConfigFile, "shorter than one record");
  }
  s.CommDriver = records::Get(s.MainConfig, f::CommDriver);
  int16_t nodeCount = records::Get(s.MainConfig, f::NodeCount);
  if (nodeCount < 1 || nodeCount > 64) records::Set(s.MainConfig, f::NodeCount, int16_t{4});
  int32_t idle = records::Get(s.MainConfig, f::IdleTimeout);
  if (idle < 90) records::Set(s.MainConfig, f::IdleTimeout, int32_t{90});
  s.IdleTimeout = records::Get(s.MainConfig, f::IdleTimeout);
}

namespace {

// For the report on a node number out of range: MAIN.CFG's NodeCount when the file can be
// read, without ending the program over it.
std::string MainConfigNodeCount(DoorState& s) {
  try {
    records::MainConfigRecord config;
    if (ReadSingleRecord(s, kMainConfigFile, config)) {
      return "NodeCount in MAIN.CFG is " +
             std::to_string(records::Get(config, records::mainconfig::NodeCount));
    }
  } catch (const platform::FileError&) {
  }
  return "MAIN.CFG cannot be read";
}

// Why a visit ends before it began: a node the BBS has no record for, or a caller number
// that names no record of userfile.dat.
void ReportNoCaller(DoorState& s, int16_t callerCount) {
  const int16_t nodeCount = records::Get(s.MainConfig, records::mainconfig::NodeCount);
  const std::string node = "node " + std::to_string(s.NodeNumber);
  if (s.NodeNumber > nodeCount) {
    ReportToSysop(s, node + " is not in control.dat (NodeCount " + std::to_string(nodeCount) +
                         ": nodes 0 to " + std::to_string(nodeCount) + ")");
    NoteVisitEnd(s, "no such node");
    return;
  }
  ReportToSysop(s, node + ": caller record " + std::to_string(s.CallerRecordNumber) +
                       " is not in userfile.dat (" + std::to_string(callerCount) + " records)");
  NoteVisitEnd(s, "no caller record");
}

}  // namespace

void LoadBbsConfig(DoorState& s) {
  std::string line = CommandLineText(s.CommandLine);
  int32_t node = RoundHalfEven(LeadingNumber(line));
  if (node < 0 || node > 64) {
    ReportToSysop(s, "node " + std::to_string(node) +
                         " is not a node of this BBS (nodes are 0 to 64, " +
                         MainConfigNodeCount(s) + ")");
    NoteVisitEnd(s, "no such node");
    s.RefusedNode = node;
    EndProgram(s, 0);
  }
  s.NodeNumber = static_cast<int16_t>(node);

  LoadBbsPaths(s);
  s.host.Random->Seed(RoundHalfEven(7 * LeadingNumber(line.substr(0, 4)) + 7));
  LoadMainConfig(s);
  LoadColourTable(s);
  // The local console is the host's Console, open before the door starts.
  LoadChannels(s);
  LoadVisitRecords(s);
}

void LoadVisitRecords(DoorState& s) {
  namespace node = records::node;
  namespace caller = records::caller;

  OpenNodeFile(s);
  ReadNodeRecord(s);
  CloseNodeFile(s);
  s.CallerRecordNumber = records::Get(s.Node, node::NodeCallerNumber);
  s.LogonMinute = records::Get(s.Node, node::NodeLogonMinute);
  s.NodeDate = records::GetRawText(s.Node, node::NodeRecordDate);
  int32_t speed = records::Get(s.Node, node::NodeSpeed);
  // Node 0 is the local console and has no line: it stays local whatever its record
  // says, since there is no driver to reach a remote caller through.
  if (s.NodeNumber > 0) s.LocalMode = speed == 0 ? 1 : 0;
  s.ConnectSpeed = speed;

  int16_t count = OpenUserFile(s);
  if (s.CallerRecordNumber < 1 || s.CallerRecordNumber > count) {
    CloseUserFile(s);
    ReportNoCaller(s, count);
    ReturnToBbs(s);
  }
  ReadCallerRecord(s);
  CloseUserFile(s);

  CapSecurityLevel(s);
  int16_t mode = records::Get(s.Caller, caller::GraphicsMode);
  if (s.LocalMode == 1 && mode == 3) mode = 2;  // the local screen cannot show mode 3
  s.GraphicsMode = mode;
  s.PageLength = records::Get(s.Caller, caller::PageLength);
  s.TextColour.clear();
  s.PromptColour.clear();
  s.InputColour.clear();
  if (s.GraphicsMode != 0) {
    s.TextColour = ColourCodeText(records::Get(s.Caller, caller::TextColourNumber));
    s.PromptColour = ColourCodeText(records::Get(s.Caller, caller::PromptColourNumber));
    s.InputColour = ColourCodeText(records::Get(s.Caller, caller::InputColourNumber));
  }

  // The day check reads the record again, so that what the BBS wrote meanwhile survives.
  // If the file lost the record in between, writing it would put a record of zeros
  // where none was; the caller is then no longer there to serve.
  const RecordUpdate dayCheck = UpdateCallerRecord(s, [&s](records::CallerRecord& record) {
    if (records::GetRawText(record, caller::LastCallDate) != s.NodeDate) {
      records::Set(record, caller::MinutesUsedToday, int16_t{0});
    }
  });
  if (dayCheck == RecordUpdate::Gone) {
    const int16_t now = OpenUserFile(s);
    CloseUserFile(s);
    ReportNoCaller(s, now);
    ReturnToBbs(s);
  }
  s.MinutesAvailable = static_cast<int16_t>(records::Get(s.Caller, caller::DailyMinutes) -
                                            records::Get(s.Caller, caller::MinutesUsedToday));
  UpdateTimeLeft(s);
  CapSecurityLevel(s);

  s.CR = "\r";
  s.LF = "\n";
  s.ESC = "\x1b";
}

}  // namespace quorl
