#pragma once
// The stdio pair as a line: the caller's bytes come on the door's standard input and go
// out on its standard output (a pseudo-terminal, a socket, or two pipes), as a BBS that
// runs its doors on standard input and output hands them the caller. The setting word is
// "stdio" (one row of the table in line_kinds.cpp).
//
// What the input descriptor is decides the kind, the carrier and the terminal mode, as for
// "fd:0"; the output descriptor is written without blocking, and a broken output (its
// reader gone) is a hang-up, never SIGPIPE.
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/line_transport.h"

namespace quorl::platform {

// The opener of the "stdio" row: descriptors 0 and 1; rest must be empty.
std::unique_ptr<LineTransport> OpenStdioTransport(std::string_view rest, const std::string& setting,
                                                  std::string& error);

}  // namespace quorl::platform
