#include "platform/posix/console/posix_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "platform/posix/console/terminfo_keys.h"
#include "platform/posix/default_signal.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_environment.h"

namespace quorl::platform {

namespace {

// Whether the cursor is at the start of a line after bytes: what the last text byte
// says, looking past escape sequences at the end (colour, the status line's cursor
// save and restore), which leave the cursor's line as it was.
void NoteLineEnd(std::string_view bytes, bool& atLineStart) {
  while (!bytes.empty()) {
    const std::size_t esc = bytes.rfind('\x1b');
    const std::string_view tail =
        esc == std::string_view::npos ? std::string_view() : bytes.substr(esc);
    const bool sequenceAtEnd =
        tail.size() >= 2 &&
        (tail.size() == 2 || tail.find_first_not_of("[0123456789;?", 1) == tail.size() - 1);
    if (!sequenceAtEnd) {
      atLineStart = bytes.back() == '\n';
      return;
    }
    // A cursor restore puts the cursor back where the matching save found it: what was
    // written in between (the status line) does not count.
    const std::size_t save = tail == "\x1b[u" ? bytes.rfind("\x1b[s", esc) : std::string_view::npos;
    bytes = bytes.substr(0, save != std::string_view::npos ? save : esc);
  }
}

// Output held beyond this is written at once, so a long display cannot grow the buffer
// without bound between two waits.
constexpr std::size_t kFlushThreshold = 64 * 1024;
// Bytes taken from the terminal ahead of the keys given out; the rest waits in the
// terminal's own type-ahead buffer.
constexpr std::size_t kReadAhead = 64;
// The longest one wait for a stalled terminal blocks before the stall time is looked at.
constexpr int kOutputWaitMilliseconds = 50;

// The terminals in raw mode, with the termios to put back, and the output descriptors
// made non-blocking, with the flags to put back. The signal handler reads this table, so
// it is fixed in size and an entry is made Active (or FlagsActive) only once it is
// complete.
struct SavedTerminal {
  volatile sig_atomic_t Active = 0;
  int Fd = -1;
  pid_t Owner = 0;
  termios Original{};
  volatile sig_atomic_t FlagsActive = 0;
  int OutputFd = -1;
  int OutputFlags = 0;
};
constexpr int kMaxTerminals = 8;
SavedTerminal g_terminals[kMaxTerminals];
PosixConsole* g_consoles[kMaxTerminals];  // the slot's console, for the flush at exit
bool g_slotUsed[kMaxTerminals];

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGABRT,
                                  SIGBUS,  SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Async-signal-safe: only tcsetattr, fcntl and getpid.
void RestoreTerminals() {
  pid_t self = getpid();
  for (SavedTerminal& t : g_terminals) {
    // A child that was forked but has not yet run its program must not touch the
    // terminal its parent still uses.
    if (t.Owner != self) continue;
    if (t.Active) tcsetattr(t.Fd, TCSANOW, &t.Original);
    // The descriptor may be shared with the shell that started the door.
    if (t.FlagsActive) fcntl(t.OutputFd, F_SETFL, t.OutputFlags);
  }
}

extern "C" void OnEndingSignal(int sig) {
  int savedErrno = errno;
  RestoreTerminals();
  RaiseWithDefaultAction(sig);
  // Reached only if the default action does not end the program.
  errno = savedErrno;
}

void OnExit() {
  pid_t self = getpid();
  for (int i = 0; i < kMaxTerminals; ++i) {
    if (g_slotUsed[i] && g_consoles[i] != nullptr && g_terminals[i].Owner == self) {
      g_consoles[i]->Flush();
    }
  }
  RestoreTerminals();
  for (SavedTerminal& t : g_terminals) {
    if (t.Owner == self) {
      t.Active = 0;
      t.FlagsActive = 0;
    }
  }
}

std::terminate_handler g_previousTerminate = nullptr;

void OnTerminate() {
  RestoreTerminals();
  if (g_previousTerminate != nullptr) g_previousTerminate();
  std::abort();
}

void InstallRestoreHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : kEndingSignals) {
      struct sigaction current {};
      if (sigaction(sig, nullptr, &current) != 0) continue;
      bool isDefault = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
      if (!isDefault) continue;  // someone else's handler, or ignored on purpose
      struct sigaction action {};
      action.sa_handler = OnEndingSignal;
      sigfillset(&action.sa_mask);
      sigaction(sig, &action, nullptr);
    }
    std::atexit(OnExit);
    g_previousTerminate = std::set_terminate(OnTerminate);
  });
}

