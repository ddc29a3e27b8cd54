// The table of line kinds and the openers of the kinds that need no file of their own.
#include "platform/posix/line/line_kinds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/line/line_layers.h"
#include "platform/posix/line/line_transport_stdio.h"

namespace quorl::platform {

namespace {

bool ParseDescriptor(std::string_view digits, int& fd) {
  if (digits.empty() || digits.size() > 9) return false;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  fd = value;
  return true;
}

std::unique_ptr<LineTransport> OpenInherited(std::string_view rest, const std::string& setting,
                                             std::string& error) {
  int fd = -1;
  if (!ParseDescriptor(rest, fd)) {
    error = setting + ": not a descriptor number";
    return nullptr;
  }
  if (fcntl(fd, F_GETFL) < 0) {
    error = setting + ": not an open descriptor";
    return nullptr;
  }
  return OpenFdTransport(fd, false);
}

std::unique_ptr<LineTransport> OpenDevice(std::string_view rest, const std::string& setting,
                                          std::string& error) {
  if (rest.empty()) {
    error = setting.empty() ? "empty line setting" : setting + ": no line named";
    return nullptr;
  }
  // Non-blocking from the start, so that a serial port without carrier cannot hold the
  // open; never the controlling terminal of the door.
  const std::string path(rest);
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = setting + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!isatty(fd)) {
    close(fd);
    error = setting + ": not a terminal device";
    return nullptr;
  }
  return OpenFdTransport(fd, true);
}

// The probes of the transport rows: why the rest of a setting names no usable line ("" when
// it does), found without setting the line up. inherited: a descriptor this process does
// not have, which the program that starts the door may hand over.
std::string ProbeInherited(std::string_view rest, bool& inherited) {
  int fd = -1;
  if (!ParseDescriptor(rest, fd)) return "not a descriptor number";
  if (fcntl(fd, F_GETFL) >= 0) return {};
  inherited = true;
  return "descriptor " + std::string(rest) +
         " is not open here; only the program that starts the door hands it over";
}

std::string ProbeStdio(std::string_view rest, bool&) {
  if (!rest.empty()) return "no line named";
  if (ClosedStandardDescriptor() >= 0) return "standard input or output is not open";
  return {};
}

std::string ProbeDevice(std::string_view rest, bool&) {
  if (rest.empty()) return "no line named";
  // Non-blocking, so that a serial port without carrier cannot hold the open.
  const std::string path(rest);
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const bool terminal = isatty(fd) != 0;
  close(fd);
  return terminal ? std::string() : "not a terminal device";
}

std::unique_ptr<ProtocolLayer> TelnetOn(std::unique_ptr<LineTransport> beneath, bool negotiated) {
  return std::make_unique<TelnetLayer>(std::move(beneath), negotiated);
}

struct LineKind {
  // What the setting starts with when the word ends in ':'; else the whole setting. The
  // empty word of the last row takes any setting.
  std::string_view Word;
  // One of the two: a transport kind opens the rest of the setting; a protocol kind puts
  // its layer on the line the rest names (a transport kind's).
  TransportOpener Open;
  ProtocolBuilder Protocol;
  // A transport kind's check of the rest of the setting, for quorl --check.
  std::string (*Probe)(std::string_view rest, bool& inherited);
};

// The rows are tried in order. A new kind's row goes above the device path's, which takes
// whatever no row before it took (a protocol such as a websocket line would be
// {"websocket:", nullptr, WebSocketOn, nullptr}); its backend is a file of its own, as the
// stdio pair's is.
constexpr LineKind kLineKinds[] = {
    {"telnet:", nullptr, TelnetOn, nullptr},
    {"fd:", OpenInherited, nullptr, ProbeInherited},
    {"stdio", OpenStdioTransport, nullptr, ProbeStdio},
    {"", OpenDevice, nullptr, ProbeDevice},
};

bool Matches(const LineKind& kind, std::string_view setting) {
  if (kind.Word.empty()) return true;
  if (kind.Word.back() == ':') return setting.starts_with(kind.Word);
  return setting == kind.Word;
}

// The transport a setting (or the rest of one after a protocol's word) names.
std::unique_ptr<LineTransport> OpenTransport(std::string_view value, const std::string& setting,
                                             std::string& error) {
  for (const LineKind& kind : kLineKinds) {
    if (kind.Open == nullptr || !Matches(kind, value)) continue;
    return kind.Open(value.substr(kind.Word.size()), setting, error);
  }
  error = setting + ": no line named";
  return nullptr;
}

// The protocol row whose word a setting starts with, or null.
const LineKind* ProtocolOf(std::string_view value) {
  for (const LineKind& kind : kLineKinds) {
    if (kind.Protocol != nullptr && Matches(kind, value)) return &kind;
  }
  return nullptr;
}

// The rest of a setting after the protocol word it starts with, if any.
std::string_view WithoutProtocol(std::string_view value) {
  const LineKind* protocol = ProtocolOf(value);
  return protocol != nullptr ? value.substr(protocol->Word.size()) : value;
}

}  // namespace

std::string LineSettingProblem(const std::string& setting, bool& inherited) {
  inherited = false;
  const std::string_view value = WithoutProtocol(setting);
  for (const LineKind& kind : kLineKinds) {
    if (kind.Open == nullptr || !Matches(kind, value)) continue;
    return kind.Probe(value.substr(kind.Word.size()), inherited);
  }
  return "no line named";
}

LineStack OpenLineStack(const std::string& setting, ConsoleCharset charset, bool negotiated,
                        std::string& error) {
  LineStack stack;
  const LineKind* protocol = ProtocolOf(setting);
  stack.Top = OpenTransport(WithoutProtocol(setting), setting, error);
  if (!stack.Top) return stack;
  if (protocol != nullptr) {
    std::unique_ptr<ProtocolLayer> layer = protocol->Protocol(std::move(stack.Top), negotiated);
    stack.Program = layer.get();
    stack.Top = std::move(layer);
  }
  if (charset == ConsoleCharset::Utf8) {
    stack.Top = std::make_unique<Utf8Layer>(std::move(stack.Top));
  }
  return stack;
}

}  // namespace quorl::platform
