#pragma once
// Opening a log for appending so that it can never hold the door: only a regular file is
// taken (a FIFO with no reader would block the open, a stalled one every write, and a
// terminal or device its own way), the open never waits, and a missing log is created
// without following a link, never writable by others.
#include <sys/types.h>

#include <string>

namespace quorl::platform {

// A descriptor for appending (O_APPEND, close-on-exec) to the regular file at path, made
// with mode when missing; -1 with the reason set when there is none or it is not a
// regular file. A link the sysop made to an existing regular file is followed.
int OpenLogForAppend(const std::string& path, mode_t mode, std::string& reason);

}  // namespace quorl::platform
