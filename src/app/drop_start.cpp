/*
 * Starts the door from another BBS's drop file by building in memory the configuration, caller,
 * channel, node and protocol records that the rest of the door works from. LoadDropFileConfig
 * reads quorl.conf and the drop file first, then fills the shared DoorState from both. Bad input
 * ends in a platform::FileError naming the file, while PeekDropFacts turns that error into an
 * empty result. The order of the fill matters, because later steps read back values that earlier
 * ones put in the records.
 */
#include "app/drop_start.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "door/door_clock.h"
#include "door/door_conf.h"
#include "door/drop_file.h"
#include "door/numbers.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/line_choice.h"
#include "platform/random.h"
#include "terminal/channels.h"
#include "terminal/keys.h"
#include "terminal/output.h"

namespace quorl {

namespace {

constexpr const char* kConfFile = "quorl.conf";
constexpr const char* kDefaultBbsName = "the BBS";
constexpr const char* kDefaultSysopName = "Sysop";
// The caller's line is reached through the channel driver, the fastest of the three,
// on its first channel.
constexpr int16_t kDropCommDriver = 2;
// The channel record and the host's UseLine call both take this number, so the two name the same
// port.
constexpr int16_t kDropComPort = 9;

// Never returns, so callers may use a value straight after the test that led here. The error
// carries both the path as given and the host path it resolves to.
[[noreturn]] void Fail(DoorState& s, const std::string& dosPath, const std::string& reason) {
  throw platform::FileError(dosPath, s.host.Files->Resolve(dosPath).Host, reason);
}

// The file's lines, at most maxLines of at most maxBytes each (the rest of a longer line
// is dropped); nothing when the file cannot be opened.
std::optional<std::vector<std::string>> ReadLines(DoorState& s, const std::string& dosPath,
                                                  std::size_t maxLines, std::size_t maxBytes) {
  std::unique_ptr<platform::TextReader> reader = s.host.Files->OpenText(dosPath);
  if (!reader) return std::nullopt;
  std::vector<std::string> lines;
  std::string line, piece;
  bool lineEnds = false;
  while (lines.size() < maxLines && reader->ReadPiece(piece, maxBytes, lineEnds)) {
    // A long line can come in several pieces. With maxBytes 10 and pieces of 10, 10 and 5 bytes,
    // the first fills the line and the others add nothing, but reading goes on to the line's end
    // so that the next line starts in the right place.
    if (line.size() < maxBytes) line += piece.substr(0, maxBytes - line.size());
    if (!lineEnds) continue;
    // Trailing spaces go. A line of nothing but spaces becomes empty yet is still stored, which
    // keeps the line numbers in error messages right.
    const std::size_t end = line.find_last_not_of(' ');
    line.erase(end == std::string::npos ? 0 : end + 1);
    lines.push_back(std::move(line));
    // A moved-from string has no guaranteed content, so it is cleared before the next line is
    // gathered and before the leftover test after the loop.
    line.clear();
  }
  // Text still held here is a last line with no line end; it is kept if there is room.
  if (!line.empty() && lines.size() < maxLines) lines.push_back(std::move(line));
  return lines;
}

// Both separators count. A path ending in one gives an empty name, and a path without one comes
// back whole.
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// NodeFromName below 0 means the name gave no node, and ReadDropSite then looks no further at it.
struct FoundDropFile {
  std::string Path;
  DropKind Kind;
  int NodeFromName;
};

// PATH names the drop file, or a directory holding one: the first there of DOOR32.SYS,
// DOOR.SYS, the node's DORINFOn.DEF, DORINFO1.DEF and CHAIN.TXT, in any case.
FoundDropFile FindDropFile(DoorState& s) {
  const std::string& path = s.DropFilePath;
  int node = -1;
  // The name alone settles this, before the disk is touched, so a missing file with a known name
  // is reported only when its lines are read.
  if (const std::optional<DropKind> kind = DropKindOfName(BaseName(path), node)) {
    return {path, *kind, node};
  }
  std::vector<std::string> names{"DOOR32.SYS", "DOOR.SYS"};
  // Node 1 needs no entry of its own, as DORINFO1.DEF is in the list anyway. Node 3 puts
  // DORINFO3.DEF ahead of it.
  if (s.NodeOverride > 1) names.push_back("DORINFO" + std::to_string(s.NodeOverride) + ".DEF");
  names.insert(names.end(), {"DORINFO1.DEF", "CHAIN.TXT"});
  std::string dir = path;
  if (!dir.ends_with('/') && !dir.ends_with('\\')) dir += '/';
  for (const std::string& name : names) {
    const std::string candidate = dir + name;
    // Opening serves only as a test of presence; the reader is closed at once and ReadLines opens
    // the file again.
    if (s.host.Files->OpenText(candidate) == nullptr) continue;
    const std::optional<DropKind> kind = DropKindOfName(name, node);
    // The kind is used unchecked, so each name put in the list above must be one DropKindOfName
    // knows.
    return {candidate, *kind, node};
  }
  Fail(s, path,
       "neither a drop file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT) nor a directory "
       "holding one");
}

// For both names quorl.conf wins, then the drop file, then the default. A name set but empty in
// quorl.conf still wins, whereas an empty one in the drop file counts as absent.
void SetMainConfig(DoorState& s, const DoorConf& conf, const DropFacts& facts) {
  namespace f = records::mainconfig;
  s.MainConfig.Bytes.fill(0);
  const std::string bbsName = conf.BbsName             ? *conf.BbsName
                              : !facts.BbsName.empty() ? facts.BbsName
                                                       : kDefaultBbsName;
  records::SetText(s.MainConfig, f::BbsName, bbsName);
  const std::string sysopName = conf.SysopName             ? *conf.SysopName
                                : !facts.SysopName.empty() ? facts.SysopName
                                                           : kDefaultSysopName;
  records::SetText(s.MainConfig, f::SysopName, sysopName);
  records::Set(s.MainConfig, f::IdleTimeout, conf.IdleSeconds);
  records::SetText(s.MainConfig, f::PressKeyPrompt, conf.PressKeyPrompt);
  // The other BBS has set the caller's level already; the door takes it as it is.
  records::Set(s.MainConfig, f::RemoteSysop, int16_t{1});
  records::Set(s.MainConfig, f::CommDriver, kDropCommDriver);
  // Matches the highest node number ReadDropSite lets through.
  records::Set(s.MainConfig, f::NodeCount, int16_t{64});
  s.CommDriver = kDropCommDriver;
  s.IdleTimeout = conf.IdleSeconds;
}

void SetPaths(DoorState& s, const DoorConf& conf) {
  s.SysPaths.Bytes.fill(' ');
  records::SetText(s.SysPaths, records::syspaths::SysPath9, conf.SysPath9);
  s.DataDir.clear();
  s.NodeDir.clear();
  s.TextDir = conf.TextDir;
  // An empty directory stays empty, since adding the slash would turn it into the root.
  if (!s.TextDir.empty() && !s.TextDir.ends_with('/') && !s.TextDir.ends_with('\\')) {
    s.TextDir += '/';
  }
  s.ActivityLogPath = conf.Log;
}

void SetCaller(DoorState& s, const DoorConf& conf, const DropFacts& facts) {
  namespace f = records::caller;
  s.Caller.Bytes.fill(' ');
  records::SetText(s.Caller, f::CallerName, facts.CallerName);
  records::SetText(s.Caller, f::CallerName2, facts.CallerAlias);
  records::SetText(s.Caller, f::CallerInfo, facts.CallerInfo);
  records::Set(s.Caller, f::PageLength, conf.PageLength ? *conf.PageLength : facts.PageLength);
  records::Set(s.Caller, f::SecurityLevel, facts.SecurityLevel);
  // The drop file tells only what is left, so that becomes the whole day's allowance with nothing
  // used: 40 minutes left is stored as 40 allowed and 0 used.
  records::Set(s.Caller, f::DailyMinutes, facts.MinutesLeft);
  records::Set(s.Caller, f::MinutesUsedToday, int16_t{0});
  // ANSI and anything beyond it is the door's ANSI colour mode 1; ASCII its plain mode 0.
  records::Set(s.Caller, f::GraphicsMode, static_cast<int16_t>(facts.Ansi ? 1 : 0));
  records::Set(s.Caller, f::TextColourNumber, conf.TextColour);
  records::Set(s.Caller, f::PromptColourNumber, conf.PromptColour);
  records::Set(s.Caller, f::InputColourNumber, conf.InputColour);
  records::Set(s.Caller, f::RuleColourNumber, conf.RuleColour);
  records::SetText(s.Caller, f::DefaultProtocol, facts.DefaultProtocol);
  s.CallerRecordNumber = facts.CallerRecordNumber;
}

void SetProtocols(DoorState& s, const DoorConf& conf) {
  namespace f = records::protocol;
  // Replaces the list rather than adding to it, so a repeated call leaves no duplicates. The order
  // of quorl.conf is kept.
  s.Protocols.clear();
  for (const ConfProtocol& protocol : conf.Protocols) {
    records::ProtocolRecord record;
    record.Bytes.fill(' ');
    records::SetText(record, f::Key, protocol.Key);
    records::SetText(record, f::Name, protocol.Name);
    records::Set(record, f::ProtocolFlag, uint8_t{0});
    records::SetText(record, f::Command, protocol.Command);
    s.Protocols.push_back(record);
  }
}

// The line: the channel record a BBS would hold for the node, and the host told what
// is behind it.
void OpenLine(DoorState& s, const DropSite& site) {
  const DropFacts& facts = site.Facts;
  namespace f = records::channel;
  s.Channel.Bytes.fill(0);
  records::Set(s.Channel, f::PortSpeed, facts.Speed);
  records::Set(s.Channel, f::FlowControl, int16_t{0});
  records::Set(s.Channel, f::PortNumber, kDropComPort);
  records::Set(s.Channel, f::UartBase, uint16_t{0x3F8});
  records::Set(s.Channel, f::UartIrq, uint16_t{4});
  // The channel record is already filled by now, so a local session has one too, but it returns
  // before the host is asked for a line.
  if (facts.Line == DropLine::Local) {
    // No line to reach: the sysop's console is the caller's.
    s.ComPort = 0;
    s.LocalMode = 1;
    return;
  }
  if (s.host.Lines == nullptr) Fail(s, site.Path, "this host has no caller's line to give");
  // Stands for any line that is neither Terminal nor Telnet.
  platform::DropLineSource source = platform::DropLineSource::ComPort;
  if (facts.Line == DropLine::Terminal) source = platform::DropLineSource::Terminal;
  if (facts.Line == DropLine::Telnet) source = platform::DropLineSource::TelnetSocket;
  const std::string problem =
      s.host.Lines->UseLine(kDropComPort, source, facts.Descriptor, facts.ComPort);
  // An empty text from UseLine means success; anything else is the reason shown to the sysop.
  // LoadChannels runs only after the host has accepted the line.
  if (!problem.empty()) {
    Fail(s, site.Path, (facts.Kind == DropKind::Door32 ? "line 2: " : std::string()) + problem);
  }
  LoadChannels(s);
}

}  // namespace

// An empty QUORL_CONF counts as unset. The named flag lets ReadDropConf tell a file the sysop
// asked for, which must exist, from the default, which may be absent.
std::string DropConfPath(const DoorState& s, bool& named) {
  named = false;
  if (s.host.Environment != nullptr) {
    if (std::optional<std::string> value = s.host.Environment->Get("QUORL_CONF");
        value && !value->empty()) {
      named = true;
      return *value;
    }
  }
  return kConfFile;
}

DoorConf ReadDropConf(DoorState& s) {
  bool named = false;
  const std::string path = DropConfPath(s, named);
  DoorConf conf;
  std::optional<std::vector<std::string>> lines = ReadLines(s, path, kConfLines, kConfLineBytes);
  if (!lines) {
    // The door's directory need not hold one; a file the sysop named must be there.
    if (named || s.host.Files->FileSize(path) != 0) Fail(s, path, "cannot be read");
    // With no lines the parser still runs, so a missing default file takes the same path as an
    // empty one.
    lines.emplace();
  }
  ConfProblem problem;
  if (!ReadDoorConf(*lines, conf, problem)) {
    Fail(s, path,
         "line " + std::to_string(problem.Line) + ": " +
             (problem.Key.empty() ? std::string() : problem.Key + " ") + problem.Reason);
  }
  // Guarantees at least one protocol to whoever uses the result.
  if (conf.Protocols.empty()) conf.Protocols.push_back(DefaultConfProtocol());
  return conf;
}

// Takes only the settings that need neither a drop file nor a caller.
void ApplyDropConf(DoorState& s, const DoorConf& conf) {
  SetPaths(s, conf);
  SetProtocols(s, conf);
}

DropSite ReadDropSite(DoorState& s) {
  const FoundDropFile found = FindDropFile(s);
  std::optional<std::vector<std::string>> lines =
      ReadLines(s, found.Path, kDropFileLines, kDropLineBytes);
  if (!lines) Fail(s, found.Path, "cannot be read");
  DropSite site;
  site.Path = found.Path;
  DropProblem problem;
  if (!ReadDropFacts(found.Kind, *lines, site.Facts, problem)) {
    Fail(s, found.Path, "line " + std::to_string(problem.Line) + ": expected " + problem.Expected);
  }
  const DropFacts& facts = site.Facts;
  // The first source with a node of 0 or more wins, so an override of 0 is a real choice and not a
  // missing one. The result can't be negative, which is why only the upper limit is tested below.
  site.Node = s.NodeOverride >= 0       ? s.NodeOverride
              : facts.Node >= 0         ? facts.Node
              : found.NodeFromName >= 0 ? found.NodeFromName
                                        : 1;
  if (site.Node > 64) Fail(s, found.Path, "node " + std::to_string(site.Node) + " is not 0 to 64");
  if (site.Node == 0 && facts.Line != DropLine::Local) {
    Fail(s, found.Path, "node 0 is the local console, but the drop file names a caller's line");
  }
  return site;
}

// Gives nothing when the file is missing, unreadable or malformed. The node is not worked out or
// checked here, so facts returned may still be refused by ReadDropSite.
std::optional<DropFacts> PeekDropFacts(DoorState& s) {
  try {
    const FoundDropFile found = FindDropFile(s);
    std::optional<std::vector<std::string>> lines =
        ReadLines(s, found.Path, kDropFileLines, kDropLineBytes);
    DropFacts facts;
    DropProblem problem;
    if (lines && ReadDropFacts(found.Kind, *lines, facts, problem)) return facts;
  } catch (const platform::FileError&) {
  }
  return std::nullopt;
}

void LoadDropFileConfig(DoorState& s) {
  const DoorConf conf = ReadDropConf(s);
  // Both files are read before any field is set, so a fault in either throws with the state as it
  // was. OpenLine can still throw later, with the state partly filled.
  const DropSite site = ReadDropSite(s);
  const DropFacts& facts = site.Facts;
  const int node = site.Node;
  s.NodeNumber = static_cast<int16_t>(node);
  // Seeded as a start from the BBS files with this node on the command line.
  s.host.Random->Seed(RoundHalfEven(7 * node + 7));

  SetMainConfig(s, conf, facts);
  ApplyDropConf(s, conf);
  LoadColourTable(s);
  // Must come before OpenLine, which sets it to 1 for a local session.
  s.LocalMode = 0;
  OpenLine(s, site);

  namespace n = records::node;
  s.Node.Bytes.fill(0);
  records::Set(s.Node, n::NodeSpeed, facts.Speed);
  s.LogonMinute = MinuteOfDayReading(s);
  records::Set(s.Node, n::NodeLogonMinute, s.LogonMinute);
  s.NodeDate.clear();
  s.ConnectSpeed = facts.Speed;

  SetCaller(s, conf, facts);
  // Read back from the record, so SetCaller has to run first; the page length there may be from
  // quorl.conf or the drop file.
  s.GraphicsMode = records::Get(s.Caller, records::caller::GraphicsMode);
  s.PageLength = records::Get(s.Caller, records::caller::PageLength);
  s.TextColour.clear();
  s.PromptColour.clear();
  s.InputColour.clear();
  // In plain mode the three colour strings stay empty, as cleared above, though the caller record
  // still holds the colour numbers.
  if (s.GraphicsMode != 0) {
    s.TextColour = ColourCodeText(conf.TextColour);
    s.PromptColour = ColourCodeText(conf.PromptColour);
    s.InputColour = ColourCodeText(conf.InputColour);
  }
  s.MinutesAvailable = facts.MinutesLeft;
  UpdateTimeLeft(s);

  s.CR = "\r";
  s.LF = "\n";
  s.ESC = "\x1b";
}

}  // namespace quorl
