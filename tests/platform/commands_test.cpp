// The DOS-like command interpreter, run with small real programs (scripts with a #! line
// in a PATH directory of the test's own). The interpreter never runs a shell itself: the
// scripts are the programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/commands/posix_commands.h"
#include "support/case_name.h"
#include "support/fakes.h"

namespace quorl::testing {
namespace {

using platform::CommandOptions;
using platform::CommandResult;
using platform::PosixCommandInterpreter;

// Started under the name "stopself" or "stopgroup" (a link in the test's PATH directory),
// this test binary is a tiny program that stops itself, as a Ctrl-Z on the console
// would, before gtest runs: "stopself FILE" writes its pid to FILE.pid, stops, and once
// continued writes "resumed" to FILE; "stopgroup FILE" first starts a child blocked on a
// pipe and stops its whole process group, then lets the child go and waits for it, so
// that it only ends when the child was continued too. Both exit with 3.
void WriteText(const std::string& path, const std::string& text) {
  // The temporary stream is destroyed at the end of the statement, so the text is in the file
  // before the next step. StopItself depends on that: it stops right after its first write and
  // leaves through _exit, which flushes no streams.
  std::ofstream(path, std::ios::trunc) << text;
}

// Serves both names. The pid file is written first, so that StoppedProgram can find and kill a
// program that was not continued; the file itself appears after the stop and is the test's proof
// of the resumption.
[[noreturn]] void StopItself(const std::string& name, const std::string& file) {
  WriteText(file + ".pid", std::to_string(getpid()));
  if (name == "stopself") {
    raise(SIGSTOP);
  } else {
    int fds[2];
    if (pipe(fds) != 0) _exit(1);
    // The pipe exists before the fork, so both processes hold both ends. The child has to close
    // its own write end, or its read would wait for an end of file that it was itself holding
    // back.
    const pid_t child = fork();
    if (child == 0) {
      close(fds[1]);
      char byte;
      // No byte is ever written to this pipe. The loop ends when read returns 0, which happens
      // once the parent has closed the last write end.
      while (read(fds[0], &byte, 1) > 0) {
      }
      WriteText(file + ".child", "resumed");
      _exit(0);
    }
    close(fds[0]);
    // Process group 0 means the caller's own group, so this stops parent and child together. If
    // the parent alone were continued, it would close the pipe and then block in waitpid, because
    // the stopped child could not read the end of file and exit.
    kill(0, SIGSTOP);
    close(fds[1]);
    int status = 0;
    waitpid(child, &status, 0);
  }
  WriteText(file, "resumed");
  // 3 is the exit code StoppedProgram expects. _exit also skips the destructors of static objects,
  // some of which may not have been constructed yet, because this runs during static
  // initialisation.
  _exit(3);
}

// A namespace-scope initialiser runs before main, which lets the binary act as the tiny program
// without gtest starting. In an ordinary test run the name matches neither word and the
// initialiser just yields false.
const bool kStartedAsTinyProgram = [] {
  // /proc/self/cmdline holds the arguments separated by zero bytes, hence the '\0' delimiter
  // below. Its first entry is the name the program was started under, whereas /proc/self/exe would
  // give the target of the link.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string argv0, argv1;
  std::getline(cmdline, argv0, '\0');
  std::getline(cmdline, argv1, '\0');
  const std::string name = std::filesystem::path(argv0).filename().string();
  if (name == "stopself" || name == "stopgroup") StopItself(name, argv1);
  return false;
}();

// Prints each argument in brackets, one a line, so that word boundaries show.
constexpr const char* kArgsScript =
    "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n";

// Gives each test a work directory, a bin directory of small scripts and an interpreter that is
// built at the first Run. Tests therefore set up the console descriptors and the search path first
// and run commands afterwards.
class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest()
      : files_(Dir.Path().string(), [this](char drive) -> std::optional<std::string> {
          // C is the one drive that exists. Paths on D: or X: in the cases below stand for a drive
          // that is not there.
          if (drive == 'C') return (Dir.Path() / "cdrive").string();
          return std::nullopt;
        }) {
    std::filesystem::create_directories(Dir.Path() / "cdrive");
    Program("bin/args", kArgsScript);
    // Without arguments cat copies standard input to standard output, so "copy" shows what a
    // program receives through an input redirection.
    std::filesystem::create_symlink("/bin/cat", Dir.Path() / "bin/copy");
    Program("bin/status", "#!/bin/sh\nexit \"$1\"\n");
    Program("bin/killself", "#!/bin/sh\nkill -\"$1\" $$\nsleep 5\n");
  }

