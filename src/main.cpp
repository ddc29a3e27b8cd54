// Program entry: builds the POSIX host, runs one visit, and turns the ways a visit can end
// into the exit code.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/config_check.h"
#include "app/door_version.h"
#include "app/drop_start.h"
#include "app/visit.h"
#include "door/door_event_log.h"
#include "door/door_state.h"
#include "door/numbers.h"
#include "platform/posix/check/posix_config_probe.h"
#include "platform/posix/commands/posix_commands.h"
#include "platform/posix/console/posix_console.h"
#include "platform/posix/console/posix_wait.h"
#include "platform/posix/pc/drop_line_choice.h"
#include "platform/posix/pc/pc_host.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_environment.h"
#include "platform/posix/posix_event_log.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_memory.h"
#include "platform/posix/posix_random.h"
#include "platform/posix/posix_restore_notes.h"
#include "platform/posix/posix_signals.h"
#include "platform/posix/report.h"
#include "version.h"

namespace {

// ---- The command line. A BBS passes a node number (a start from its own files) or a
// drop file with -d; --check, --help and --version are for the person at the shell. Each
// option is one row of kOptions.
constexpr char kUsage[] =
    "usage: quorl [NODE]\n"
    "       quorl -d|--dropfile PATH [-n|--node N]\n"
    "       quorl --check [NODE]\n"
    "       quorl --check -d|--dropfile PATH [-n|--node N]\n"
    "       quorl --help | --version\n"
    "\n"
    "Runs one caller visit of the tape restore door. With NODE (0 to 64; 0 or none is the\n"
    "local console) the visit starts from the files of the BBS directory it is started in.\n"
    "With -d it starts from another BBS's drop file PATH (DOOR32.SYS, DOOR.SYS,\n"
    "DORINFOn.DEF or CHAIN.TXT, or a directory holding one) and quorl.conf; -n N overrides\n"
    "the drop file's node number. --check [NODE] checks the BBS directory's configuration\n"
    "(and node NODE's line) and writes nothing; it exits 1 when a check failed. --check -d\n"
    "PATH checks a drop-file site the same way: the drop file, its line, quorl.conf and\n"
    "the door's own files. See quorl(1).\n";

struct CommandLine {
  enum class Action { Visit, Check, Help, Version };
  Action What = Action::Visit;
  std::vector<std::string> NodeWords;  // the bare numbers, as today's start-up reads them
  std::string DropFile;                // -d PATH; empty: none
  int Node = -1;                       // -n N; -1: none
};

// A number as the start-up from the BBS files reads it: a sign, digits, a fraction.
bool IsNumber(std::string_view word) {
  std::size_t i = word.starts_with('-') || word.starts_with('+') ? 1 : 0;
  bool digits = false;
  for (bool fraction = false; i < word.size(); ++i) {
    if (word[i] >= '0' && word[i] <= '9') {
      digits = true;
    } else if (word[i] == '.' && !fraction) {
      fraction = true;
    } else {
      return false;
    }
  }
  return digits;
}

struct Option {
  const char* Long;   // "--dropfile"
  const char* Short;  // "-d", or nullptr
  bool TakesValue;
  // "" or why the value is refused.
  std::string (*Take)(CommandLine& line, const std::string& value);
};

constexpr Option kOptions[] = {
    {"--help", nullptr, false,
     [](CommandLine& line, const std::string&) -> std::string {
       line.What = CommandLine::Action::Help;
       return {};
     }},
    {"--version", nullptr, false,
     [](CommandLine& line, const std::string&) -> std::string {
       line.What = CommandLine::Action::Version;
       return {};
     }},
    {"--check", nullptr, false,
     [](CommandLine& line, const std::string&) -> std::string {
       line.What = CommandLine::Action::Check;
       return {};
     }},
    {"--dropfile", "-d", true,
     [](CommandLine& line, const std::string& value) -> std::string {
       if (value.empty()) return "needs the path of a drop file or of its directory";
       line.DropFile = value;
       return {};
     }},
    {"--node", "-n", true,
     [](CommandLine& line, const std::string& value) -> std::string {
       if (value.empty() || value.size() > 2 ||
           value.find_first_not_of("0123456789") != std::string::npos || std::stoi(value) > 64) {
         return "needs a node number 0 to 64";
       }
       line.Node = std::stoi(value);
       return {};
     }},
};

// --check takes at most one node, a whole number 0 to 64; or a drop file with -d, and
// then a node only with -n, as a visit does.
std::string CheckedNode(CommandLine& line) {
  if (!line.DropFile.empty()) {
    return line.NodeWords.empty() ? std::string() : "a node number after -d goes with -n";
  }
  if (line.Node >= 0) return "-n goes with -d (a drop file)";
  if (line.NodeWords.empty()) return {};
  const std::string& word = line.NodeWords.front();
  if (line.NodeWords.size() > 1 || word.size() > 2 ||
      word.find_first_not_of("0123456789") != std::string::npos || std::stoi(word) > 64) {
    return "--check takes one node number 0 to 64";
  }
  line.Node = std::stoi(word);
  return {};
}

// "" when the words make a command line; else the refusal, one line.
std::string ParseCommandLine(int argc, char** argv, CommandLine& line) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (IsNumber(word)) {
      line.NodeWords.push_back(word);
      continue;
    }
    const Option* option = nullptr;
    std::string value;
    bool inline_ = false;
    for (const Option& o : kOptions) {
      const std::string longName = o.Long;
      if (word == longName || (o.Short != nullptr && word == o.Short)) {
        option = &o;
      } else if (o.TakesValue && word.starts_with(longName + "=")) {
        option = &o;
        value = word.substr(longName.size() + 1);
        inline_ = true;
      }
      if (option != nullptr) break;
    }
    if (option == nullptr) return "'" + word + "' is neither a node number nor an option";
    if (option->TakesValue && !inline_) {
      if (i + 1 >= argc) return word + " " + option->Take(line, "");
      value = argv[++i];
    }
    if (std::string refusal = option->Take(line, value); !refusal.empty()) {
      return word + " " + refusal;
    }
  }
  if (line.What == CommandLine::Action::Check) return CheckedNode(line);
  if (line.What != CommandLine::Action::Visit) return {};
  if (line.Node >= 0 && line.DropFile.empty()) return "-n goes with -d (a drop file)";
  if (!line.DropFile.empty() && !line.NodeWords.empty()) {
    return "a node number after -d goes with -n";
  }
  return {};
}
// ---- end of the command line

