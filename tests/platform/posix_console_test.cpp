// The host console on a real pseudo-terminal, the non-spinning wait, the clock and the
// random numbers.
#include "platform/posix/console/posix_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/console/posix_wait.h"
#include "platform/posix/line/host_line.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_random.h"
#include "support/case_name.h"

namespace quorl::testing {
namespace {

using platform::ConsoleCharset;
using platform::PosixConsole;
using platform::PosixConsoleOptions;
using platform::PosixInputWait;

double Now() {
  return platform::MonotonicSeconds();
}

// Builds a two-byte key: a NUL, then the scan code, so Extended(72) is "\0H". The NUL comes from
// the counted constructor because std::string("\0") would stop at the NUL and be empty.
std::string Extended(int scanCode) {
  std::string key(1, '\0');
  key.push_back(static_cast<char>(scanCode));
  return key;
}

// Looks just at the flags that would change or swallow bytes. With ICRNL set a typed CR would be
// read as LF, with ISIG Ctrl-C would raise a signal, and with OPOST a written LF could become CR
// LF.
bool IsRaw(const termios& t) {
  return (t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 && (t.c_iflag & (IXON | ICRNL)) == 0 &&
         (t.c_oflag & OPOST) == 0;
}

// Compares the mode words field by field, and of the control characters only VMIN and VTIME, so a
// difference in speed or in another control character goes unnoticed.
bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// A pseudo-terminal in the usual cooked mode: the test types into the master and reads
// what the console wrote from it; the console gets the slave.
class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &cooked_), 0);
    // The flags are switched on by hand because openpty was given no modes. IsRaw needs these to
    // be clear, so starting with them set makes the change to raw mode visible.
    cooked_.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
    cooked_.c_iflag |= ICRNL | IXON;
    cooked_.c_oflag |= OPOST | ONLCR;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &cooked_), 0);
    // tcsetattr reports success even if only part of the request took effect, so the modes are
    // read back. Later comparisons then use what the terminal really holds.
    ASSERT_EQ(tcgetattr(slave_, &cooked_), 0);
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
    // This close has no guard, so a test that closes the master early must put another open
    // descriptor in master_. Otherwise the same number would be closed twice.
    close(master_);
  }

  termios SlaveModes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

  // A short write counts as a failure. The ASSERT leaves only this helper, so the calling test
  // carries on after it.
  void Type(std::string_view bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What the console sent, read until `size` bytes came or two seconds passed.
  std::string Screen(std::size_t size, double seconds = 2) const {
    std::string got;
    double until = Now() + seconds;
    // The size is a point at which to stop, not a cut: the last chunk is kept whole, so the result
    // can be longer than asked. When nothing is expected the full time is spent.
    while (got.size() < size && Now() < until) {
      pollfd p{master_, POLLIN, 0};
      // A timeout or an interrupted poll just goes round again. The 50 ms slices make sure the
      // deadline is looked at regularly.
      if (poll(&p, 1, 50) <= 0) continue;
      char chunk[4096];
      ssize_t n = read(master_, chunk, sizeof chunk);
      // End of file or a read error, as after a hang-up, returns what was gathered so far.
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

  // Keys read from the console, waiting (as the door does) until `count` came.
  static std::vector<std::string> Keys(PosixConsole& console, std::size_t count) {
    PosixInputWait wait(&console);
    std::vector<std::string> keys;
    // The two-second limit turns a missing key into a shorter list, which fails the caller's
    // comparison instead of hanging the test.
    double until = Now() + 2;
    while (keys.size() < count && Now() < until) {
      std::string key = console.ReadKey();
      // An empty string means no key is ready yet. The wait is capped at 50 ms so the loop soon
      // tries again, which also lets an unfinished escape sequence run out of time.
      if (key.empty()) {
        wait.WaitForInput(50);
      } else {
        keys.push_back(key);
      }
    }
    return keys;
  }

  PosixConsoleOptions Options(ConsoleCharset charset = ConsoleCharset::Cp437) const {
    PosixConsoleOptions options;
    options.Charset = charset;
    return options;
  }

  int master_ = -1;
  int slave_ = -1;
  termios cooked_{};
};

TEST_F(PtyTest, RawModeWhileTheConsoleLivesAndTheOriginalModesAfter) {
  {
    PosixConsole console(slave_, slave_, Options());
    termios during = SlaveModes();
    EXPECT_TRUE(IsRaw(during));
    EXPECT_EQ(during.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  }
  EXPECT_TRUE(SameModes(SlaveModes(), cooked_));
  // F_GETFD gives -1 for a closed descriptor, so 0 shows that it is still open and also that
  // close-on-exec was not set on it.
  EXPECT_EQ(fcntl(slave_, F_GETFD), 0) << "a console given a descriptor does not close it";
}

TEST_F(PtyTest, SuspendGivesBackTheOriginalModesAndResumeTakesRawModeAgain) {
  PosixConsole console(slave_, slave_, Options());
  console.Write("before shell");
  console.Suspend();
  // No Flush is called here, so these 12 characters can arrive only if Suspend itself wrote them
  // out.
  EXPECT_EQ(Screen(12), "before shell") << "output is flushed before the terminal is handed on";
  EXPECT_TRUE(SameModes(SlaveModes(), cooked_));
  console.Resume();
  EXPECT_TRUE(IsRaw(SlaveModes()));
}

// How a process holding the console ends.
struct EndingCase {
  const char* Name;
  int Signal;      // sent by the parent; 0 when the child ends by itself
  bool Terminate;  // the child calls std::terminate (else exit without destroying)
};

// Lets GoogleTest print the case by its name in messages rather than as raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const EndingCase& c) {
  return out << c.Name;
}

class ConsoleEndingTest : public PtyTest, public ::testing::WithParamInterface<EndingCase> {};

// The child takes the console and reports through the pipe, then ends in the way under test. The
// parent keeps its own descriptor of the same terminal and looks at the modes once the child is
// gone.
TEST_P(ConsoleEndingTest, TerminalModesAreRestoredWhenTheHolderEnds) {
  const EndingCase& how = GetParam();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Several of these endings dump core by default. The zero limit keeps the test from leaving
    // core files behind.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);  // std::terminate's report
    // The console is never deleted, so its destructor cannot do the restoring. The modes have to
    // come back through whatever runs on exit, on terminate or on the signal.
    auto* console = new PosixConsole(slave_, slave_, PosixConsoleOptions{});
    console->Write("bye");  // left in the buffer on purpose
    termios t{};
    tcgetattr(slave_, &t);
    // Each failed check has its own exit status: 3 for not raw, 5 for still blocking, 4 for a
    // failed report. _exit skips the exit handlers, so these paths do not exercise the clean-up
    // being tested.
    if (!IsRaw(t)) _exit(3);
    if ((fcntl(slave_, F_GETFL) & O_NONBLOCK) == 0) _exit(5);
    if (write(ready[1], "r", 1) != 1) _exit(4);
    if (how.Signal == 0) {
      if (how.Terminate) std::terminate();
      // std::exit runs exit handlers and destroys static objects, but not this heap object. The
      // held "bye" must be written by one of those.
      std::exit(0);
    }
    // pause returns after a handled signal, so the loop keeps the child alive unless the signal
    // really ends it.
    for (;;) pause();
  }
  // The parent has to drop its copy of the write end. Otherwise, if the child died early, the read
  // below would never see end of file and would block.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child did not get the console into raw mode";
  close(ready[0]);
  if (how.Signal != 0) {
    // The child has reported and now only pauses, so the terminal must still be raw here. This
    // shows that the modes seen at the end were put back by the ending itself.
    EXPECT_TRUE(IsRaw(SlaveModes()));
    kill(child, how.Signal);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (how.Signal != 0) {
    ASSERT_TRUE(WIFSIGNALED(status)) << "the signal must still end the program";
    EXPECT_EQ(WTERMSIG(status), how.Signal);
  } else if (how.Terminate) {
    // std::terminate ends in abort by default, so the child is seen to die of SIGABRT although the
    // parent sent nothing.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
  } else {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Screen(3), "bye") << "output still held is written at exit";
  }
  EXPECT_TRUE(SameModes(SlaveModes(), cooked_));
  // The descriptor is shared with whoever started the door (a shell): it must block again.
  EXPECT_EQ(fcntl(slave_, F_GETFL) & O_NONBLOCK, 0);
}

// A Signal of 0 tells both processes that the child ends by itself, and only then does Terminate
// matter: false means std::exit, true means std::terminate.
const EndingCase kEndings[] = {
    {"Sigterm", SIGTERM, false},
    {"Sighup", SIGHUP, false},
    {"Sigint", SIGINT, false},
    {"Sigquit", SIGQUIT, false},
    {"Sigabrt", SIGABRT, false},
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers keep these for their own reports.
    {"Sigsegv", SIGSEGV, false},
    {"Sigbus", SIGBUS, false},
    {"Sigfpe", SIGFPE, false},
#endif
    {"Exit", 0, false},
    {"StdTerminate", 0, true},
};

INSTANTIATE_TEST_SUITE_P(Ways, ConsoleEndingTest, ::testing::ValuesIn(kEndings), CaseName());

// The caller's line is a terminal in raw mode too: a crash must not leave it so.
class LineEndingTest : public PtyTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(LineEndingTest, TheLinesModesAreRestoredWhenTheDoorCrashes) {
  const int signal = GetParam().Signal;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The child opens the line by name and so gets an open file of its own. The modes belong to the
  // terminal, so they can still be checked through slave_ in both processes.
  const std::string path = ptsname(master_);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::string error;
    std::unique_ptr<platform::HostLine> line = platform::HostLine::Open(path, error, nullptr);
    if (line == nullptr) _exit(3);
    termios t{};
    tcgetattr(slave_, &t);
    if (!IsRaw(t)) _exit(4);
    if (write(ready[1], "r", 1) != 1) _exit(5);
    // The line object stays in scope while the child pauses, so its destructor never runs and the
    // restoring must happen on the signal.
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the child did not open the line in raw mode";
  close(ready[0]);
  EXPECT_TRUE(IsRaw(SlaveModes()));
  kill(child, signal);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the signal must still end the program";
  EXPECT_EQ(WTERMSIG(status), signal);
  EXPECT_TRUE(SameModes(SlaveModes(), cooked_));
}

// Each entry needs a real signal. The test always calls kill, and a signal of 0 would deliver
// nothing and leave waitpid blocked on a pausing child.
const EndingCase kCrashes[] = {
    {"Sigabrt", SIGABRT, false}, {"Sigill", SIGILL, false}, {"Sigtrap", SIGTRAP, false},
    {"Sigsys", SIGSYS, false},
#if !defined(__SANITIZE_ADDRESS__)
    {"Sigsegv", SIGSEGV, false}, {"Sigbus", SIGBUS, false}, {"Sigfpe", SIGFPE, false},
#endif
};

INSTANTIATE_TEST_SUITE_P(Crashes, LineEndingTest, ::testing::ValuesIn(kCrashes), CaseName());

TEST_F(PtyTest, TypedKeysArriveDecoded) {
  PosixConsole console(slave_, slave_, Options());
  // Ctrl-C, Ctrl-S and CR arrive as keys only when the terminal is really raw.
  Type("a\x03\x13\r\x1b[A\x1bOP\x1b[[A\x1b[1;5P\x1b[21;2~\x1b[3~");
  // Four plain bytes and six escape sequences make ten keys. ESC O P and ESC [ [ A are two
  // spellings of one key, so both give Extended(59), while the parameters in ESC [ 1 ; 5 P turn it
  // into Extended(94).
  EXPECT_EQ(Keys(console, 10),
            (std::vector<std::string>{"a", "\x03", "\x13", "\r", Extended(72), Extended(59),
                                      Extended(59), Extended(94), Extended(93), Extended(83)}));
  // Nothing may be left over; a badly decoded sequence would leave stray bytes here as extra keys.
  EXPECT_EQ(console.ReadKey(), "");
}

TEST_F(PtyTest, LoneEscIsGivenOutWhenTheEscapeTimeRunsOut) {
  double now = 0;
  PosixConsoleOptions options = Options();
  // The console reads its time from the test's variable, so the escape time passes only when the
  // test moves it and the result does not depend on machine speed.
  options.Now = [&now] { return now; };
  PosixConsole console(slave_, slave_, options);
  Type("\x1b");
  PosixInputWait wait(&console);
  wait.WaitForInput(2000);
  // This read takes the ESC in but holds it back, since it could be the start of a longer
  // sequence.
  EXPECT_EQ(console.ReadKey(), "");
  EXPECT_EQ(console.MillisecondsUntilBufferedKey(), 50);
  // At time 0 there were 50 ms to go, so 0.05 s uses up exactly the whole time. The count drops to
  // 0 and the ESC is given out as a key; -1 then means nothing is held.
  now = 0.05;
  EXPECT_EQ(console.MillisecondsUntilBufferedKey(), 0);
  EXPECT_EQ(console.ReadKey(), "\x1b");
  EXPECT_EQ(console.MillisecondsUntilBufferedKey(), -1);
}

TEST_F(PtyTest, Utf8KeysAreTypedAsCodePage437) {
  PosixConsole console(slave_, slave_, Options(ConsoleCharset::Utf8));
  Type("\u00e9\u2500x");
  // Six bytes come in, two for U+00E9, three for U+2500 and one for x, and they must come out as
  // three one-byte keys.
  EXPECT_EQ(Keys(console, 3), (std::vector<std::string>{"\x82", "\xC4", "x"}));
}

// Written is what the program passes to Write, in code page 437 bytes; Shown is the exact byte
// stream expected at the master.
struct CharsetCase {
  ConsoleCharset Charset;
  std::string Written;
  std::string Shown;
};

TEST_F(PtyTest, OutputReachesTheTerminalInItsCharacterSet) {
  // The first two cases write the same box characters. For UTF-8 each byte such as DA becomes a
  // three-byte character, for code page 437 it passes unchanged, and the control byte 01 is left
  // alone in both. In the last case every ESC [2J is followed by an added ESC [H.
  const CharsetCase kCases[] = {
      {ConsoleCharset::Utf8, "\x1b[1;37m\xDA\xC4\xBF\r\n\xB3\x01\x1b[0m",
       "\x1b[1;37m\u250C\u2500\u2510\r\n\u2502\x01\x1b[0m"},
      {ConsoleCharset::Cp437, "\x1b[1;37m\xDA\xC4\xBF\r\n\xB3\x01",
       "\x1b[1;37m\xDA\xC4\xBF\r\n\xB3\x01"},
      // No output processing: a lone LF is not turned into CR LF.
      {ConsoleCharset::Cp437, "A\nB", "A\nB"},
      // Clearing the screen homes the cursor, as the PC console does.
      {ConsoleCharset::Utf8, "x\x1b[2J\x1b[1;33my\x1b[2J",
       "x\x1b[2J\x1b[H\x1b[1;33my\x1b[2J\x1b[H"},
  };
  for (const CharsetCase& c : kCases) {
    SCOPED_TRACE(c.Shown);
    PosixConsole console(slave_, slave_, Options(c.Charset));
    console.Write(c.Written);
    EXPECT_EQ(Screen(1, 0.1), "") << "nothing is written before Flush";
    console.Flush();
    EXPECT_EQ(Screen(c.Shown.size()), c.Shown);
  }
}

TEST_F(PtyTest, ALargeTextArrivesWhole) {
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + "\r\n";
  std::string shown;
  // The text is far larger than a terminal buffers, so it has to be read while it is written;
  // otherwise the output would stall.
  std::thread reader([&] { shown = Screen(text.size()); });
  {
    PosixConsole console(slave_, slave_, Options());
    // Pieces of 1000 bytes cut the lines at arbitrary places, and substr shortens the last piece
    // to what is left.
    for (std::size_t at = 0; at < text.size(); at += 1000) console.Write(text.substr(at, 1000));
    console.Flush();
  }
  reader.join();
  EXPECT_EQ(shown.size(), text.size());
  // EXPECT_TRUE is used so that a mismatch does not print both texts of some 300,000 bytes.
  EXPECT_TRUE(shown == text);
}

// A text far larger than the terminal's buffer, with every position telling its own
// byte apart, so that a reader can see whether what came is the start of it unchanged.
std::string NumberedText(std::size_t size) {
  std::string text;
  // Only whole numbers are added, so the text can run a little past the size: a size of 5 gives
  // "0,1,2,", which is 6 characters.
  for (int i = 0; text.size() < size; ++i) text += std::to_string(i) + ",";
  return text;
}

TEST_F(PtyTest, AConsoleNobodyReadsIsGivenUpAfterTheStallTimeAndStaysGivenUp) {
  PosixConsoleOptions options = Options();
  options.StallSeconds = 0.3;
  PosixConsole console(slave_, slave_, options);
  const std::string text = NumberedText(1 << 20);

  // The writing runs on another thread so that the test can put a limit of 20 seconds on it
  // instead of hanging with it.
  auto writing = std::async(std::launch::async, [&] {
    console.Write(text);
    console.Flush();
  });
  const bool ended = writing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  std::string shown;
  // The future from std::async waits for its task when destroyed. If the writer is still stuck,
  // the terminal is drained until it finishes, and only then is the failure reported.
  while (writing.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    shown += Screen(1 << 16, 0.1);  // a console that blocks for good: let it finish
  }
  ASSERT_TRUE(ended) << "the console held the door while nobody read it";
  EXPECT_FALSE(console.OutputOpen());

  console.Write("after the stall");
  console.Flush();
  // Collects what the terminal had buffered before the console gave up. The full size should not
  // be reached, so this normally takes the whole half second.
  shown += Screen(text.size(), 0.5);
  EXPECT_LT(shown.size(), text.size());
  EXPECT_TRUE(text.starts_with(shown)) << "what came must be the text's start, unchanged";
  // The numbered text holds only digits and commas, so finding "after" could only mean that the
  // later Write got through.
  EXPECT_EQ(shown.find("after"), std::string::npos) << "output after the stall is dropped";
}

TEST_F(PtyTest, AConsoleNobodyReadsIsGivenUpWithinTheGraceOnceAnEndIsAskedFor) {
  // Each reading of the clock is a tenth of a second later; the end is asked for at 1 s.
  double now = 0;
  PosixConsoleOptions options = Options();
  // Thirty seconds is far beyond the limit checked at the end, so giving up in time can be due
  // only to the end request and not to the ordinary stall time.
  options.StallSeconds = 30;
  options.Now = [&now] { return now += 0.1; };
  PosixConsole console(slave_, slave_, options);
  // This looks at the time without moving it, so only the console's own clock readings bring the
  // end nearer, and the test need not wait that long in real time.
  console.SetEndRequest([&now] { return now >= 1; });
  console.Write(NumberedText(1 << 20));
  console.Flush();
  EXPECT_FALSE(console.OutputOpen());
  // The extra 0.5 allows for five more clock readings between the grace running out and the
  // console giving up.
  EXPECT_LE(now, 1 + PosixConsole::kEndGraceSeconds + 0.5);
}

TEST_F(PtyTest, ASlowReaderThatPausesLessThanTheStallTimeGetsEveryByte) {
  PosixConsoleOptions options = Options();
  options.StallSeconds = 1;
  const std::string text = NumberedText(1 << 19);
  std::string shown;
  std::thread reader([&] {
    // The limit makes the thread finish even if bytes are lost, so the join below cannot wait for
    // ever.
    const double until = Now() + 20;
    while (shown.size() < text.size() && Now() < until) {
      // Each pause is 0.15 s against a stall time of 1 s, so output that still moves in bursts
      // must not be given up.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      shown += Screen(text.size() - shown.size(), 0.01);
    }
  });
  {
    PosixConsole console(slave_, slave_, options);
    console.Write(text);
    console.Flush();
    EXPECT_TRUE(console.OutputOpen());
  }
  reader.join();
  EXPECT_EQ(shown.size(), text.size());
  EXPECT_TRUE(shown == text);
}

TEST_F(PtyTest, OutputDoesNotBlockWhileTheConsoleHasTheTerminalOnly) {
  // O_NONBLOCK belongs to the open file, not to the console object, so a change the console makes
  // is visible through slave_ here.
  auto blocking = [this] { return (fcntl(slave_, F_GETFL) & O_NONBLOCK) == 0; };
  ASSERT_TRUE(blocking());
  {
    PosixConsole console(slave_, slave_, Options());
    EXPECT_FALSE(blocking());
    console.Suspend();
    EXPECT_TRUE(blocking()) << "a program given the terminal gets it as it was";
    console.Resume();
    EXPECT_FALSE(blocking());
  }
  EXPECT_TRUE(blocking());

  // A descriptor that was non-blocking already is left so.
  fcntl(slave_, F_SETFL, fcntl(slave_, F_GETFL) | O_NONBLOCK);
  { PosixConsole console(slave_, slave_, Options()); }
  EXPECT_FALSE(blocking());
}

struct KeyboardCase {
  const char* Name;
  std::string Typed;  // into a pipe whose writer then closes; empty: no pipe
};

TEST(PosixConsoleKeyboard, GoneOnlyWhenNoKeyCanEverComeAndAllWereRead) {
  {
    // A descriptor of -1 means there is no keyboard at all, so it counts as gone from the start.
    PosixConsole none(-1, -1, PosixConsoleOptions{});
    EXPECT_TRUE(none.KeyboardGone());
  }
  {
    const int devNull = open("/dev/null", O_RDWR);
    ASSERT_GE(devNull, 0);
    PosixConsole console(devNull, devNull, PosixConsoleOptions{});
    // /dev/null can be opened and read but is at end of file at once, so no key can come from it
    // either.
    EXPECT_TRUE(console.KeyboardGone());
    EXPECT_EQ(console.ReadKey(), "");
    close(devNull);
  }
  {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "ab", 2), 2);
    // With the writer closed no new key can come, but the two bytes already in the pipe can still
    // be read. Gone may become true only after the second of them has been taken.
    close(ends[1]);
    PosixConsole console(ends[0], -1, PosixConsoleOptions{});
    EXPECT_FALSE(console.KeyboardGone()) << "two keys are still there";
    EXPECT_EQ(console.ReadKey(), "a");
    EXPECT_FALSE(console.KeyboardGone());
    EXPECT_EQ(console.ReadKey(), "b");
    EXPECT_TRUE(console.KeyboardGone());
    close(ends[0]);
  }
}