  // Writes an executable script.
  void Program(const std::string& relative, const std::string& text) {
    Dir.Write(relative, text);
    // Dir.Write leaves the file without execute permission, and the interpreter passes over files
    // it cannot execute.
    chmod((Dir.Path() / relative).c_str(), 0755);
  }

  std::string Host(const std::string& relative) const { return (Dir.Path() / relative).string(); }

  // The descriptors and the search path are read once, when the interpreter is built. A change to
  // consoleIn_, consoleOut_ or searchPath_ after the first call has no effect on it.
  PosixCommandInterpreter& Interpreter() {
    if (!interpreter_) {
      interpreter_.emplace(Console, consoleIn_, consoleOut_, files_);
      interpreter_->SetSearchPath(searchPath_.empty() ? Host("bin") : searchPath_);
    }
    return *interpreter_;
  }

  // With the default of 0 the program runs without a time limit. Tests whose program could block
  // pass a limit, so that a failure shows as TimedOut and not as a hanging test.
  CommandResult Run(std::string_view line, int timeoutSeconds = 0) {
    CommandOptions options;
    options.TimeoutSeconds = timeoutSeconds;
    return Interpreter().Run(line, options);
  }

  // Console descriptors: a file that collects what programs write, and one they read.
  void UseConsoleFiles(const std::string& typed) {
    Dir.Write("console.in", typed);
    // Close-on-exec keeps this descriptor itself out of the programs; they see the console through
    // their standard descriptors.
    consoleIn_ = open(Host("console.in").c_str(), O_RDONLY | O_CLOEXEC);
    consoleOut_ = open(Host("console.out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    // A fatal assertion in a helper returns from the helper alone. The calling test goes on and
    // fails at its own checks.
    ASSERT_GE(consoleIn_, 0);
    ASSERT_GE(consoleOut_, 0);
  }

  // The fixture owns whatever stands in the two console descriptors, including a terminal a test
  // has put there. gtest calls this after a failed assertion too, so nothing leaks when a test
  // stops early.
  void TearDown() override {
    if (consoleIn_ >= 0) close(consoleIn_);
    if (consoleOut_ >= 0) close(consoleOut_);
  }

  TempDir Dir;
  FakeClock Clock;
  FakeConsole Console{Clock};
  // Empty means the bin directory of the work directory; see Interpreter.
  std::string searchPath_;
  // -1 means that there is no console on this side, and programs then get the null device.
  int consoleIn_ = -1;
  int consoleOut_ = -1;

 private:
  // Members are initialised in the order of declaration, and this one is built from Dir, so it has
  // to stay below it.
  platform::PosixFileSystem files_;
  // Declared last so that it is destroyed first, while the console and the file system it was
  // given still exist.
  std::optional<PosixCommandInterpreter> interpreter_;
};

// ---------------------------------------------------------------------------------------
// Words and redirections

struct SplitCase {
  const char* Name;
  const char* Line;
  const char* OldOut;  // out.txt before the run, or nullptr
  const char* File;    // the file that receives the result, relative to the work dir
  const char* Expected;
};

// gtest prints a failing case through this operator; without it the parameter would appear as raw
// bytes. The operators for the other case types below serve the same end.
std::ostream& operator<<(std::ostream& os, const SplitCase& c) {
  return os << c.Name;
}

class SplitTest : public CommandsTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitTest, ProgramSeesTheseWordsAndFiles) {
  const SplitCase& c = GetParam();
  Dir.Write("in.txt", "line one\nline two\n");
  // The directory is in lower case while the case writes C:\OUT\New.TXT. An existing directory is
  // found without regard to case, but the new file keeps the case it was typed in.
  std::filesystem::create_directories(Dir.Path() / "cdrive/out");
  // Old contents tell truncating from appending: "old\n" followed by [z] is right for >>, and [z]
  // alone is right for >.
  if (c.OldOut != nullptr) Dir.Write("out.txt", c.OldOut);

  const CommandResult result = Run(c.Line);