// ---- quorl --check [NODE] | -d PATH [-n N]: the configuration checked, one line per
// check, nothing written. Exit 1 when a check failed.
int CheckConfigurationCommand(const CommandLine& line) {
  quorl::platform::PosixFileSystem files = quorl::platform::PosixFileSystem::FromEnvironment();
  quorl::platform::PosixEnvironment environment;
  quorl::platform::PosixConfigProbe probe(
      files, [](const std::string& name) { return quorl::platform::EnvironmentValue(name); });
  quorl::Host host;
  host.Files = &files;
  host.Environment = &environment;
  const std::vector<quorl::CheckFinding> findings =
      line.DropFile.empty()
          ? quorl::CheckConfiguration(host, probe, line.Node < 0 ? quorl::kNoNode : line.Node)
          : quorl::CheckDropFileConfiguration(host, probe, line.DropFile, line.Node);
  for (const quorl::CheckFinding& finding : findings) {
    std::printf("%s\n", quorl::platform::EscapeControlBytes(quorl::FindingText(finding)).c_str());
  }
  std::printf("%s\n", quorl::CheckSummary(findings).c_str());
  return quorl::CheckExitCode(findings);
}
// ---- end of quorl --check

std::string JoinWords(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  return line;
}

// QUORL_TAPE_TIMEOUT, QUORL_TRANSFER_TIMEOUT, QUORL_LOCK_TIMEOUT: whole seconds, 0 for no limit;
// unset leaves the default. False, reported, for anything else.
bool ReadTimeout(const char* name, int& seconds, quorl::platform::Diagnostics& diagnostics) {
  const std::optional<std::string> text = quorl::platform::EnvironmentValue(name);
  if (!text || text->empty()) return true;
  char* end = nullptr;
  const long value = std::strtol(text->c_str(), &end, 10);
  if (*end != '\0' || value < 0 || value > 86400 * 7) {
    diagnostics.Report(std::string(name) + "=" + *text + ": not a number of seconds");
    return false;
  }
  seconds = static_cast<int>(value);
  return true;
}

