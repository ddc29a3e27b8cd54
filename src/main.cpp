// Program entry: builds the POSIX host, runs one visit, and turns the ways a visit can end
// into the exit code.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/visit.h"
#include "door/door_state.h"
#include "door/numbers.h"
#include "platform/posix/pc_host.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_commands.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_environment.h"
#include "platform/posix/posix_event_log.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_memory.h"
#include "platform/posix/posix_random.h"
#include "platform/posix/posix_signals.h"
#include "platform/posix/posix_wait.h"
#include "version.h"

namespace {

// ---- Options for the person at the shell. A BBS always passes a node number, so these
// two words, alone on the command line, never reach a visit.
constexpr char kUsage[] =
    "usage: quorl [NODE]\n"
    "       quorl --help | --version\n"
    "\n"
    "Runs one caller visit of the tape restore door on node NODE (0 to 64; 0 or none is\n"
    "the local console) in the BBS directory it is started in. See quorl(1).\n";

// Returns true when the arguments asked for the usage or the version, which were printed.
bool AnswerShellOption(int argc, char** argv) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::printf("quorl %s\n", quorl::kVersion);
    return true;
  }
  return false;
}
// ---- end of the shell options

std::string JoinArguments(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

// QUORL_TAPE_TIMEOUT, QUORL_TRANSFER_TIMEOUT: whole seconds, 0 for no limit; unset
// leaves the default. False, reported, for anything else.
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
  if (AnswerShellOption(argc, argv)) return 0;
  using namespace quorl;
  platform::PosixDiagnostics diagnostics;
  // Settings are checked before the console takes the terminal, so a report is readable.
  int tapeTimeout = 600;
  int transferTimeout = Host::kTransferTimeoutFromTimeLeft;
  for (auto [name, seconds] : {std::pair{"QUORL_TAPE_TIMEOUT", &tapeTimeout},
                               std::pair{"QUORL_TRANSFER_TIMEOUT", &transferTimeout}}) {
    if (!ReadTimeout(name, *seconds, diagnostics)) return 1;
  }
  std::unique_ptr<platform::PosixConsole> console;
  try {
    console = platform::PosixConsole::FromEnvironment();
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
  platform::PosixFileSystem files = platform::PosixFileSystem::FromEnvironment();
  platform::PosixClock clock;
  platform::PosixRandom random;
  platform::PosixMemoryProbe memory;
  platform::PosixEnvironment environment;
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
  s.host.Events = events.get();
  s.host.Diagnostics = &diagnostics;
  s.host.Environment = &environment;
  s.host.Memory = &memory;
  s.CommandLine = JoinArguments(argc, argv);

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
       [&pc] { pc->ReleasePrograms(); }});
  // ---- end of the caller's line

  // Node 0 is a local visit, which only the local keyboard can steer: without one it
  // ends at its first wait for a key.
  if (RoundHalfEven(LeadingNumber(s.CommandLine)) == 0 && console->KeyboardGone()) {
    diagnostics.Report(
        "node 0 is a local visit, but the console (QUORL_CONSOLE) has no keyboard; the visit "
        "ends at once");
  }

  return RunToTheEnd(s, *console, diagnostics);
}