  EXPECT_TRUE(result.Started);
  EXPECT_EQ(result.ExitCode, 0);
  // Anything here would be one of the interpreter's own messages, since the programs' output goes
  // to the file.
  EXPECT_EQ(Console.Output, "");
  ASSERT_TRUE(Dir.Exists(c.File));
  EXPECT_EQ(Dir.Read(c.File), c.Expected);
}

// Blanks and tabs separate words and nothing else does, apart from the redirection signs, which
// also end a word: "x>out.txt" gives the word x and a target. Quotes do not group, so "q r" in
// quotes arrives as two words, each with one quote mark. A redirection may stand anywhere, even
// before the program's name.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitTest,
    ::testing::Values(
        SplitCase{"Blanks", "args a  b   c >out.txt", nullptr, "out.txt", "[a]\n[b]\n[c]\n"},
        SplitCase{"Tabs", "args\ta\tb >out.txt", nullptr, "out.txt", "[a]\n[b]\n"},
        SplitCase{"MetacharactersArePlainText", "args A$B ; | & `id` \"q r\" * $(id) 'x' >out.txt",
                  nullptr, "out.txt",
                  "[A$B]\n[;]\n[|]\n[&]\n[`id`]\n[\"q]\n[r\"]\n[*]\n[$(id)]\n['x']\n"},
        SplitCase{"BlankAfterSign", "args x > out.txt", nullptr, "out.txt", "[x]\n"},
        SplitCase{"SignInsideWord", "args x>out.txt", nullptr, "out.txt", "[x]\n"},
        SplitCase{"RedirectionFirst", ">out.txt args y", nullptr, "out.txt", "[y]\n"},
        SplitCase{"OutputTruncates", "args z >out.txt", "old old old\n", "out.txt", "[z]\n"},
        SplitCase{"AppendKeeps", "args z >>out.txt", "old\n", "out.txt", "old\n[z]\n"},
        SplitCase{"AppendCreates", "args z >> out.txt", nullptr, "out.txt", "[z]\n"},
        SplitCase{"LastOutputWins", "args w >first.txt >out.txt", nullptr, "out.txt", "[w]\n"},
        SplitCase{"Input", "copy <in.txt >out.txt", nullptr, "out.txt", "line one\nline two\n"},
        SplitCase{"InputBlankAfterSign", "copy < in.txt > out.txt", nullptr, "out.txt",
                  "line one\nline two\n"},
        SplitCase{"DosPathTarget", "args d >C:\\OUT\\New.TXT", nullptr, "cdrive/out/New.TXT",
                  "[d]\n"},
        SplitCase{"DosPathInput", "copy <IN.TXT >out.txt", nullptr, "out.txt",
                  "line one\nline two\n"}),
    CaseName());

TEST_F(CommandsTest, NulDiscardsOutputAndCreatesNoFile) {
  // The last line alone writes out.txt: copy reads an end of file at once from NUL, so the file is
  // created but stays empty, which the check after the loop relies on.
  for (const char* line : {"args a >NUL", "args a >nul:", "args a >> NUL:", "copy <NUL >out.txt"}) {
    SCOPED_TRACE(line);
    const CommandResult result = Run(line);
    EXPECT_TRUE(result.Started);
    EXPECT_EQ(result.ExitCode, 0);
    // The host's file names distinguish case, so each spelling used above is looked for
    // separately.
    EXPECT_FALSE(Dir.Exists("NUL"));
    EXPECT_FALSE(Dir.Exists("nul"));
    EXPECT_FALSE(Dir.Exists("NUL:"));
    EXPECT_FALSE(Dir.Exists("nul:"));
  }
  EXPECT_EQ(Dir.Read("out.txt"), "");
}

TEST_F(CommandsTest, RedirectionProblemsStopTheCommand) {
  struct Case {
    const char* Line;
    const char* Message;
  };
  for (const Case& c : {
           Case{"args a >", "Syntax error\r\n"},
           Case{"copy <missing.txt >out.txt", "File not found - missing.txt\r\n"},
           Case{"args a >C:\\NODIR\\X.TXT", "Path not found - C:\\NODIR\\X.TXT\r\n"},
           Case{"args a >D:\\X.TXT", "Path not found - D:\\X.TXT\r\n"},
       }) {
    SCOPED_TRACE(c.Line);
    Console.Output.clear();
    const CommandResult result = Run(c.Line);
    EXPECT_FALSE(result.Started);
    EXPECT_EQ(Console.Output, c.Message);
  }
  // The second case names a good output next to a missing input. The output must not have been
  // created, or truncated, for a command that did not start.
  EXPECT_FALSE(Dir.Exists("out.txt"));
}

TEST_F(CommandsTest, ComPortsAreRefusedUntilALineExists) {
  // The script creates the file named by its argument and does nothing else, so a missing marker
  // proves that it did not run.
  Program("bin/mark", "#!/bin/sh\n: > \"$1\"\n");
  struct Case {
    const char* Line;
    const char* Message;
  };
  const std::string mark = Host("marker");
  // No lines have been given to the interpreter here, so each port from COM1 to COM64 is refused.
  // The message shows the port in one form, whatever was typed: "com2:" becomes COM2.
  for (const Case& c : {Case{" >COM1", "COM1: no serial line is available\r\n"},
                        Case{" <com2:", "COM2: no serial line is available\r\n"},
                        Case{" >COM64:", "COM64: no serial line is available\r\n"},
                        Case{" >>Com9", "COM9: no serial line is available\r\n"}}) {
    SCOPED_TRACE(c.Line);
    Console.Output.clear();
    const CommandResult result = Run("mark " + mark + c.Line);
    EXPECT_FALSE(result.Started);
    EXPECT_EQ(Console.Output, c.Message);
    EXPECT_FALSE(std::filesystem::exists(mark)) << "the program ran";
  }
  // Not a port: an ordinary file name.
  const CommandResult result = Run("args x >COM65");
  EXPECT_TRUE(result.Started);
  EXPECT_EQ(Dir.Read("COM65"), "[x]\n");
}

// ---------------------------------------------------------------------------------------
// The console

TEST_F(CommandsTest, ProgramInheritsTheConsole) {
  UseConsoleFiles("typed keys\n");
  // cat has ended before the echo starts, so the typed text reaches the console file ahead of the
  // error text, although standard error takes the longer way through the interpreter's pipe.
  Program("bin/both", "#!/bin/sh\ncat\necho to-stderr >&2\n");
  const CommandResult result = Run("both");
  EXPECT_TRUE(result.Started);
  EXPECT_EQ(Dir.Read("console.out"), "typed keys\nto-stderr\n");
  // One suspend and one resume, in a pair: the console is given up for the program and taken back
  // after it.
  EXPECT_EQ(Console.Suspends, 1);
  EXPECT_EQ(Console.Resumes, 1);
  EXPECT_GE(Console.Flushes, 1);
}

TEST_F(CommandsTest, RedirectionLeavesStandardErrorOnTheConsole) {
  UseConsoleFiles("");
  Program("bin/both", "#!/bin/sh\necho to-stdout\necho to-stderr >&2\n");
  Run("both >NUL:");
  EXPECT_EQ(Dir.Read("console.out"), "to-stderr\n");
}

TEST_F(CommandsTest, NoConsoleMeansNullDevices) {
  // Without /dev/null as input, copy would read the test's own standard input.
  const CommandResult result = Run("copy >out.txt", 20);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(Dir.Read("out.txt"), "");
}

TEST_F(CommandsTest, ProgramReadsTheConsoleTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // From here the fixture closes the terminal. The output side gets a duplicate, so that each of
  // the two descriptors is closed exactly once.
  consoleIn_ = slave;
  consoleOut_ = dup(slave);
  Program("bin/readline", "#!/bin/sh\nread line\necho \"got $line\" > \"$1\"\n");
  // The line is typed ahead; the terminal keeps it until the program reads. The master stays open
  // during the run, since closing it would hang up the terminal under the program.
  ASSERT_EQ(write(master, "hello\n", 6), 6);
  const CommandResult result = Run("readline " + Host("answer.txt"), 20);
  close(master);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(Dir.Read("answer.txt"), "got hello\n");
}

// The door's own controlling terminal: the program must get its foreground (or reading
// stops it with SIGTTIN), and the door must have it back afterwards.
TEST_F(CommandsTest, ControllingTerminalIsHandedOverAndTakenBack) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Program("bin/readline", "#!/bin/sh\nread line\necho \"got $line\" > \"$1\"\n");
  ASSERT_EQ(write(master, "hello\n", 6), 6);
  const std::string answer = Host("answer.txt");

