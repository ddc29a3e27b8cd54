#pragma once
// The sysop's local console: the screen the door mirrors everything on, and the local
// keyboard. The door writes code page 437 bytes with ANSI sequences; the host decides how
// they reach the terminal. Nothing here knows about the door's state.
#include <string>
#include <string_view>

namespace quorl::platform {

class Console {
 public:
  virtual ~Console() = default;

  // Queues bytes for the local screen. They reach the terminal at Flush.
  virtual void Write(std::string_view bytes) = 0;
  // Queues bytes to be drawn as the code page 437 characters they are, control bytes
  // included: the terminal acts on none of them (for text from outside the door).
  virtual void WriteGlyphs(std::string_view bytes) = 0;
  virtual void Flush() = 0;

  // Non-waiting keyboard read, as the PC's keyboard service gives it: "" when no key is
  // there, one character, or a zero byte followed by the scan code of an extended key.
  virtual std::string ReadKey() = 0;
  // True once the keyboard can give no more keys: there is none, or it has reached the
  // end of its input or hung up, and every key it gave has been read.
  virtual bool KeyboardGone() = 0;

  // Gives the terminal to another program in its normal mode, and takes it back.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
};

}  // namespace quorl::platform
