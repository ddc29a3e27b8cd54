#include "support/remote_door.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bbs_writer/bbs_writer.h"
#include "support/process.h"
#include "support/telnet_caller.h"

extern char** environ;

namespace quorl::testing {

namespace bw = bbswriter;
namespace fs = std::filesystem;

const NodeLine kFossilLine{"Fossil", 1, 1, 0x3F8, 4};
const NodeLine kChannelLine{"Channel", 2, 9, 0x3F8, 4};
const NodeLine kUartLine{"OwnUart", 0, 1, 0x3F8, 4};

namespace {

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int OpenPidFd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Waits for a child through its pidfd; its exit code, 128 + signal, or -1 on time-out.
int AwaitChild(pid_t pid, int pidfd, double seconds) {
  pollfd pfd{pidfd, POLLIN, 0};
  const double deadline = Now() + seconds;
  for (;;) {
    const double left = deadline - Now();
    if (left <= 0) return -1;
    const int ready = poll(&pfd, 1, static_cast<int>(left * 1000) + 1);
    if (ready > 0) break;
    if (ready < 0 && errno != EINTR) return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Writes all the bytes, or stops at the first failure (the other side has gone).
void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void RunTar(const fs::path& archive, const fs::path& from, const std::string& member) {
  std::vector<std::string> args{"tar", "-cf", archive.string(), "-C", from.string(), member};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "tar", nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot run tar");
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("tar failed");
}

void MakeRaw(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return;
  cfmakeraw(&mode);
  tcsetattr(fd, TCSANOW, &mode);
}

// Two ends of a TCP connection over the loopback: the caller's and the door's.
void ConnectedSockets(int& caller, int& door) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no loopback listener");
  }
  caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(caller, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    throw std::runtime_error("no loopback connection");
  }
  door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  if (door < 0) throw std::runtime_error("no loopback connection");
}

void SetCloseOnExec(int fd) {
  fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The BBS tree

RemoteBbs::RemoteBbs(const NodeLine& line, int16_t pageLength) {
  std::string pattern = (fs::temp_directory_path() / "quorl-remote-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  for (const char* dir : {"DATA", "TEXT", "NODES", "PROTO", "TAPES", "LISTS", "RESTORE", "STAGE"}) {
    fs::create_directories(root_ / dir);
  }

  bw::WriteSysPaths(root_ / "syspaths.cfg", {"DATA", "TEXT", "NODES", "PROTO"});
  bw::MainConfigSpec main;
  main.CommDriver = line.CommDriver;
  main.IdleTimeout = 600;
  main.ReleaseTimeSlices = 1;
  bw::WriteMainConfig(root_ / "MAIN.CFG", main);
  bw::ChannelSpec channel;
  channel.PortNumber = line.Port;
  channel.UartBase = line.UartBase;
  channel.UartIrq = line.UartIrq;
  channel.FlowControl = 1;  // the UART's CTS wait is in use too
  bw::WriteChannels(root_ / "channels.cfg", {channel});

  bw::NodeSpec local;
  local.NodeSpeed = 0;
  bw::NodeSpec remote;
  remote.NodeSpeed = 38400;
  remote.CallerNumber = 1;
  remote.CallerName = "TEST CALLER";
  bw::WriteControl(root_ / "NODES/control.dat", {local, remote});
  bw::CallerSpec caller;
  caller.PageLength = pageLength;
  caller.GraphicsMode = 1;
  // The node logs on at minute 0, so the caller needs a whole day's minutes for the
  // visit not to have expired by the time of day the tests run at.
  caller.DailyMinutes = 1500;
  bw::WriteUserFile(root_ / "DATA/userfile.dat", {caller});
  bw::WriteDownloads(root_ / "download.cfg", {{"Z", "Zmodem", 0, "sz -b %3 <COM%1 >COM%1"}});

  Write("QUORL1.CFG", "QUORLCFG_SYS1\r\n" + (root_ / "RESTORE").string() + "/\r\n1\r\n");
  Write("QUORL2.CFG",
        "QUORLCFG_VOL1\r\n1\r\n\"Test volume\"\r\n\"Files kept for the test\"\r\nVOL1\r\n\\\r\n"
        "LISTS\\VOL1.LST\r\n");
  SetVolumeList("FILE.BIN     the one file of the volume\r\n");

  SetMember(MemberBytes());
}

void RemoteBbs::SetMember(const std::string& bytes) const {
  Write("STAGE/FILE.BIN", bytes);
  RunTar(root_ / "TAPES/VOL1.tar", root_ / "STAGE", "FILE.BIN");
}

RemoteBbs::~RemoteBbs() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string RemoteBbs::Read(const std::string& relative) const {
  std::ifstream in(root_ / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void RemoteBbs::Write(const std::string& relative, const std::string& bytes) const {
  bw::WriteFileBytes(root_ / relative, bytes);
}

std::string RemoteBbs::MemberBytes() {
  // Every byte value, ZMODEM's control characters (CAN, XON, XOFF) in runs among them.
  std::string bytes;
  uint32_t state = 12345;
  for (int i = 0; i < 200 * 1024; ++i) {
    state = state * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>(state >> 16));
    if (i % 4096 == 0) bytes.append("\x18\x18\x18\x11\x13\r\n", 7);
  }
  return bytes;
}

// ---------------------------------------------------------------------------------------
// The program

DoorRun DoorProcess::FromEnvironment() {
  DoorRun run;
  // The door sits at the top of the build directory, TAPE in its bin/.
  const char* binary = std::getenv("QUORL_BINARY");
  if (binary == nullptr || *binary == '\0') return run;
  run.Binary = binary;
  run.BinDirectory = (fs::path(binary).parent_path() / "bin").string();
  return run;
}

bool LoopbackConnection(int& accepted, int& connected) {
  accepted = connected = -1;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bool ok = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener, 1) == 0 &&
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (ok) {
    connected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok = connected >= 0 &&
         connect(connected, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  if (ok) {
    accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ok = accepted >= 0;
  }
  close(listener);
  if (!ok) {
    if (connected >= 0) close(connected);
    connected = -1;
  }
  return ok;
}

DoorProcess::DoorProcess(const RemoteBbs& bbs, const DoorRun& run) {
  int slave = -1;
  if (run.TcpLine) {
    if (!LoopbackConnection(slave, master_)) throw std::runtime_error("no loopback connection");
    linePath_ = "fd:3";
  } else if (run.Line == DoorRun::LineKind::Socket) {
    ConnectedSockets(master_, slave);
  } else {
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    if (!run.CookedLine) MakeRaw(master_);
    linePath_ = ttyname(slave);
  }
  SetCloseOnExec(master_);
  SetCloseOnExec(slave);
  const std::string linePath = linePath_;

  int consoleSlave = -1;
  std::string consolePath = "none";
  if (run.WatchConsole) {
    if (openpty(&consoleMaster_, &consoleSlave, nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    SetCloseOnExec(consoleMaster_);
    SetCloseOnExec(consoleSlave);
    consolePath = ttyname(consoleSlave);
  }

  errors_ = bbs.Path("door-stderr.txt");
  std::vector<std::string> env{
      "PATH=" + run.BinDirectory + ":/usr/bin:/bin",
      "HOME=" + bbs.Root().string(),
      "LANG=C",
      "QUORL_CONSOLE=" + consolePath,
      "QUORL_CONSOLE_CHARSET=cp437",
      "QUORL_TAPE_LIBRARY=" + bbs.Path("TAPES").string(),
  };
  if (run.Line == DoorRun::LineKind::Named)
    env.push_back("QUORL_LINE=" + run.LinePrefix + linePath);
  env.insert(env.end(), run.Environment.begin(), run.Environment.end());
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(pass)) env.push_back(std::string(pass) + "=" + value);
  }
  telnet_ = run.LinePrefix.starts_with("telnet:") || run.Line == DoorRun::LineKind::Socket;
  std::string program = run.Binary;
  std::vector<std::string> words{"quorl"};
  if (run.Arguments.empty()) {
    words.push_back("1");
  } else {
    words.insert(words.end(), run.Arguments.begin(), run.Arguments.end());
  }
  const ExecArguments exec(words, env);
  const DoorRun::LineKind lineKind = run.Line;
  const int socketDescriptor = run.SocketDescriptor;
  const bool tcpLine = run.TcpLine;
  const std::string root = bbs.Root().string();
  const std::string errors = errors_.string();

  pid_ = fork();
  if (pid_ == 0) {
    DetachForDoor(root.c_str(), errors.c_str());  // the line must not become its terminal
    if (lineKind == DoorRun::LineKind::Stdio) {
      dup2(slave, 0);
      dup2(slave, 1);
    } else if (tcpLine || lineKind == DoorRun::LineKind::Socket ||
               lineKind == DoorRun::LineKind::Terminal) {
      InheritAs(slave, tcpLine ? 3 : socketDescriptor);
    }
    execve(program.c_str(), exec.ArgvPointers.data(), exec.EnvPointers.data());
    _exit(127);
  }
  pidfd_ = OpenPidFd(pid_);
  if (lineKind != DoorRun::LineKind::Named || tcpLine) {
    // The door has its copy already: the caller's side sees the door's hang-up at once.
    close(slave);
    slave = -1;
  }
  // The door opens the line by its path; the test's copy of the slave goes once the
  // door has it (see WaitFor), so that the door's hang-up reaches the caller's side.
  lineSlave_ = slave;
  // The test's copy of the console's slave stays open until the program has ended: a
  // master with no slave open reads as ended, and the door opens its console later.
  consoleSlave_ = consoleSlave;
  if (consoleMaster_ >= 0) {
    consoleReader_ = std::thread([this] {
      char block[65536];
      for (;;) {
        const ssize_t n = read(consoleMaster_, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the door has closed its console
        std::lock_guard<std::mutex> lock(consoleMutex_);
        console_.append(block, static_cast<std::size_t>(n));
      }
    });
  }
}

DoorProcess::~DoorProcess() {
  if (!ended_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    AwaitChild(pid_, pidfd_, 10);
  }
  if (master_ >= 0) close(master_);
  if (lineSlave_ >= 0) close(lineSlave_);
  if (consoleSlave_ >= 0) close(consoleSlave_);
  if (consoleReader_.joinable()) consoleReader_.join();
  if (consoleMaster_ >= 0) close(consoleMaster_);
  if (pidfd_ >= 0) close(pidfd_);
}

void DoorProcess::Type(const std::string& keys) {
  WriteAll(master_, keys.data(), keys.size());
}

bool DoorProcess::WaitFor(const std::string& text, double seconds) {
  return Await(text, seconds, true);
}

bool DoorProcess::WaitToSee(const std::string& text, double seconds) {
  return Await(text, seconds, false);
}

bool DoorProcess::Await(const std::string& text, double seconds, bool consume) {
  const double deadline = Now() + seconds;
  std::size_t from = seen_;  // what was searched already is not searched again
  for (;;) {
    const std::size_t found = received_.find(text, from);
    if (found != std::string::npos) {
      if (consume) seen_ = found + text.size();
      return true;
    }
    if (received_.size() >= text.size()) {
      from = std::max(from, received_.size() - text.size() + 1);
    }
    const double left = deadline - Now();
    if (left <= 0 || master_ < 0) return false;
    pollfd pfd{master_, POLLIN, 0};
    const int ready = poll(&pfd, 1, static_cast<int>(std::min(left, 0.05) * 1000) + 1);
    if (ready <= 0) continue;
    char block[65536];
    const ssize_t n = read(master_, block, sizeof block);
    if (n > 0) {
      received_.append(block, static_cast<std::size_t>(n));
      if (lineSlave_ >= 0) {
        close(lineSlave_);
        lineSlave_ = -1;
      }
      continue;
    }
    // No slave open (the door has not opened the line yet, or has hung up).
    if (lineSlave_ < 0) return false;
    usleep(10000);
  }
}

void DoorProcess::HangUp() {
  if (lineSlave_ >= 0) {
    close(lineSlave_);
    lineSlave_ = -1;
  }
  close(master_);
  master_ = -1;
}

bool DoorProcess::ConsoleMode(termios& mode) const {
  return consoleSlave_ >= 0 && tcgetattr(consoleSlave_, &mode) == 0;
}

void DoorProcess::TypeOnConsole(const std::string& keys) {
  if (consoleMaster_ >= 0) WriteAll(consoleMaster_, keys.data(), keys.size());
}

std::string DoorProcess::Console() {
  // Once the program has ended, everything it showed is read before it is looked at.
  if (ended_ && consoleReader_.joinable()) {
    close(consoleSlave_);
    consoleSlave_ = -1;
    consoleReader_.join();
  }
  std::lock_guard<std::mutex> lock(consoleMutex_);
  return console_;
}

int DoorProcess::WaitForExit(double seconds) {
  if (ended_) return exitCode_;
  const int code = AwaitChild(pid_, pidfd_, seconds);
  if (code >= 0) {
    ended_ = true;
    exitCode_ = code;
  }
  return code;
}

std::string DoorProcess::Errors() const {
  std::ifstream in(errors_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// Follows the end of a ZMODEM receive by the caller's program: whether it has answered
// the sender's ZFIN, and whether the sender's "OO" has been given to it since.
class ZmodemSignOff {
 public:
  // Bytes the program sent to the line.
  void SeeProgramBytes(const char* data, std::size_t size, double now) {
    if (answered_) return;
    tail_.append(data, size);
    // A hex ZFIN header: "**", ZDLE, "B", then frame type 8 in hex.
    if (tail_.find("**\x18"
                   "B08") != std::string::npos) {
      answered_ = true;
      answeredAt_ = now;
    }
    if (tail_.size() > 8) tail_.erase(0, tail_.size() - 8);
  }
  // Whether bytes from the line go to the program as they are; false when they come
  // after the program's ZFIN without the "OO", which the program is then to be given.
  bool PassesLineBytes(const char* data, std::size_t size) {
    if (!answered_ || signedOff_) return true;
    signedOff_ = true;
    return size > 0 && data[0] == 'O';
  }
  // Whether the "OO" is now due: the program answered half a second ago and has had none.
  bool Overdue(double now) {
    if (!answered_ || signedOff_ || now < answeredAt_ + 0.5) return false;
    signedOff_ = true;
    return true;
  }

 private:
  std::string tail_;
  bool answered_ = false;
  bool signedOff_ = false;
  double answeredAt_ = 0;
};

}  // namespace

int DoorProcess::RunOnCallerSide(const std::vector<std::string>& args, const fs::path& dir,
                                 double seconds) {
  // The program talks to a socket; the test relays between it and the line. So the
  // bytes a wait has already read past its text reach the program as well, and what the
  // door sends is also kept for later waits.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  std::vector<std::string> words = args;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const std::string where = dir.string();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(where.c_str()) != 0) _exit(126);
    const int null = open("/dev/null", O_RDWR);
    dup2(pair[1], 0);
    dup2(pair[1], 1);
    dup2(null, 2);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pair[1]);
  const int program = pair[0];
  const int pidfd = OpenPidFd(pid);
  // On a telnet line the program sees the data only, and its 0xFF bytes go doubled.
  TelnetDecoder decoder;
  std::string decoded;
  auto toProgram = [&](const char* data, std::size_t size) {
    if (!telnet_) return WriteAll(program, data, size);
    decoded.clear();
    decoder.Feed(std::string_view(data, size), decoded);
    WriteAll(program, decoded.data(), decoded.size());
  };
  std::string escaped;
  auto toLine = [&](const char* data, std::size_t size) {
    if (!telnet_) return WriteAll(master_, data, size);
    escaped.clear();
    TelnetEscape(std::string_view(data, size), escaped);
    WriteAll(master_, escaped.data(), escaped.size());
  };
  const std::string early = Unread();
  toProgram(early.data(), early.size());

  // lrzsz's sz sends its closing "OO" and then flushes its line (TCIOFLUSH). On a
  // pseudo-terminal that flush throws away what this side has not read yet, so rz often
  // never gets the "OO" and waits twice 10 s for it (its -t does not change that wait),
  // reading the door's next screen as noise meanwhile. Once rz has answered the sender's
  // ZFIN the session is over: when the line's next bytes are not the "OO" (or nothing
  // comes for half a second), the relay hands rz the "OO" in the sender's stead; the
  // door's bytes are kept for later waits as always.
  ZmodemSignOff signOff;

  const double deadline = Now() + seconds;
  bool ended = false;
  char block[65536];
  while (!ended && Now() < deadline) {
    pollfd fds[3] = {{master_, POLLIN, 0}, {program, POLLIN, 0}, {pidfd, POLLIN, 0}};
    if (poll(fds, 3, 100) <= 0) {
      if (signOff.Overdue(Now())) toProgram("OO", 2);
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      const ssize_t n = read(master_, block, sizeof block);
      if (n > 0) {
        received_.append(block, static_cast<std::size_t>(n));
        if (signOff.PassesLineBytes(block, static_cast<std::size_t>(n))) {
          toProgram(block, static_cast<std::size_t>(n));
        } else {
          toProgram("OO", 2);
        }
      }
    }
    if ((fds[1].revents & POLLIN) != 0) {
      const ssize_t n = read(program, block, sizeof block);
      if (n > 0) {
        toLine(block, static_cast<std::size_t>(n));
        signOff.SeeProgramBytes(block, static_cast<std::size_t>(n), Now());
      }
    }
    if ((fds[2].revents & POLLIN) != 0) ended = true;
  }
  // The program's last words still go to the door.
  fcntl(program, F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = read(program, block, sizeof block)) > 0;) {
    toLine(block, static_cast<std::size_t>(n));
  }
  int code = AwaitChild(pid, pidfd, ended ? 10 : 0);
  if (code < 0) {
    kill(pid, SIGKILL);
    AwaitChild(pid, pidfd, 10);
  }
  close(pidfd);
  close(program);
  return code;
}

int CountLines(const std::string& text, const std::string& containing) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(containing) != std::string::npos) ++count;
  }
  return count;
}

}  // namespace quorl::testing
