#pragma once
// The standard error of a program the door runs, taken through a pipe while it runs. The
// last few kilobytes are kept for the sysop's event log (the last line a program wrote
// there says why a restore or a transfer failed), and every byte is passed on to the
// sysop's console as it comes, as if the program wrote there itself; none of it reaches
// the caller's line. Nothing here blocks: the pipe's read end does not, and the console
// gets only what it takes at once (a console that takes nothing loses the bytes, not
// the visit).
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/posix/unique_fd.h"

namespace quorl::platform {

// The newest bytes of a stream, at most kKeep of them.
class ErrorTail {
 public:
  static constexpr std::size_t kKeep = 4096;

  void Add(std::string_view bytes);
  // The last line that holds more than blanks, without its end (CR, LF) and without the
  // blanks after its text; a terminal's progress line rewritten with CR counts as lines.
  // Empty when there is none.
  std::string LastLine() const;

 private:
  std::string kept_;
};

class ErrorCapture {
 public:
  // consoleFd: the console the bytes are passed on to, or -1. Valid() is false when the
  // pipe cannot be made; the program then writes to the console itself.
  explicit ErrorCapture(int consoleFd);

  bool Valid() const { return writeEnd_.Valid() || readEnd_.Valid(); }
  // The end the program's standard error is a copy of; -1 once closed.
  int WriteEnd() const { return writeEnd_.Get(); }
  // Closed once the program holds its copy, so that the pipe ends with the program.
  void CloseWriteEnd() { writeEnd_.Reset(); }
  // The end to wait on; -1 once every writer has closed it.
  int ReadEnd() const { return readEnd_.Get(); }
  // Takes what the pipe holds now, and closes the read end at the pipe's end.
  void ReadAvailable();
  std::string LastLine() const { return tail_.LastLine(); }

 private:
  void PassOn(std::string_view bytes) const;

  UniqueFd readEnd_;
  UniqueFd writeEnd_;
  int consoleFd_;
  ErrorTail tail_;
};

}  // namespace quorl::platform