int ClaimSlot(PosixConsole* console) {
  for (int i = 0; i < kMaxTerminals; ++i) {
    if (g_slotUsed[i]) continue;
    g_slotUsed[i] = true;
    g_consoles[i] = console;
    g_terminals[i].Active = 0;
    g_terminals[i].FlagsActive = 0;
    g_terminals[i].Fd = -1;
    g_terminals[i].OutputFd = -1;
    g_terminals[i].Owner = getpid();
    return i;
  }
  return -1;
}

void ReleaseSlot(int slot) {
  g_terminals[slot].Active = 0;
  g_terminals[slot].FlagsActive = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_consoles[slot] = nullptr;
  g_slotUsed[slot] = false;
}

void SetActive(volatile sig_atomic_t& flag, bool active) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  flag = active ? 1 : 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

termios RawFrom(const termios& original) {
  termios raw = original;
  // As cfmakeraw: no echo, no line editing, Ctrl-C, Ctrl-S and Ctrl-Z are keys, CR stays
  // CR. Output post-processing is off too: the door ends its lines with CR LF itself.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

bool SameCharacterDevice(const struct stat& a, const struct stat& b) {
  return S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
}

// Whether a line setting names this descriptor, as "fd:N" or as the device it is open on.
bool NamesDescriptor(const std::string& value, int fd) {
  if (value.starts_with("fd:")) {
    char* end = nullptr;
    long n = std::strtol(value.c_str() + 3, &end, 10);
    return end != value.c_str() + 3 && *end == '\0' && n == fd;
  }
  struct stat named {};
  struct stat open {};
  if (stat(value.c_str(), &named) != 0 || fstat(fd, &open) != 0) return false;
  return SameCharacterDevice(named, open);
}

bool IsCallerLine(int fd, const PosixConsole::EnvironmentLookup& env) {
  if (auto line = env("QUORL_LINE"); line && NamesDescriptor(*line, fd)) return true;
  for (int port = 1; port <= 64; ++port) {
    auto value = env("QUORL_COM" + std::to_string(port));
    if (value && NamesDescriptor(*value, fd)) return true;
  }
  return false;
}

}  // namespace

int KeepTerminalModeForSignals(int fd, const termios& original) {
  InstallRestoreHandlers();
  const int slot = ClaimSlot(nullptr);
  if (slot < 0) return -1;
  g_terminals[slot].Fd = fd;
  g_terminals[slot].Original = original;
  SetActive(g_terminals[slot].Active, true);
  return slot;
}

void ForgetTerminalModeForSignals(int handle) {
  if (handle < 0 || handle >= kMaxTerminals || !g_slotUsed[handle]) return;
  ReleaseSlot(handle);
}

PosixConsole::PosixConsole(int inputFd, int outputFd, PosixConsoleOptions options)
    : inputFd_(inputFd),
      outputFd_(outputFd),
      options_(std::move(options)),
      decoder_(options_.Now ? options_.Now : KeyDecoder::TimeSource(MonotonicSeconds),
               options_.EscapeSeconds, std::move(options_.Keys)) {
  if (inputFd_ < 0 && outputFd_ < 0) return;
  InstallRestoreHandlers();
  slot_ = ClaimSlot(this);
  MakeOutputNonBlocking();
  if (inputFd_ < 0 || slot_ < 0) return;
  termios original{};
  if (tcgetattr(inputFd_, &original) != 0) return;  // not a terminal: no modes to manage
  g_terminals[slot_].Fd = inputFd_;
  g_terminals[slot_].Original = original;
  termiosSaved_ = true;
  EnterRawMode();
}

PosixConsole::~PosixConsole() {
  Flush();
  LeaveRawMode();
  RestoreOutputFlags();
  if (slot_ >= 0) ReleaseSlot(slot_);
  if (options_.CloseDescriptors) {
    if (inputFd_ >= 0) close(inputFd_);
    if (outputFd_ >= 0 && outputFd_ != inputFd_) close(outputFd_);
  }
}