  // A door of its own, in a new session whose controlling terminal is the pty.
  const pid_t door = fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    close(master);
    // TIOCSCTTY needs a session leader that has no controlling terminal yet, which is what setsid
    // makes of this process. A freshly forked child leads no process group, so setsid can succeed.
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(10);
    consoleIn_ = slave;
    consoleOut_ = dup(slave);
    const CommandResult result = Run("readline " + answer, 20);
    if (result.TimedOut || result.ExitCode != 0) _exit(11);
    // The program ran in the foreground of this terminal. Unless the interpreter sets it back, the
    // foreground group is still the program's and not the door's.
    if (tcgetpgrp(slave) != getpgrp()) _exit(12);
    // _exit keeps the forked copy from going on into gtest and from running the fixture's
    // destructors, which belong to the parent; the parent still reads answer.txt from the same
    // directory.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(door, &status, 0), door);
  close(master);
  close(slave);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no terminal, 11: program failed, 12: not back";
  EXPECT_EQ(Dir.Read("answer.txt"), "got hello\n");
}

// ---------------------------------------------------------------------------------------
// Standard error: passed on to the console, its last line kept as the reason

struct ReasonCase {
  const char* Name;
  const char* Script;  // the program's body after #!/bin/sh
  const char* Reason;
};

std::ostream& operator<<(std::ostream& os, const ReasonCase& c) {
  return os << c.Name;
}

class ErrorReason : public CommandsTest, public ::testing::WithParamInterface<ReasonCase> {};