TEST_F(PtyTest, AnOpenTerminalKeyboardIsNotGoneAndAHungUpOneIs) {
  PosixConsole console(slave_, slave_, Options());
  EXPECT_FALSE(console.KeyboardGone());
  Type("k");
  EXPECT_EQ(Keys(console, 1), std::vector<std::string>{"k"});
  EXPECT_FALSE(console.KeyboardGone());
  // Closing the master hangs up the slave, as when a terminal window is closed.
  close(master_);
  master_ = open("/dev/null", O_RDONLY);  // for TearDown
  EXPECT_TRUE(console.KeyboardGone());
}

// The end of a visit leaves the shell a terminal in its own colour, on a fresh line.
TEST_F(PtyTest, EndOfVisitResetsTheColourAndEndsAnOpenLine) {
  struct EndCase {
    std::string Written;
    std::string Added;
  };
  // In the first case the cursor stands after "Choice: ", so a line end is added after the colour
  // reset; the second already ended its line and gets only the reset. In the fourth, ESC [u
  // returns to the place after "text", so that line still counts as open.
  const EndCase kCases[] = {
      {"\x1b[1;36mChoice: ", "\x1b[0m\r\n"},
      {"Returning you to X\r\n", "\x1b[0m"},
      // The status line's save and restore, and a colour change, leave the line as it was.
      {"Bye\r\n\x1b[s\x1b[1;1H\x1b[7mstatus\x1b[u\x1b[0m", "\x1b[0m"},
      {"text\x1b[s\x1b[1;1Hstatus\x1b[u", "\x1b[0m\r\n"},
      // A door that wrote nothing writes nothing at its end either.
      {"", ""},
  };
  for (const EndCase& c : kCases) {
    SCOPED_TRACE(c.Written);
    PosixConsole console(slave_, slave_, Options());
    console.Write(c.Written);
    console.EndOfVisit();
    const std::string expected = c.Written + c.Added;
    // Asking for one byte more than expected catches anything extra that was sent. The read
    // therefore runs its full 0.2 s when the output is right, and in the empty case it proves
    // silence.
    EXPECT_EQ(Screen(expected.size() + 1, 0.2), expected);
  }
}

