// Program entry: builds the POSIX host, runs one visit, and turns the ways a visit can end
// into the exit code.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "door/door_state.h"
#include "door/lifecycle.h"
#include "door/records.h"
#include "platform/posix/pc_host.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_commands.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_random.h"
#include "platform/posix/posix_signals.h"
#include "platform/posix/posix_wait.h"

namespace {

std::string JoinArguments(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

// QUORL_TAPE_TIMEOUT, QUORL_TRANSFER_TIMEOUT: whole seconds, 0 for no limit; unset
// leaves the default.
bool ReadTimeout(const char* name, int& seconds) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return true;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 0 || value > 86400 * 7) return false;
  seconds = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorl;
  // Settings are checked before the console takes the terminal, so a report is readable.
  int tapeTimeout = 600;
  int transferTimeout = Host::kTransferTimeoutFromTimeLeft;
  for (auto [name, seconds] : {std::pair{"QUORL_TAPE_TIMEOUT", &tapeTimeout},
                               std::pair{"QUORL_TRANSFER_TIMEOUT", &transferTimeout}}) {
    if (!ReadTimeout(name, *seconds)) {
      std::fprintf(stderr, "quorl: %s=%s: not a number of seconds\n", name, std::getenv(name));
      return 1;
    }
  }
  std::unique_ptr<platform::PosixConsole> console;
  try {
    console = platform::PosixConsole::FromEnvironment();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorl: %s\n", e.what());
    return 1;
  }
  // After the console: its restoring handlers give way to these for the ends of a visit.
  std::unique_ptr<platform::PosixSignals> signals;
  try {
    signals = std::make_unique<platform::PosixSignals>();
  } catch (const std::exception& e) {
    console->Suspend();
    std::fprintf(stderr, "quorl: %s\n", e.what());
    return 1;
  }
  platform::PosixFileSystem files = platform::PosixFileSystem::FromEnvironment();
  platform::PosixClock clock;
  platform::PosixRandom random;
  platform::PosixInputWait wait(console.get());
  wait.SetWake(signals->WakeFd(), [&signals] { signals->Drain(); });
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
  s.CommandLine = JoinArguments(argc, argv);

  // ---- The caller's line: the PC behind the serial drivers (INT 14h FOSSIL and channel
  // driver, INT 15h, the 8250 at the channel's base address and the 8259), reaching the
  // host lines of QUORL_COMn / QUORL_LINE. The UART follows the channel record that
  // LoadChannels read; COMn redirections of the command interpreter reach the same lines.
  std::unique_ptr<platform::PcHost> pc = platform::MakePcHost(wait, [&s] {
    return platform::UartPlacement{records::Get(s.Channel, records::channel::UartBase),
                                   records::Get(s.Channel, records::channel::UartIrq), s.ComPort};
  });
  s.host.Bios = pc.get();
  s.host.Ports = pc.get();
  s.host.Interrupts = pc.get();
  commands.SetLines({[&pc](int port) { return pc->ProgramDescriptor(port); },
                     [&pc] { pc->FlushLines(); }, nullptr, nullptr});
  // ---- end of the caller's line

  try {
    const int code = RunVisit(s);
    console->Flush();
    return code;
  } catch (const platform::FileError& e) {
    console->Suspend();  // the terminal back in its own mode before the report
    std::fprintf(stderr, "quorl: %s (host path %s): %s\n", e.DosPath.c_str(),
                 e.HostPath.empty() ? "none" : e.HostPath.c_str(), e.Reason.c_str());
    return 1;
  } catch (const std::exception& e) {
    console->Suspend();
    std::fprintf(stderr, "quorl: %s\n", e.what());
    return 1;
  }
}