// Runs the same script twice, first with its standard error passed through the interpreter and
// then with it sent straight to a file. The second run adds nothing to console.out, which is why
// the two files can be compared byte for byte at the end.
TEST_P(ErrorReason, IsTheLastLineWithTextAndTheConsoleStillGetsEveryByte) {
  UseConsoleFiles("");
  Program("bin/talk", std::string("#!/bin/sh\n") + GetParam().Script + "\n");
  const CommandResult result = Run("talk >NUL", 30);
  EXPECT_TRUE(result.Started);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.Reason, GetParam().Reason);
  // What the same program writes when its standard error is a file of its own.
  Program("bin/direct",
          std::string("#!/bin/sh\nexec 2>") + Host("direct.err") + "\n" + GetParam().Script + "\n");
  Run("direct >NUL", 30);
  EXPECT_EQ(Dir.Read("console.out"), Dir.Read("direct.err"));
}

// A carriage return ends a line just as a line feed does, so "Bytes 10\rBytes 20\r" gives "Bytes
// 20". Blank lines are passed over and blanks around the text are cut off, but control bytes
// within it stay.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ErrorReason,
    ::testing::Values(
        ReasonCase{"LastOfSeveralLines", "echo one >&2\necho two >&2\nexit 1", "two"},
        ReasonCase{"BlankLinesAfterItDoNotCount", "printf 'why\\n\\n   \\n\\t\\n' >&2", "why"},
        ReasonCase{"ProgressRewrittenWithCarriageReturns", "printf 'Bytes 10\\rBytes 20\\r' >&2",
                   "Bytes 20"},
        ReasonCase{"NoLineEnd", "printf 'cut short' >&2", "cut short"},
        ReasonCase{"BlanksAroundTheText", "printf '  indented  \\r\\n' >&2", "indented"},
        ReasonCase{"ControlBytesStayForTheLogToShow", "printf 'a\\033[2Jb\\n' >&2", "a\x1b[2Jb"},
        ReasonCase{"StandardOutputIsNoReason", "echo out\nexit 2", ""},
        ReasonCase{"NothingSaid", "exit 0", ""}),
    CaseName());

// More than the pipe holds: the wait takes it as it comes, so the program is never held
// up (it would hang until its time limit otherwise), and only the tail is kept.
TEST_F(CommandsTest, MuchErrorOutputNeitherHoldsTheProgramNorGrowsTheReason) {
  UseConsoleFiles("");
  Program("bin/flood",
          "#!/bin/sh\nhead -c 1000000 /dev/zero | tr '\\0' x >&2\necho >&2\n"
          "head -c 10000 /dev/zero | tr '\\0' y >&2\n");
  const CommandResult result = Run("flood >NUL", 60);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, 0);
  // The last line is 10000 times y without a line end, and the reason holds its last 4096 bytes.
  // The long x line before it has to be gone altogether.
  EXPECT_EQ(result.Reason, std::string(4096, 'y'));
  // The console, unlike the reason, gets everything: the x line, its line end and the y line,
  // 1010001 bytes.
  EXPECT_EQ(std::filesystem::file_size(Dir.Path() / "console.out"), 1000000u + 1u + 10000u);
}

// A background child that keeps the pipe open is not waited for.
TEST_F(CommandsTest, AChildLeftHoldingStandardErrorDoesNotHoldTheDoor) {
  // The sleeping child inherits the write end of the error pipe, so the pipe gives no end of file
  // for 30 seconds. The limit of 20 seconds shows a wait for that end of file as TimedOut.
  Program("bin/leaver",
          "#!/bin/sh\necho leaving >&2\nsleep 30 &\necho $! >" + Host("bg.pid") + "\nexit 6\n");
  const CommandResult result = Run("leaver >NUL", 20);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, 6);
  EXPECT_EQ(result.Reason, "leaving");
  // The child would otherwise sleep on after the test.
  if (Dir.Exists("bg.pid")) kill(std::stoi(Dir.Read("bg.pid")), SIGKILL);
}

// The interactive shell keeps the console itself as standard error: the sysop works in
// it. Every other program gets the pipe.
TEST_F(CommandsTest, OnlyTheShellWritesStandardErrorToTheConsoleItself) {
  UseConsoleFiles("");
  // $$ is the script's own process, so the link tells what its standard error is: the path of the
  // console file, or "pipe:" and a number.
  Program("bin/where", "#!/bin/sh\nreadlink /proc/$$/fd/2 >" + Host("where.txt") + "\n");
  const char* old = std::getenv("SHELL");
  // Copied before setenv, which may make the pointer from getenv invalid.
  const std::string saved = old != nullptr ? old : "";
  setenv("SHELL", Host("bin/where").c_str(), 1);
  Run("");
  EXPECT_EQ(Dir.Read("where.txt"), Host("console.out") + "\n");
  Run("where");
  EXPECT_TRUE(Dir.Read("where.txt").starts_with("pipe:")) << Dir.Read("where.txt");
  // The environment belongs to the whole test process, so a variable that was not set has to be
  // removed again and not left empty.
  if (old != nullptr) {
    setenv("SHELL", saved.c_str(), 1);
  } else {
    unsetenv("SHELL");
  }
}