TEST(PosixConsoleNone, DropsOutputAndHasNoKeys) {
  PosixConsole console(-1, -1, PosixConsoleOptions{});
  console.Write("nothing");
  console.Flush();
  console.Suspend();
  console.Resume();
  EXPECT_EQ(console.ReadKey(), "");
  EXPECT_EQ(console.InputFd(), -1);
  EXPECT_EQ(console.OutputFd(), -1);
  EXPECT_FALSE(console.InputOpen());
}

TEST_F(PtyTest, HungUpTerminalStopsGivingKeys) {
  PosixConsole console(slave_, slave_, Options());
  close(master_);
  master_ = open("/dev/null", O_RDONLY);  // for TearDown
  EXPECT_EQ(console.ReadKey(), "");
  EXPECT_FALSE(console.InputOpen());
  console.Write("gone");
  console.Flush();  // must not block or fail loudly
}

// --- Choosing the console from the environment ---

class EnvironmentTest : public PtyTest {
 protected:
  // Answers from the test's own map, so the environment of the test process is neither read nor
  // changed. nullopt stands for an unset variable, as distinct from an empty one.
  PosixConsole::EnvironmentLookup Env() const {
    return [this](const std::string& name) -> std::optional<std::string> {
      auto found = vars.find(name);
      if (found == vars.end()) return std::nullopt;
      return found->second;
    };
  }
  std::map<std::string, std::string> vars{{"QUORL_CONSOLE_CHARSET", "cp437"}};
};

