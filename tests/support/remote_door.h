#pragma once
// The real door program on a remote node: a BBS tree on disk for node 1, and the program
// run in it with the caller's line on a pseudo-terminal whose other side the test holds
// (and, if asked, the sysop's console on a second one). For end-to-end tests and the
// remote benchmarks; nothing here knows the door's insides.
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorl::testing {

// How the node reaches its line: the driver MAIN.CFG chooses and the channel record.
struct NodeLine {
  const char* Name;
  int16_t CommDriver;
  int16_t Port;
  uint16_t UartBase;
  uint16_t UartIrq;
};

// Printed by name in test listings, so ctest shows the driver rather than its bytes.
inline void PrintTo(const NodeLine& line, std::ostream* os) {
  *os << line.Name;
}

// The three drivers: the FOSSIL on COM1, the channel driver on port 9, the door's own
// UART at 3F8h on IRQ 4.
extern const NodeLine kFossilLine;
extern const NodeLine kChannelLine;
extern const NodeLine kUartLine;

// A BBS tree in a directory of its own, removed at the end: node 1 is a remote caller's
// node on the given line, with one tape volume VOL1 (a tar archive in TAPES/) holding
// the member FILE.BIN, and the protocol "Z" running sz on the caller's line.
class RemoteBbs {
 public:
  explicit RemoteBbs(const NodeLine& line, int16_t pageLength = 0);
  ~RemoteBbs();
  RemoteBbs(const RemoteBbs&) = delete;
  RemoteBbs& operator=(const RemoteBbs&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Path(const std::string& relative) const { return root_ / relative; }
  std::string Read(const std::string& relative) const;
  void Write(const std::string& relative, const std::string& bytes) const;

  // The tape member's bytes, and where a restore puts it.
  static std::string MemberBytes();
  std::filesystem::path RestoredCopy() const { return Path("RESTORE/FILE.BIN"); }
  // Puts other bytes in the volume as FILE.BIN.
  void SetMember(const std::string& bytes) const;
  // Replaces the volume's list file (VOL1.LST), shown by the list menu.
  void SetVolumeList(const std::string& bytes) const { Write("LISTS/VOL1.LST", bytes); }

 private:
  std::filesystem::path root_;
};

// The environment and program of one run.
struct DoorRun {
  std::string Binary;                    // the quorl program
  std::string BinDirectory;              // TAPE's directory, put first on PATH
  bool WatchConsole = false;             // the sysop's console on a pseudo-terminal, else none
  std::vector<std::string> Environment;  // more NAME=value settings for the program
  // The line starts in a new pseudo-terminal's own mode (lines edited and echoed), so a
  // test can see that the door gives it back; else it starts raw.
  bool CookedLine = false;
  // Put before the line's path in QUORL_LINE ("telnet:" for a telnet line; RunOnCallerSide
  // then speaks telnet to the line for the program it runs).
  std::string LinePrefix;
  // A start from a drop file: the program's arguments after its name (empty: "1"), and
  // how the door gets the caller's line: named in QUORL_LINE (a pseudo-terminal), a
  // connected TCP socket inherited as descriptor SocketDescriptor (spoken as telnet by
  // the caller's side), the pseudo-terminal inherited as that descriptor, or the
  // pseudo-terminal as the door's standard input and output.
  std::vector<std::string> Arguments;
  enum class LineKind { Named, Socket, Terminal, Stdio };
  LineKind Line = LineKind::Named;
  int SocketDescriptor = 5;
  // The caller's line is a TCP connection over the loopback instead of a pseudo-terminal:
  // the program inherits its end as descriptor 3 (QUORL_LINE is LinePrefix + "fd:3"), and
  // CallerFd is the other end.
  bool TcpLine = false;
};

// A connected pair of TCP sockets over the loopback, both close-on-exec; false when one
// could not be made.
bool LoopbackConnection(int& accepted, int& connected);

// How many lines of the text (a log the door wrote) hold `containing`.
int CountLines(const std::string& text, const std::string& containing);

// A door program running in a RemoteBbs on node 1.
class DoorProcess {
 public:
  // Runs from the test environment: QUORL_BINARY, with TAPE in bin/ beside it.
  static DoorRun FromEnvironment();

  DoorProcess(const RemoteBbs& bbs, const DoorRun& run);
  ~DoorProcess();  // a program still running is ended
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  // The caller's side of the line.
  int CallerFd() const { return master_; }
  void Type(const std::string& keys);
  // Reads what the caller receives until the text appears after everything a previous
  // wait found; false when it did not come within the time.
  bool WaitFor(const std::string& text, double seconds = 20);
  // The same, but what it finds stays unread.
  bool WaitToSee(const std::string& text, double seconds = 20);
  // Everything the caller has received.
  const std::string& Received() const { return received_; }
  // What the caller received since the last WaitFor found its text.
  std::string Unread() const { return received_.substr(seen_); }
  // The caller hangs up.
  void HangUp();
  // The host device of the caller's line (the door's side).
  const std::string& LinePath() const { return linePath_; }
  // The terminal mode of the sysop's console (WatchConsole); false when there is none.
  bool ConsoleMode(termios& mode) const;
  // Keys typed on the sysop's console (WatchConsole), as its terminal sends them.
  void TypeOnConsole(const std::string& keys);

  // What the sysop's console showed so far (WatchConsole); all of it once the program
  // has ended.
  std::string Console();

  // Waits for the program to end; its exit code, 128 + signal, or -1 when it did not end
  // within the time.
  int WaitForExit(double seconds = 30);
  pid_t Pid() const { return pid_; }
  // What the program wrote on standard error.
  std::string Errors() const;

  // Runs a program in a directory as the caller's terminal program (rz): its standard
  // input and output are joined to the caller's side of the line, starting with what the
  // line sent since the last WaitFor found its text; what the line sends meanwhile is
  // also kept for later waits. Returns its exit code, or -1 when it did not end within
  // the time.
  int RunOnCallerSide(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                      double seconds = 60);

 private:
  bool Await(const std::string& text, double seconds, bool consume);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int master_ = -1;
  int lineSlave_ = -1;
  std::string linePath_;
  int consoleMaster_ = -1;
  int consoleSlave_ = -1;
  std::filesystem::path errors_;
  std::string received_;
  std::size_t seen_ = 0;
  std::mutex consoleMutex_;
  std::string console_;
  std::thread consoleReader_;
  int exitCode_ = -1;
  bool ended_ = false;
  bool telnet_ = false;
};

}  // namespace quorl::testing