struct NotStartedCase {
  const char* Name;
  const char* Line;
  const char* Reason;
};

std::ostream& operator<<(std::ostream& os, const NotStartedCase& c) {
  return os << c.Name;
}

class NotStarted : public CommandsTest, public ::testing::WithParamInterface<NotStartedCase> {};

// The console keeps DOS's own message; the reason says what a sysop must mend.
TEST_P(NotStarted, SaysWhyForTheSysop) {
  // Written without execute permission, which gives "Permission denied" when it is named by its
  // path.
  Dir.Write("cdrive/plain.txt", "not a program");
  // Executable, but without a #! line the kernel refuses it with "Exec format error". A shell
  // would run such a file itself; the interpreter reports it as not started.
  Program("bin/noshebang", "echo this would need a shell\n");
  // The script exists, but the kernel gives the same error for a missing interpreter as for a
  // missing file, so the reason carries the script's name with "No such file or directory".
  Program("bin/badinterp", "#!/nonexistent/interpreter\n");
  const CommandResult result = Run(GetParam().Line);
  EXPECT_FALSE(result.Started);
  EXPECT_EQ(result.Reason, GetParam().Reason);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, NotStarted,
    ::testing::Values(
        NotStartedCase{"NotOnThePath", "TAPE RESTORE X Y", "TAPE not found on PATH"},
        NotStartedCase{"MissingExplicitPath", "C:\\MISSING a",
                       "C:\\MISSING: No such file or directory"},
        NotStartedCase{"NotExecutable", "C:\\PLAIN.TXT", "C:\\PLAIN.TXT: Permission denied"},
        NotStartedCase{"NotAProgramTheKernelRuns", "noshebang", "noshebang: Exec format error"},
        NotStartedCase{"InterpreterMissing", "badinterp", "badinterp: No such file or directory"},
        NotStartedCase{"RedirectionThatCannotOpen", "args <missing.txt",
                       "File not found - missing.txt"},
        NotStartedCase{"SyntaxError", "args >", "Syntax error"}),
    CaseName());

// ---------------------------------------------------------------------------------------
// del and erase

TEST_F(CommandsTest, DelRemovesTheNamedFileAndIgnoresMissingOnes) {
  struct Case {
    const char* Existing;  // relative to the work dir, or nullptr
    const char* Line;
  };
  // Covers a path on a drive, both names of the command in either case, characters a shell would
  // interpret, and a redirection. The last three name files that do not exist, one of them in a
  // missing directory and one on a missing drive; these too give exit code 0 and no message.
  for (const Case& c : {
           Case{"cdrive/restore/a.txt", "del C:\\RESTORE\\A.TXT"},
           Case{"b.txt", "DEL b.txt"},
           Case{"c.txt", "erase c.txt"},
           Case{"d$;x.txt", "del d$;x.txt"},
           Case{"e.txt", "del e.txt >NUL:"},
           Case{nullptr, "del missing.txt"},
           Case{nullptr, "del C:\\NODIR\\MISSING.TXT"},
           Case{nullptr, "del X:\\NODRIVE.TXT"},
       }) {
    SCOPED_TRACE(c.Line);
    if (c.Existing != nullptr) Dir.Write(c.Existing, "data");
    Console.Output.clear();
    const CommandResult result = Run(c.Line);
    EXPECT_TRUE(result.Started);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(Console.Output, "");
    if (c.Existing != nullptr) {
      EXPECT_FALSE(Dir.Exists(c.Existing));
    }
  }
  EXPECT_EQ(Console.Suspends, 0) << "a built-in runs no program";
}

TEST_F(CommandsTest, DelIsNotAWildcardDelete) {
  Dir.Write("a.txt", "keep");
  Dir.Write("b.txt", "keep");
  // The pattern is taken as the name of one file. No file is called "*.txt", so this counts as
  // deleting a missing file and gives 0.
  EXPECT_EQ(Run("del *.txt").ExitCode, 0);
  EXPECT_TRUE(Dir.Exists("a.txt"));
  EXPECT_TRUE(Dir.Exists("b.txt"));
}

TEST_F(CommandsTest, DelWithoutNameSaysSo) {
  EXPECT_EQ(Run("del").ExitCode, 1);
  EXPECT_EQ(Console.Output, "Required parameter missing\r\n");
}