TEST_F(EnvironmentTest, NamedDeviceIsOpenedInRawModeAndClosedAfter) {
  vars["QUORL_CONSOLE"] = ttyname(slave_);
  vars["QUORL_CONSOLE_CHARSET"] = "utf8";
  // Kept outside the block so that the number can still be tested once the console is destroyed;
  // fcntl then has to fail with -1.
  int fd = -1;
  {
    auto console = PosixConsole::FromEnvironment(Env());
    fd = console->InputFd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(console->OutputFd(), fd);
    EXPECT_EQ(console->Charset(), ConsoleCharset::Utf8);
    EXPECT_TRUE(IsRaw(SlaveModes()));
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "programs get it only when handed it";
    console->Write("\xC4");
    console->Flush();
    EXPECT_EQ(Screen(3), "\u2500");
  }
  EXPECT_TRUE(SameModes(SlaveModes(), cooked_));
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the opened device is closed with the console";
}

struct TermCase {
  const char* Name;
  std::optional<std::string> Term;
  std::vector<std::string> Keys;  // from the Linux console's Shift-F3 and Shift-F1
};

TEST_F(EnvironmentTest, KeyStringsFollowTheTerminfoEntryThatTermNames) {
  // The same two sequences are typed in each case. With the linux entry both are known keys;
  // otherwise ESC [25~ is not recognised and falls apart into five single keys, while ESC [23~
  // gives Extended(133).
  const TermCase kCases[] = {
      {"Linux", "linux", {Extended(86), Extended(84)}},
      {"Unknown", "no-such-terminal", {"\x1b", "[", "2", "5", "~", Extended(133)}},
      {"Unset", std::nullopt, {"\x1b", "[", "2", "5", "~", Extended(133)}},
  };
  vars["QUORL_CONSOLE"] = ttyname(slave_);
  for (const TermCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    if (c.Term) {
      vars["TERM"] = *c.Term;
    } else {
      // vars keeps its values from one case to the next, so the TERM of the case before must be
      // removed to make it truly unset.
      vars.erase("TERM");
    }
    auto console = PosixConsole::FromEnvironment(Env());
    Type("\x1b[25~\x1b[23~");
    EXPECT_EQ(Keys(*console, c.Keys.size()), c.Keys);
  }
}

