#pragma once
// The door's standard input and output as the caller's line (the line setting "stdio",
// one row of the table in line_kinds.cpp), as Linux BBSes run native doors: input on
// descriptor 0, output on descriptor 1.
//
//   a terminal (a pseudo-terminal the BBS holds)   carrier while the other side is open
//   a socket                                       carrier while the connection is open
//   two pipes (or any other pair)                  carrier until end of input, or until
//                                                  the output is broken
//
// The backend is the one descriptor 0 calls for (see line_transport.h); output goes to
// descriptor 1. A hang-up releases both numbers (they stay taken, by /dev/null), so the
// BBS sees the end on either. A program given the line reads descriptor 0 and writes
// descriptor 1 (see HostLine::HandOver).
#include <memory>
#include <string>
#include <string_view>

#include "platform/posix/line/line_transport.h"

namespace quorl::platform {

inline constexpr const char* kStdioLine = "stdio";

// The opener of the "stdio" row: rest must be empty. Null with error set (naming the
// setting) when descriptor 0 or 1 is not open.
std::unique_ptr<LineTransport> OpenStdioTransport(std::string_view rest, const std::string& setting,
                                                  std::string& error);

// Whether standard input is a socket (a BBS that hands the door its telnet connection).
bool StandardInputIsSocket();

// The first of descriptors 0 and 1 that is not open, or -1 when both are.
int ClosedStandardDescriptor();

}  // namespace quorl::platform