void PosixConsole::EnterRawMode() {
  // Without a slot the signal handlers could not put the terminal back, so it keeps its
  // own mode rather than being left raw after a crash.
  if (raw_ || !termiosSaved_) return;
  termios raw = RawFrom(g_terminals[slot_].Original);
  // Marked first: a signal that lands while the mode changes still restores it.
  SetActive(g_terminals[slot_].Active, true);
  if (tcsetattr(inputFd_, TCSANOW, &raw) != 0) {
    SetActive(g_terminals[slot_].Active, false);
    return;
  }
  raw_ = true;
}

void PosixConsole::LeaveRawMode() {
  if (!raw_) return;
  tcsetattr(inputFd_, TCSANOW, &g_terminals[slot_].Original);
  SetActive(g_terminals[slot_].Active, false);
  raw_ = false;
}

void PosixConsole::MakeOutputNonBlocking() {
  // As for the raw mode: without a slot nothing could take the flag off again.
  if (outputNonBlocking_ || outputFd_ < 0 || slot_ < 0) return;
  const int flags = fcntl(outputFd_, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) != 0) return;
  g_terminals[slot_].OutputFd = outputFd_;
  g_terminals[slot_].OutputFlags = flags;
  SetActive(g_terminals[slot_].FlagsActive, true);
  if (fcntl(outputFd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    SetActive(g_terminals[slot_].FlagsActive, false);
    return;
  }
  outputNonBlocking_ = true;
}

void PosixConsole::RestoreOutputFlags() {
  if (!outputNonBlocking_) return;
  fcntl(outputFd_, F_SETFL, g_terminals[slot_].OutputFlags);
  SetActive(g_terminals[slot_].FlagsActive, false);
  outputNonBlocking_ = false;
}

void PosixConsole::EndOfVisit() {
  if (outputFd_ < 0 || !wroteAny_) return;
  Write(atLineStart_ ? "\x1b[0m" : "\x1b[0m\r\n");
  Flush();
}

void PosixConsole::Suspend() {
  Flush();
  LeaveRawMode();
  // The program that gets the terminal expects it as it found it.
  RestoreOutputFlags();
}

void PosixConsole::Resume() {
  MakeOutputNonBlocking();
  EnterRawMode();
}

double PosixConsole::Now() const {
  return options_.Now ? options_.Now() : MonotonicSeconds();
}

void PosixConsole::Write(std::string_view bytes) {
  if (!OutputOpen()) return;
  wroteAny_ = wroteAny_ || !bytes.empty();
  // Most texts (a list's lines) hold no escape: no sequence ends them and no clear is in
  // them, which one look tells.
  if (bytes.find('\x1b') == std::string_view::npos) {
    if (!bytes.empty()) atLineStart_ = bytes.back() == '\n';
    AppendForCharset(output_, bytes, options_.Charset);
    if (output_.size() >= kFlushThreshold) Flush();
    return;
  }
  NoteLineEnd(bytes, atLineStart_);
  // The PC console's ANSI driver homes the cursor when it clears the screen; terminals
  // of today leave it where it was, so the home is added for them.
  static constexpr std::string_view kClear = "\x1b[2J";
  for (std::size_t at; (at = bytes.find(kClear)) != std::string_view::npos;) {
    AppendForCharset(output_, bytes.substr(0, at + kClear.size()), options_.Charset);
    output_ += "\x1b[H";
    bytes.remove_prefix(at + kClear.size());
  }
  AppendForCharset(output_, bytes, options_.Charset);
  if (output_.size() >= kFlushThreshold) Flush();
}

void PosixConsole::WriteGlyphs(std::string_view bytes) {
  if (!OutputOpen() || bytes.empty()) return;
  // Every byte is drawn, so the line never ends here.
  wroteAny_ = true;
  atLineStart_ = false;
  AppendGlyphsForCharset(output_, bytes, options_.Charset);
  if (output_.size() >= kFlushThreshold) Flush();
}