TEST_F(EnvironmentTest, NoneMeansNoConsole) {
  vars["QUORL_CONSOLE"] = "none";
  auto console = PosixConsole::FromEnvironment(Env());
  EXPECT_EQ(console->InputFd(), -1);
  EXPECT_EQ(console->OutputFd(), -1);
  EXPECT_EQ(console->Charset(), ConsoleCharset::Cp437);
}

TEST_F(EnvironmentTest, BadSettingsAreReportedWithTheirValue) {
  const std::pair<std::string, std::string> kBad[] = {
      {"QUORL_CONSOLE", "/nonexistent/tty"},
      {"QUORL_CONSOLE_CHARSET", "latin1"},
  };
  for (const auto& [name, value] : kBad) {
    SCOPED_TRACE(name);
    // The settings are put back after each case, so just one of them is bad at a time and the
    // error must name that one.
    auto saved = vars;
    vars[name] = value;
    try {
      PosixConsole::FromEnvironment(Env());
      ADD_FAILURE() << "accepted " << value;
    } catch (const std::runtime_error& e) {
      // The message must hold the name and the quoted value together, for example
      // QUORL_CONSOLE_CHARSET "latin1".
      EXPECT_NE(std::string(e.what()).find(name + " \"" + value + "\""), std::string::npos)
          << e.what();
    }
    vars = saved;
  }
}