// QUORL_LOG: the sysop's event log. One that cannot be opened is reported and the visit
// goes on without it; the caller is not turned away for the sysop's log.
std::unique_ptr<quorl::platform::PosixEventLog> OpenEventLog(
    quorl::platform::Diagnostics& diagnostics) {
  const std::optional<std::string> path = quorl::platform::EnvironmentValue("QUORL_LOG");
  if (!path || path->empty()) return nullptr;
  std::string error;
  auto log = quorl::platform::PosixEventLog::Open(*path, error);
  if (log == nullptr) {
    diagnostics.Report(error + " (no event log for this visit)");
    return nullptr;
  }
  log->SetReport([&diagnostics](const std::string& line) { diagnostics.Report(line); });
  return log;
}

// The facts of the drop file (-d), for the host's choices before the visit; nothing
// without one, or when it cannot be read (start-up reports why).
std::optional<quorl::DropFacts> PeekDropFile(const CommandLine& line,
                                             quorl::platform::PosixFileSystem& files) {
  if (line.DropFile.empty()) return std::nullopt;
  quorl::DoorState peek;
  peek.host.Files = &files;
  peek.DropFilePath = line.DropFile;
  peek.NodeOverride = static_cast<int16_t>(line.Node);
  return quorl::PeekDropFacts(peek);
}

// The console's settings. A drop file whose caller is on the door's standard input and
// output leaves the sysop no terminal there: the console is then none unless
// QUORL_CONSOLE names one.
quorl::platform::PosixConsole::EnvironmentLookup ConsoleSettings(
    const std::optional<quorl::DropFacts>& facts) {
  auto env = [](const std::string& name) { return quorl::platform::PosixEnvironment().Get(name); };
  if (!facts) return env;
  const auto set = [&env](const std::string& name) {
    const std::optional<std::string> value = env(name);
    return value && !value->empty();
  };
  const bool onStandardIo = facts->Line == quorl::DropLine::ComPort && !set("QUORL_LINE") &&
                            !set("QUORL_COM" + std::to_string(facts->ComPort));
  if (!onStandardIo) return env;
  return [env](const std::string& name) -> std::optional<std::string> {
    std::optional<std::string> value = env(name);
    if (name == "QUORL_CONSOLE" && (!value || value->empty())) return "none";
    return value;
  };
}