void PosixConsole::Flush() {
  if (!OutputOpen() || output_.empty()) {
    output_.clear();
    return;
  }
  std::size_t done = 0;
  double lastProgress = Now();
  while (done < output_.size()) {
    ssize_t n = write(outputFd_, output_.data() + done, output_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      lastProgress = Now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const double now = Now();
      double left = options_.StallSeconds - (now - lastProgress);
      if (endRequested_ && endRequested_()) {
        if (endSeen_ < 0) endSeen_ = now;
        left = std::min(left, kEndGraceSeconds - (now - endSeen_));
      }
      if (left <= 0) {
        // Nobody reads the terminal: showing the rest later would hold the visit again
        // at every flush.
        outputGone_ = true;
        break;
      }
      pollfd p{outputFd_, POLLOUT, 0};
      poll(&p, 1, std::min(kOutputWaitMilliseconds, static_cast<int>(left * 1000) + 1));
      continue;
    }
    // The terminal is gone; what is left cannot be shown.
    outputGone_ = true;
    break;
  }
  output_.clear();
}

void PosixConsole::ReadAvailable() {
  pollfd p{inputFd_, POLLIN, 0};
  int ready = poll(&p, 1, 0);
  if (ready <= 0) return;
  if ((p.revents & POLLIN) == 0) {
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) inputOpen_ = false;
    return;
  }
  char chunk[256];
  ssize_t n;
  do {
    n = read(inputFd_, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
    // End of input or a hung-up terminal: it will never give another key.
    inputOpen_ = false;
    return;
  }
  if (n < 0) return;
  std::string_view bytes(chunk, static_cast<std::size_t>(n));
  switch (options_.Charset) {
    case ConsoleCharset::Cp437:
      decoder_.Feed(bytes);
      return;
    case ConsoleCharset::Utf8: {
      std::string converted;
      typed_.Convert(bytes, converted);
      decoder_.Feed(converted);
      return;
    }
  }
}

std::string PosixConsole::ReadKey() {
  // Asked once a line during a display: a closed keyboard with nothing left has no key,
  // which needs no look at the decoder.
  if (!InputOpen() && decoder_.Buffered() == 0) return {};
  // Read before deciding: the rest of an escape sequence may already be waiting.
  if (InputOpen() && decoder_.Buffered() < kReadAhead) ReadAvailable();
  return decoder_.Next();
}

bool PosixConsole::KeyboardGone() {
  if (decoder_.Buffered() > 0) return false;
  if (InputOpen()) ReadAvailable();
  return !InputOpen() && decoder_.Buffered() == 0;
}

int PosixConsole::MillisecondsUntilBufferedKey() const {
  double seconds = decoder_.SecondsUntilKey();
  if (seconds < 0) return -1;
  return static_cast<int>(seconds * 1000.0 + 0.999);
}

std::unique_ptr<PosixConsole> PosixConsole::FromEnvironment() {
  return FromEnvironment(EnvironmentValue);
}

std::unique_ptr<PosixConsole> PosixConsole::FromEnvironment(const EnvironmentLookup& env) {
  PosixConsoleOptions options;
  auto charsetName = env("QUORL_CONSOLE_CHARSET");
  if (charsetName && !charsetName->empty()) {
    auto charset = ParseConsoleCharset(*charsetName);
    if (!charset) {
      throw std::runtime_error("QUORL_CONSOLE_CHARSET \"" + *charsetName +
                               "\": unknown character set (cp437 or utf8)");
    }
    options.Charset = *charset;
  } else {
    options.Charset = CharsetFromLocale();
  }

  // Only a keyboard needs the key strings.
  auto withKeys = [&env, &options] {
    if (auto term = env("TERM")) options.Keys = KeyTable(TerminfoKeys(*term));
  };
  auto device = env("QUORL_CONSOLE");
  if (device && !device->empty()) {
    if (*device == "none") return std::make_unique<PosixConsole>(-1, -1, std::move(options));
    int fd = open(device->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      throw std::runtime_error("QUORL_CONSOLE \"" + *device + "\": " + std::strerror(errno));
    }
    options.CloseDescriptors = true;
    withKeys();
    return std::make_unique<PosixConsole>(fd, fd, std::move(options));
  }
  bool useStandard = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) &&
                     !IsCallerLine(STDIN_FILENO, env) && !IsCallerLine(STDOUT_FILENO, env);
  if (!useStandard) return std::make_unique<PosixConsole>(-1, -1, std::move(options));
  withKeys();
  return std::make_unique<PosixConsole>(STDIN_FILENO, STDOUT_FILENO, std::move(options));
}

}  // namespace quorl::platform
