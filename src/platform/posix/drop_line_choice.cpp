/*
 * Picks the host line for a serial port and passes its name to the PC host. QUORL_LINE comes
 * first; otherwise a terminal or telnet socket is named by its descriptor once that is checked,
 * and a COM port takes its own setting or else standard input and output. An empty result means a
 * line was passed on; any other text is the reason none was.
 */
#include "platform/posix/drop_line_choice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/line_transport_stdio.h"
#include "platform/posix/pc_host.h"

namespace quorl::platform {

namespace {

std::optional<std::string> Setting(const DropLineChoice::EnvironmentLookup& env,
                                   const std::string& name) {
  std::optional<std::string> value = env(name);
  // A variable set to nothing counts as unset, so the next choice is tried.
  if (value && value->empty()) return std::nullopt;
  return value;
}

// "" when the descriptor is open and of the kind; else why not.
std::string CheckDescriptor(int fd, bool socket) {
  const std::string name = "descriptor " + std::to_string(fd);
  // Tested before the kind, so that a closed descriptor is reported as not open rather than as the
  // wrong kind.
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return name + " is not open";
  if (socket) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return name + " is not a socket";
  } else if (!isatty(fd)) {
    return name + " is not a terminal";
  }
  return {};
}

}  // namespace

std::string DropLineChoice::UseLine(int port, DropLineSource source, int descriptor, int comPort) {
  // The sysop's setting wins over anything the drop file says.
  if (std::optional<std::string> line = Setting(env_, "QUORL_LINE")) {
    pc_.AssignLine(port, *line, false);
    return {};
  }
  switch (source) {
    case DropLineSource::Terminal:
    case DropLineSource::TelnetSocket: {
      const bool socket = source == DropLineSource::TelnetSocket;
      if (std::string problem = CheckDescriptor(descriptor, socket); !problem.empty()) {
        return problem;
      }
      const std::string fd = "fd:" + std::to_string(descriptor);
      // Descriptor 5 becomes "telnet:fd:5" for a socket and "fd:5" for a terminal.
      pc_.AssignLine(port, socket ? "telnet:" + fd : fd, socket);
      return {};
    }
    case DropLineSource::ComPort:
      break;
  }
  if (std::optional<std::string> line = Setting(env_, "QUORL_COM" + std::to_string(comPort))) {
    pc_.AssignLine(port, *line, false);
    return {};
  }
  // Input is tested first, so with both closed the message names input.
  for (int fd : {0, 1}) {
    if (fcntl(fd, F_GETFD) < 0) {
      return std::string("COM") + std::to_string(comPort) + " is the door's standard " +
             (fd == 0 ? "input" : "output") + ", which is not open";
    }
  }
  // A socket handed over as standard I/O has been spoken telnet on by the BBS.
  if (StandardInputIsSocket()) {
    pc_.AssignLine(port, std::string("telnet:") + kStdioLine, true);
  } else {
    pc_.AssignLine(port, kStdioLine, false);
  }
  return {};
}

}  // namespace quorl::platform
