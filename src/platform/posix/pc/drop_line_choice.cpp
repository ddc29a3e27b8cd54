/*
 * Decides how a drop-file visit reaches its line and assigns the matching setting to a port of the
 * PC host. RouteDropLine consults only the environment and opens nothing, so it can be asked
 * without side effects on the line. UseLine follows that route, checking the descriptors it is
 * about to name. It returns an empty string once a setting is assigned, or the problem's text with
 * nothing assigned.
 */
#include "platform/posix/pc/drop_line_choice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/line/line_transport_stdio.h"
#include "platform/posix/pc/pc_host.h"

namespace quorl::platform {

namespace {

// A variable set to an empty text counts as unset, so the next choice gets its turn.
std::optional<std::string> Setting(const DropEnvironmentLookup& env, const std::string& name) {
  std::optional<std::string> value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

DropLineRoute RouteDropLine(const DropEnvironmentLookup& env, DropLineSource source, int comPort) {
  // The sysop's setting wins over anything the drop file says.
  if (std::optional<std::string> line = Setting(env, "QUORL_LINE")) {
    return {DropLineRoute::Via::Setting, "QUORL_LINE", *line};
  }
  // From here on the source is a COM port, the one case where comPort counts: 2 looks up
  // QUORL_COM2.
  if (source != DropLineSource::ComPort) return {DropLineRoute::Via::Descriptor, {}, {}};
  const std::string name = "QUORL_COM" + std::to_string(comPort);
  if (std::optional<std::string> line = Setting(env, name)) {
    return {DropLineRoute::Via::Setting, name, *line};
  }
  // The defaults of DropLineRoute mean standard I/O.
  return {};
}

std::string DropDescriptorProblem(int fd, bool socket) {
  const std::string name = "descriptor " + std::to_string(fd);
  // F_GETFD only reads the descriptor's flags, so the test changes nothing and fails on a closed
  // one.
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) return name + " is not open";
  if (socket) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return name + " is not a socket";
  } else if (!isatty(fd)) {
    return name + " is not a terminal";
  }
  return {};
}

std::string StandardIoProblem(int comPort) {
  const int closed = ClosedStandardDescriptor();
  if (closed < 0) return {};
  return std::string("COM") + std::to_string(comPort) + " is the door's standard " +
         (closed == 0 ? "input" : "output") + ", which is not open";
}

std::string DropLineChoice::UseLine(int port, DropLineSource source, int descriptor, int comPort) {
  const DropLineRoute route = RouteDropLine(env_, source, comPort);
  switch (route.How) {
    case DropLineRoute::Via::Setting:
      pc_.AssignLine(port, route.Value, false);
      return {};
    case DropLineRoute::Via::Descriptor: {
      const bool socket = source == DropLineSource::TelnetSocket;
      if (std::string problem = DropDescriptorProblem(descriptor, socket); !problem.empty()) {
        return problem;
      }
      const std::string fd = "fd:" + std::to_string(descriptor);
      // Descriptor 5 becomes "telnet:fd:5" for a telnet socket and "fd:5" for a terminal.
      pc_.AssignLine(port, socket ? "telnet:" + fd : fd, socket);
      return {};
    }
    case DropLineRoute::Via::StandardIo:
      break;
  }
  // Only the StandardIo route gets here, since the other cases return.
  if (std::string problem = StandardIoProblem(comPort); !problem.empty()) return problem;
  // A socket handed over as standard I/O has been spoken telnet on by the BBS.
  if (StandardInputIsSocket()) {
    pc_.AssignLine(port, std::string("telnet:") + kStdioLine, true);
  } else {
    pc_.AssignLine(port, kStdioLine, false);
  }
  return {};
}

}  // namespace quorl::platform