struct StandardCase {
  const char* Name;
  std::vector<std::pair<std::string, std::string>> Lines;  // settings of the caller's line
  bool UsesStandardStreams;
};

std::ostream& operator<<(std::ostream& out, const StandardCase& c) {
  return out << c.Name;
}

class StandardStreamsTest : public EnvironmentTest,
                            public ::testing::WithParamInterface<StandardCase> {};

// Run in a child whose standard input and output are the pseudo-terminal.
TEST_P(StandardStreamsTest, UnsetConsoleUsesTheTerminalUnlessItIsTheCallersLine) {
  for (const auto& [name, value] : GetParam().Lines) {
    // The word "slave" in the table is a placeholder: the device name is known only once the
    // pseudo-terminal has been opened.
    vars[name] = value == "slave" ? std::string(ttyname(slave_)) : value;
  }
  // Standard input and output are replaced only in the child, which leaves the test runner's own
  // streams as they were.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(slave_, STDIN_FILENO);
    dup2(slave_, STDOUT_FILENO);
    auto console = PosixConsole::FromEnvironment(Env());
    bool standard = console->InputFd() == STDIN_FILENO && console->OutputFd() == STDOUT_FILENO;
    bool none = console->InputFd() == -1 && console->OutputFd() == -1;
    termios t{};
    tcgetattr(STDIN_FILENO, &t);
    if (standard && !IsRaw(t)) _exit(3);
    // The exit status carries the answer: 0 for both standard streams, 1 for no console, 2 for a
    // mixture, and 3 above for standard streams that were not made raw.
    _exit(standard ? 0 : none ? 1 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), GetParam().UsesStandardStreams ? 0 : 1);
}