// ---------------------------------------------------------------------------------------
// Finding the program

TEST_F(CommandsTest, ProgramNamesIgnoreCase) {
  // Two names that differ in case alone show that an exact match is preferred. For PROG neither is
  // exact, and Prog comes first because 'P' (80) sorts before 'p' (112).
  Program("bin/Prog", "#!/bin/sh\necho Prog\n");
  Program("bin/prog", "#!/bin/sh\necho prog\n");
  Dir.Write("first/tool", "#!/bin/sh\necho not executable\n");  // mode 0644
  Program("second/TOOL", "#!/bin/sh\necho second\n");
  Program("cdrive/tools/Runner", "#!/bin/sh\necho runner \"$@\"\n");
  Program("local/helper", "#!/bin/sh\necho helper\n");
  // Set before the first Run, which builds the interpreter. The empty element after bin must not
  // end the search: tool is found in the last directory, past the copy in first that cannot be
  // executed.
  searchPath_ = Host("bin") + "::" + Host("first") + ":" + Host("second");
  struct Case {
    const char* Line;
    const char* Expected;
  };
  for (const Case& c : {
           Case{"prog", "prog\n"},
           Case{"Prog", "Prog\n"},
           Case{"PROG", "Prog\n"},  // no exact name: first match in byte order
           Case{"pROg", "Prog\n"},
           Case{"tool", "second\n"},  // a file that cannot run is passed over
           Case{"ARGS x", "[x]\n"},
           Case{"C:\\TOOLS\\RUNNER a", "runner a\n"},
           Case{"c:/tools/runner b", "runner b\n"},
           Case{"LOCAL\\HELPER", "helper\n"},
       }) {
    SCOPED_TRACE(c.Line);
    const CommandResult result = Run(std::string(c.Line) + " >out.txt");
    EXPECT_TRUE(result.Started);
    EXPECT_EQ(Dir.Read("out.txt"), c.Expected);
  }
}

TEST_F(CommandsTest, UnknownProgramIsABadCommand) {
  Dir.Write("cdrive/plain.txt", "not a program");
  Program("bin/noshebang", "echo this would need a shell\n");
  // A directory normally has execute permission too, so permission alone must not make it a
  // program.
  std::filesystem::create_directories(Dir.Path() / "bin/adir");
  for (const char* line : {"nosuch", "nosuch a b", "C:\\PLAIN.TXT", "C:\\MISSING", "D:\\NODRIVE",
                           "noshebang", "adir"}) {
    SCOPED_TRACE(line);
    Console.Output.clear();
    const CommandResult result = Run(line);
    EXPECT_FALSE(result.Started);
    EXPECT_EQ(Console.Output, "Bad command or file name\r\n");
  }
}

TEST_F(CommandsTest, ExitCodeAndSignalAreReported) {
  struct Case {
    const char* Line;
    int ExitCode;
  };
  // A program ended by a signal is reported as 128 plus the signal's number, as shells do: 137 for
  // signal 9 and 143 for signal 15. Plain exit codes come through unchanged up to 255.
  for (const Case& c : {Case{"status 0", 0}, Case{"status 7", 7}, Case{"status 255", 255},
                        Case{"killself 9", 128 + 9}, Case{"killself 15", 128 + 15}}) {
    SCOPED_TRACE(c.Line);
    const CommandResult result = Run(c.Line, 30);
    EXPECT_TRUE(result.Started);
    EXPECT_FALSE(result.TimedOut);
    EXPECT_EQ(result.ExitCode, c.ExitCode);
  }
}

TEST_F(CommandsTest, EmptyLineStartsTheShell) {
  Program("bin/myshell", "#!/bin/sh\necho \"shell $#\" > " + Host("shell.txt") + "\n");
  const char* old = std::getenv("SHELL");
  const std::string saved = old != nullptr ? old : "";
  setenv("SHELL", Host("bin/myshell").c_str(), 1);
  // A line of blanks counts as empty. The "0" in the expected text is the number of arguments the
  // shell was given.
  for (const char* line : {"", "   "}) {
    SCOPED_TRACE(std::string("\"") + line + "\"");
    // Without this the second round could pass on the file the first one left.
    std::filesystem::remove(Dir.Path() / "shell.txt");
    const CommandResult result = Run(line);
    EXPECT_TRUE(result.Started);
    EXPECT_EQ(Dir.Read("shell.txt"), "shell 0\n");
  }
  if (old != nullptr) {
    setenv("SHELL", saved.c_str(), 1);
  } else {
    unsetenv("SHELL");
  }
}

// ---------------------------------------------------------------------------------------
// Time limit

