// Program entry: builds the POSIX host, runs one visit, and turns the ways a visit can end
// into the exit code.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "door/door_state.h"
#include "door/lifecycle.h"
#include "door/records.h"
#include "platform/posix/pc_host.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_commands.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_random.h"
#include "platform/posix/posix_wait.h"
#include "platform/posix/report.h"

namespace {

std::string JoinArguments(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

// QUORL_TAPE_TIMEOUT: whole seconds, 0 for no limit; unset gives the default.
bool ReadTapeTimeout(int& seconds) {
  const char* text = std::getenv("QUORL_TAPE_TIMEOUT");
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
  if (!ReadTapeTimeout(tapeTimeout)) {
    platform::Report("QUORL_TAPE_TIMEOUT=" + std::string(std::getenv("QUORL_TAPE_TIMEOUT")) +
                     ": not a number of seconds");
    return 1;
  }
  std::unique_ptr<platform::PosixConsole> console;
  try {
    console = platform::PosixConsole::FromEnvironment();
  } catch (const std::exception& e) {
    platform::Report(e.what());
    return 1;
  }
  platform::PosixFileSystem files = platform::PosixFileSystem::FromEnvironment();
  platform::PosixClock clock;
  platform::PosixRandom random;
  platform::PosixInputWait wait(console.get());
  platform::PosixCommandInterpreter commands(*console, console->InputFd(), console->OutputFd(),
                                             files);

  DoorState s;
  s.host.Console = console.get();
  s.host.Clock = &clock;
  s.host.Files = &files;
  s.host.Random = &random;
  s.host.Wait = &wait;
  s.host.Commands = &commands;
  s.host.TapeTimeoutSeconds = tapeTimeout;
  // Mid-visit the terminal may be raw: "\r\n" starts the next line at the left edge.
  s.host.Report = [](std::string_view message) { platform::Report(message, "\r\n"); };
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
    platform::Report(e.DosPath + " (host path " + (e.HostPath.empty() ? "none" : e.HostPath) +
                     "): " + e.Reason);
    return 1;
  } catch (const std::exception& e) {
    console->Suspend();
    platform::Report(e.what());
    return 1;
  }
}