// A line setting that names descriptor 0 or 1, or the same device by its path, takes the terminal
// away from the console. Descriptor 5 and /dev/null are neither, so there the console keeps it.
const StandardCase kStandardCases[] = {
    {"NoLineSetting", {}, true},
    {"LineOnStandardInput", {{"QUORL_LINE", "fd:0"}}, false},
    {"LineOnStandardOutput", {{"QUORL_LINE", "fd:1"}}, false},
    {"PortLineOnStandardOutput", {{"QUORL_COM3", "fd:1"}}, false},
    {"LineIsTheSameDevice", {{"QUORL_LINE", "slave"}}, false},
    {"LineElsewhere", {{"QUORL_LINE", "fd:5"}, {"QUORL_COM1", "/dev/null"}}, true},
};

INSTANTIATE_TEST_SUITE_P(Lines, StandardStreamsTest, ::testing::ValuesIn(kStandardCases),
                         CaseName());

// --- Waiting ---

class WaitTest : public PtyTest {
 protected:
  void SetUp() override {
    PtyTest::SetUp();
    ASSERT_EQ(pipe(line_), 0);
  }
  void TearDown() override {
    for (int fd : line_) {
      // A test that closes one end itself sets it to -1, so it is not closed a second time here.
      if (fd >= 0) close(fd);
    }
    PtyTest::TearDown();
  }
  // Seconds one wait took.
  static double Timed(PosixInputWait& wait, int maxMilliseconds) {
    double start = Now();
    wait.WaitForInput(maxMilliseconds);
    return Now() - start;
  }
  int line_[2] = {-1, -1};  // stands in for the caller's line
};

TEST_F(WaitTest, BlocksForTheTimeGivenWhenNothingArrives) {
  PosixConsole console(slave_, slave_, Options());
  PosixInputWait wait(&console);
  wait.AddDescriptor(line_[0]);
  // Only a lower bound is checked, a little under the 100 ms asked for, since a busy machine may
  // always take longer.
  EXPECT_GE(Timed(wait, 100), 0.09);
}

TEST_F(WaitTest, ReturnsAsSoonAsTheKeyboardOrTheLineHasInput) {
  PosixConsole console(slave_, slave_, Options());
  PosixInputWait wait(&console);
  wait.AddDescriptor(line_[0]);
  Type("k");
  EXPECT_LT(Timed(wait, 10000), 5.0);
  // The key must be taken before the next wait; if it were still there, that wait would return for
  // the keyboard and prove nothing about the line.
  EXPECT_EQ(console.ReadKey(), "k");
  ASSERT_EQ(write(line_[1], "x", 1), 1);
  EXPECT_LT(Timed(wait, 10000), 5.0);
}