bool ProcessEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The state follows the program's name, which stands in parentheses and may itself hold blanks
  // or parentheses, so the last ')' is the one to go by. In "42 (sleep) Z" it is at index 9 and
  // the state at 11.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

struct TimeoutCase {
  const char* Name;
  const char* Script;
  int ExitCode;
};

std::ostream& operator<<(std::ostream& os, const TimeoutCase& c) {
  return os << c.Name;
}

class TimeoutTest : public CommandsTest, public ::testing::WithParamInterface<TimeoutCase> {};

// The script writes its child's pid and outstays the limit of one second. Checking the child as
// well as the result shows that the whole process group was ended and not just the script.
TEST_P(TimeoutTest, OverstayingProgramEndsWithItsChildren) {
  Program("bin/sleeper", GetParam().Script);
  const CommandResult result = Run("sleeper " + Host("child.pid"), 1);
  EXPECT_TRUE(result.Started);
  EXPECT_TRUE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, GetParam().ExitCode);

  ASSERT_TRUE(Dir.Exists("child.pid"));
  const pid_t child = std::stoi(Dir.Read("child.pid"));
  // The kill has been sent; give the scheduler a moment to carry it out.
  bool ended = false;
  // The assignment inside the condition is intended. The loop polls up to 100 times at 50 ms,
  // about 5 seconds in all.
  for (int i = 0; i < 100 && !(ended = ProcessEnded(child)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended) << "child " << child << " still runs";
}

// The plain script ends on SIGTERM (143). In the other one the ignored SIGTERM is passed on to the
// sleeping child as well, so both end only when SIGKILL follows (137).
INSTANTIATE_TEST_SUITE_P(
    Programs, TimeoutTest,
    ::testing::Values(
        TimeoutCase{"Sleeping", "#!/bin/sh\nsleep 30 &\necho $! > \"$1\"\nwait\n", 128 + 15},
        TimeoutCase{
            "IgnoringTerm",
            "#!/bin/sh\ntrap '' TERM\nsleep 30 &\necho $! > \"$1\"\nwhile :; do wait; done\n",
            128 + 9}),
    CaseName());

// The door offers no job control: a program stopped by a Ctrl-Z on the console, or by
// itself, is continued at once, with its whole process group, instead of leaving the door
// waiting for it for ever.
struct StopCase {
  const char* Name;
  const char* Program;
  int TimeoutSeconds;
};

std::ostream& operator<<(std::ostream& os, const StopCase& c) {
  return os << c.Name;
}

class StoppedProgram : public CommandsTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedProgram, IsContinuedAndWaitedFor) {
  const StopCase& c = GetParam();
  // The link gives this test binary the name that kStartedAsTinyProgram looks for. It points at
  // the real path, because /proc/self/exe would mean a different program in any other process.
  std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"),
                                  Dir.Path() / "bin" / c.Program);
  const std::string marker = Host("resumed.txt");
  std::optional<CommandResult> result;
  // Run blocks until the program ends, so it gets a thread of its own while this one watches for
  // the marker. The result may be read only after the join.
  std::thread door([&] { result = Run(std::string(c.Program) + " " + marker, c.TimeoutSeconds); });

  // A door that waits for ever is stopped by ending the program, so the test fails
  // instead of hanging; the limit lies well below the timeout of the timed case.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Dir.Exists("resumed.txt") && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const bool resumed = Dir.Exists("resumed.txt");
  if (!resumed && Dir.Exists("resumed.txt.pid")) {
    const pid_t pid = std::stoi(Dir.Read("resumed.txt.pid"));
    // The negative pid addresses the process group the program leads, so a stopped child goes too;
    // the second call reaches the program if it leads no group. SIGKILL works on stopped
    // processes, which lets Run return and the join finish.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  door.join();

  EXPECT_TRUE(resumed) << "the stopped program was not continued";
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->Started);
  EXPECT_FALSE(result->TimedOut);
  EXPECT_EQ(result->ExitCode, 3);
}

INSTANTIATE_TEST_SUITE_P(Programs, StoppedProgram,
                         ::testing::Values(StopCase{"StopsItself", "stopself", 0},
                                           StopCase{"StopsItsGroup", "stopgroup", 0},
                                           StopCase{"StopsItselfWithATimeLimit", "stopself", 60},
                                           StopCase{"StopsItsGroupWithATimeLimit", "stopgroup",
                                                    60}),
                         CaseName());

TEST_F(CommandsTest, ProgramWithinItsTimeIsNotEnded) {
  const CommandResult result = Run("status 3", 30);
  EXPECT_FALSE(result.TimedOut);
  EXPECT_EQ(result.ExitCode, 3);
}

}  // namespace
}  // namespace quorl::testing
