#pragma once
// The kinds of host line a QUORL_COMn / QUORL_LINE setting can name, in one table (see
// line_kinds.cpp), and the stack a setting is opened into: the transport its kind gives,
// the protocol layers on it, and the charset layer on top. A HostLine buffers and paces
// over the top of the stack and knows nothing of the kinds.
//
//   "telnet:" REST   the telnet protocol (TelnetLayer) on the line REST names
//   "fd:" N          a descriptor the program inherited (a socket, a terminal, a pipe)
//   "stdio"          standard input and output as one line (line_transport_stdio.h)
//   any other text   the path of a terminal device (a serial port or a pseudo-terminal)
//
// A new kind is one backend file and one row of the table.
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/cp437.h"
#include "platform/posix/line/line_transport.h"

namespace quorl::platform {

struct LineStack {
  // The top of the stack: everything the line's bytes pass through.
  std::unique_ptr<LineTransport> Top;
  // The top protocol layer, if any: a transfer program is given a relay end over it
  // (LineRelay). Without one it is given the transport's own descriptor.
  ProtocolLayer* Program = nullptr;
};

// A transport row's opener: builds the transport for the rest of the setting after the
// row's word; null with error set (one line naming the whole setting and the reason).
using TransportOpener = std::unique_ptr<LineTransport> (*)(std::string_view rest,
                                                           const std::string& setting,
                                                           std::string& error);
// A protocol row's builder: the protocol's layer on the stack beneath. negotiated: the
// one who handed the door the line has agreed the protocol's options with the caller
// already (a BBS that starts the door with a drop file).
using ProtocolBuilder = std::unique_ptr<ProtocolLayer> (*)(std::unique_ptr<LineTransport> beneath,
                                                           bool negotiated);

// Why a setting names no usable line, or "" when it does, found through the same table
// without setting the line up (quorl --check): a descriptor not open, a device that is no
// terminal. inherited: the setting names a descriptor this process does not have, which
// only the program that starts the door hands over.
std::string LineSettingProblem(const std::string& setting, bool& inherited);

// Opens the line a setting names, with the charset layer on top for utf8. Top is null
// and error set when the setting is malformed or the line cannot be opened.
LineStack OpenLineStack(const std::string& setting, ConsoleCharset charset, bool negotiated,
                        std::string& error);

}  // namespace quorl::platform