// Runs the visit. A fault that ends it is reported once the terminal is back in its own
// mode, and the exit code says the visit failed.
int RunToTheEnd(quorl::DoorState& s, quorl::platform::PosixConsole& console,
                quorl::platform::Diagnostics& diagnostics) {
  std::string failure;
  try {
    const int code = RunVisit(s);
    console.EndOfVisit();
    return code;
  } catch (const quorl::platform::FileError& e) {
    failure =
        e.DosPath + " (host path " + (e.HostPath.empty() ? "none" : e.HostPath) + "): " + e.Reason;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  console.EndOfVisit();
  console.Suspend();
  diagnostics.Report(failure);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  if (const std::string refusal = ParseCommandLine(argc, argv, line); !refusal.empty()) {
    std::fprintf(stderr, "quorl: %s\n", refusal.c_str());
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (line.What == CommandLine::Action::Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (line.What == CommandLine::Action::Check) return CheckConfigurationCommand(line);
  if (line.What == CommandLine::Action::Version) {
    std::printf("quorl %s (door %s)\n", quorl::kVersion, std::string(quorl::kDoorRelease).c_str());
    return 0;
  }
  using namespace quorl;
  platform::PosixDiagnostics diagnostics;
  // Settings are checked before the console takes the terminal, so a report is readable.
  int tapeTimeout = 600;
  int transferTimeout = Host::kTransferTimeoutFromTimeLeft;
  int lockTimeout = 600;
  for (auto [name, seconds] : {std::pair{"QUORL_TAPE_TIMEOUT", &tapeTimeout},
                               std::pair{"QUORL_TRANSFER_TIMEOUT", &transferTimeout},
                               std::pair{"QUORL_LOCK_TIMEOUT", &lockTimeout}}) {
    if (!ReadTimeout(name, *seconds, diagnostics)) return 1;
  }
  platform::PosixFileSystem files = platform::PosixFileSystem::FromEnvironment();
  const std::optional<DropFacts> dropFacts = PeekDropFile(line, files);
  std::unique_ptr<platform::PosixConsole> console;
  try {
    console = platform::PosixConsole::FromEnvironment(ConsoleSettings(dropFacts));
  } catch (const std::exception& e) {
    diagnostics.Report(e.what());
    return 1;
  }
  // After the console: its restoring handlers give way to these for the ends of a visit.
  std::unique_ptr<platform::PosixSignals> signals;
  try {
    signals = std::make_unique<platform::PosixSignals>();
  } catch (const std::exception& e) {
    console->Suspend();
    diagnostics.Report(e.what());
    return 1;
  }
  std::unique_ptr<platform::PosixEventLog> events = OpenEventLog(diagnostics);
  platform::PosixClock clock;
  platform::PosixRandom random;
  platform::PosixMemoryProbe memory;
  platform::PosixEnvironment environment;
  platform::PosixRestoreNotes notes(files);
  platform::PosixInputWait wait(console.get());
  wait.SetWake(signals->WakeFd(), [&signals] { signals->Drain(); });
  const auto endRequested = [&signals] {
    return signals->Requested() != platform::OutsideEnd::None;
  };
  wait.SetEndRequest(endRequested);
  console->SetEndRequest(endRequested);
  platform::PosixCommandInterpreter commands(*console, console->InputFd(), console->OutputFd(),
                                             files);
  commands.SetEndRequest({signals->WakeFd(), [&signals] {
                            return signals->Requested() != platform::OutsideEnd::None;
                          }});

  DoorState s;
  s.host.Console = console.get();
  s.host.Clock = &clock;
  s.host.Files = &files;
  s.host.Random = &random;
  s.host.Wait = &wait;
  s.host.Commands = &commands;
  s.host.Ends = signals.get();
  s.host.TapeTimeoutSeconds = tapeTimeout;
  s.host.TransferTimeoutSeconds = transferTimeout;
  s.host.LockTimeoutSeconds = lockTimeout;
  s.host.Events = events.get();
  s.host.Diagnostics = &diagnostics;
  s.host.Environment = &environment;
  s.host.Memory = &memory;
  s.host.Notes = &notes;
  s.CommandLine = JoinWords(line.NodeWords);
  s.DropFilePath = line.DropFile;
  s.NodeOverride = static_cast<int16_t>(line.Node);
  // A lock directory refused for the restore turns: the sysop hears why, once.
  files.SetReport([&s](const std::string& refusal) {
    ReportToSysop(s, refusal);
    LogEvent(s, "lock-directory", {{"reason", refusal}});
  });

  // ---- The caller's line: the PC behind the serial drivers (INT 14h FOSSIL and channel
  // driver, INT 15h, the 8250 at the channel's base address and the 8259), reaching the
  // host lines of QUORL_COMn / QUORL_LINE. The UART is wired where the channel record that
  // LoadChannels reads puts it; COMn redirections of the command interpreter reach the same lines.
  std::unique_ptr<platform::PcHost> pc = platform::MakePcHost(wait);
  s.host.Bios = pc.get();
  s.host.Ports = pc.get();
  s.host.Interrupts = pc.get();
  s.host.Wiring = pc.get();
  commands.SetLines(
      {[&pc](int port) { return pc->ProgramDescriptor(port); }, [&pc] { pc->FlushLines(); },
       [&pc](int wakeFd, int maxMilliseconds) { return pc->TendPrograms(wakeFd, maxMilliseconds); },
       [&pc] { pc->ReleasePrograms(); },
       [&pc](int port) { return pc->ProgramDescriptor(port, true); }});
  // A drop file's line is put behind a port of the PC host when start-up has read it.
  platform::DropLineChoice dropLines(
      *pc, [](const std::string& name) { return platform::PosixEnvironment().Get(name); });
  s.host.Lines = &dropLines;
  // ---- end of the caller's line

  // Node 0 (or a drop file's local visit) is a local visit, which only the local keyboard
  // can steer: without one it ends at its first wait for a key.
  const bool local = s.DropFileMode() ? dropFacts && dropFacts->Line == DropLine::Local
                                      : RoundHalfEven(LeadingNumber(s.CommandLine)) == 0;
  if (local && console->KeyboardGone()) {
    diagnostics.Report(std::string(s.DropFileMode() ? "the drop file names a local visit"
                                                    : "node 0 is a local visit") +
                       ", but the console (QUORL_CONSOLE) has no keyboard; the visit ends at "
                       "once");
  }

  return RunToTheEnd(s, *console, diagnostics);
}