TEST_F(WaitTest, ReturnsAtOnceForAKeyTheConsoleAlreadyHolds) {
  PosixConsole console(slave_, slave_, Options());
  PosixInputWait wait(&console);
  Type("ab");
  wait.WaitForInput(2000);
  EXPECT_EQ(console.ReadKey(), "a");  // "b" came in the same read
  // The "b" has already left the terminal, so polling the descriptor would show nothing. The wait
  // has to ask the console whether it holds a key.
  EXPECT_LT(Timed(wait, 10000), 5.0);
  EXPECT_EQ(console.ReadKey(), "b");
}

TEST_F(WaitTest, FlushesTheConsoleAndTheLineBeforeWaiting) {
  PosixConsole console(slave_, slave_, Options());
  PosixInputWait wait(&console);
  int lineFlushes = 0;
  int handle = wait.AddFlush([&] { ++lineFlushes; });
  console.Write("prompt: ");
  // A wait of 0 ms still does its flushing but does not block, which lets the test look at the
  // flushes alone.
  wait.WaitForInput(0);
  EXPECT_EQ(Screen(8), "prompt: ");
  EXPECT_EQ(lineFlushes, 1);
  wait.RemoveFlush(handle);
  wait.WaitForInput(0);
  EXPECT_EQ(lineFlushes, 1);
}

TEST_F(WaitTest, AHungUpLineEndsOneWaitAndThenDoesNotMakeWaitsSpin) {
  PosixInputWait wait(nullptr);
  wait.AddDescriptor(line_[0]);
  close(line_[1]);
  line_[1] = -1;
  EXPECT_LT(Timed(wait, 10000), 5.0);
  // A hung-up descriptor polls as ready every time, so watching it further would end each wait at
  // once. That this wait lasts its 100 ms shows the descriptor is no longer watched.
  EXPECT_GE(Timed(wait, 100), 0.09);
  wait.AddDescriptor(line_[0]);  // watched again, e.g. after the line was reopened
  EXPECT_LT(Timed(wait, 10000), 5.0);
}

// --- Clock and random numbers ---

class TimeZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library keeps its own idea of the time zone, so tzset must follow the restored
    // variable or later tests could run in this test's zone.
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(TimeZoneTest, SecondsSinceMidnightIsLocalTime) {
  // In a POSIX TZ string the sign counts westward, so "<+05>-5" is five hours ahead of UTC. At
  // 20:00 UTC that is 72000 + 18000 = 90000, which modulo 86400 is 3600, or 01:00 local time.
  const std::pair<const char*, long> kZones[] = {{"UTC0", 0}, {"<+05>-5", 5 * 3600}};
  for (auto [zone, offset] : kZones) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    platform::PosixClock clock;
    double seconds = clock.SecondsSinceMidnight();
    double expected = static_cast<double>((std::time(nullptr) + offset) % 86400);
    double apart = std::abs(seconds - expected);
    // The two readings may fall on either side of midnight, for example 86399.5 and 0. A
    // difference of nearly a whole day therefore counts as close.
    EXPECT_TRUE(apart < 2 || apart > 86398) << seconds << " vs " << expected;
    EXPECT_GE(seconds, 0);
    EXPECT_LT(seconds, 86400);
  }
}

// An empty handler is needed: by default SIGALRM would end the process, and an ignored signal
// would not interrupt the sleep.
extern "C" void IgnoreAlarm(int) {}

TEST(PosixClock, SleepLastsThroughInterruptingSignals) {
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = IgnoreAlarm;  // no SA_RESTART: nanosleep returns EINTR
  sigaction(SIGALRM, &action, &old);
  // A signal every 10 ms interrupts the 0.2 s sleep many times over. A Sleep that returned at the
  // first interruption would last only about 0.01 s.
  itimerval every10ms{{0, 10000}, {0, 10000}};
  itimerval off{};
  setitimer(ITIMER_REAL, &every10ms, nullptr);
  double start = Now();
  platform::PosixClock().Sleep(0.2);
  double slept = Now() - start;
  // The timer is stopped before the old handler comes back; the other way round, a late SIGALRM
  // could meet the default action and end the test program.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_GE(slept, 0.19);
}

TEST(PosixRandom, SeededSequencesRepeatAndStayBelowOne) {
  platform::PosixRandom a;
  platform::PosixRandom b;
  platform::PosixRandom other;
  a.Seed(1234);
  b.Seed(1234);
  // A negative seed must work too and must not give the same sequence as its positive counterpart.
  other.Seed(-1234);
  bool differs = false;
  double sum = 0;
  constexpr int kDraws = 20000;
  for (int i = 0; i < kDraws; ++i) {
    double x = a.Next();
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
    EXPECT_EQ(x, b.Next());
    // Once a difference has been found the || no longer draws from other. That does no harm, as
    // only a and b have to stay in step.
    differs = differs || x != other.Next();
    sum += x;
  }
  EXPECT_TRUE(differs);
  // The mean of 20000 even draws from 0 to 1 has a standard deviation of about 0.002, so the
  // tolerance of 0.02 is some ten times that and catches only a clearly lopsided generator.
  EXPECT_NEAR(sum / kDraws, 0.5, 0.02);
}

}  // namespace
}  // namespace quorl::testing
