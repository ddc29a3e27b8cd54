// The real door on node 1 with the caller on a pseudo-terminal, once for each serial
// driver (FOSSIL, channel driver, the door's own UART):
//   throughput  a 10 MB volume list shown to the caller (page length 0, ANSI, console
//               none) against `cat` of the same file into a pseudo-terminal, read by the
//               same reader; the door should reach at least half of cat's rate
//   idle CPU    the door at the main menu prompt, utime + stime over a quiet stretch, as
//               a share of one core; at most 0.5%
//   key echo    at the file-name field, a key written by the caller and timed until its
//               echo is read back; letters and Backspace alternate; p99 at most 5 ms
//
//   telnet      the same list on a telnet line (QUORL_LINE=telnet:...) against the plain
//               line, best of three each, taken in turns in one run; at least 0.8x plain
//   before      with --compare, the same list on a plain line shown by that build too,
//               in the same turns, so that a change is measured against the door before it
//
//   remote_bench [--door PATH] [--bin DIR] [--idle-seconds N] [--keys N] [--megabytes N]
//                [--driver Fossil|Channel|OwnUart] [--compare PATH] [--rounds N]
//                [--line pty|tcp] [--syscalls on]
//
// --line tcp puts every row on a telnet line over a TCP connection on the loopback
// (QUORL_LINE=telnet:fd:3), and cat's row on the same kind of connection, read by the
// same reader; there the door's own cost shows (cat reaches GB/s), and the targets are
// at least 0.25 of cat's rate per driver and at most twice cat's system calls per KB.
// --syscalls on counts the system calls of the list (and of cat) with strace -c in a
// pass of its own after the timed ones.
//
// --compare runs a second door (another build) beside the first, driver by driver, so
// that two builds are measured on the same machine load; --rounds repeats everything and
// keeps each row's best rate (cat's too). The two doors take turns at running first.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/remote_door.h"
#include "support/telnet_caller.h"

extern char** environ;

namespace {

using quorl::testing::DoorProcess;
using quorl::testing::DoorRun;
using quorl::testing::NodeLine;
using quorl::testing::RemoteBbs;

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Options {
  std::string Door = QUORL_DOOR_BINARY;
  std::string Bin = QUORL_BIN_DIR;
  double IdleSeconds = 10;
  int Keys = 400;
  int Megabytes = 10;
  std::string Driver;   // empty: all three
  std::string Compare;  // a second door measured beside the first; empty: none
  int Rounds = 1;
  bool Tcp = false;       // telnet over TCP instead of a pseudo-terminal
  bool Syscalls = false;  // count the list's system calls with strace
};

// In TCP mode each driver is to reach this share of cat's rate, and make at most this
// many times cat's system calls per KB.
constexpr double kTcpShareTarget = 0.25;
constexpr double kTcpSyscallRatioTarget = 2;

// A volume list as a sysop makes them: one file a line, name, size and description.
std::string VolumeList(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 128);
  for (long n = 0; text.size() < bytes; ++n) {
    text += "FILE" + std::to_string(n) + ".DAT   " + std::to_string(1000 + n * 37 % 90000) + "  " +
            std::string(static_cast<std::size_t>(20 + n % 40), 'x') + "\r\n";
  }
  return text;
}

// The reader both runs use: large reads, each searched for the end mark (across block
// boundaries), until the mark has come, the count is reached or nothing came for the
// time given; returns the bytes read. Nothing is kept, so the reader costs the same
// whatever the length.
std::size_t ReadUntil(int fd, const std::string& mark, std::size_t most, double quietSeconds) {
  std::size_t got = 0;
  static char block[1 << 16];
  std::string window;  // the end of the last block and the new one
  while (got < most) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(quietSeconds * 1000)) <= 0) break;
    const ssize_t n = read(fd, block, sizeof block);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
    const std::size_t keep = std::min(window.size(), mark.size());
    window.erase(0, window.size() - keep);
    window.append(block, static_cast<std::size_t>(n));
    if (window.find(mark) != std::string::npos) break;
  }
  return got;
}

// What follows the list: the door's pause.
const std::string kListEnd = "Press any key";

// The caller's side and the sending side of a line like the door's: a raw
// pseudo-terminal, or a TCP connection on the loopback.
bool OpenLine(bool tcp, int& reader, int& sender) {
  if (tcp) return quorl::testing::LoopbackConnection(sender, reader);
  if (openpty(&reader, &sender, nullptr, nullptr, nullptr) != 0) return false;
  termios raw{};
  tcgetattr(sender, &raw);
  cfmakeraw(&raw);
  tcsetattr(sender, TCSANOW, &raw);
  return true;
}

// Runs argv with its standard output on the sending side of a new line and reads the
// line with the door's reader; the seconds from the start to the last byte, or -1 when
// fewer than size bytes came.
double SecondsToRead(std::vector<std::string> argv, bool tcp, std::size_t size) {
  int reader = -1, sender = -1;
  if (!OpenLine(tcp, reader, sender)) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sender, 1);
  posix_spawn_file_actions_addclose(&actions, reader);
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const double start = Now();
  pid_t pid = 0;
  const bool spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0;
  close(sender);
  const std::size_t got = spawned ? ReadUntil(reader, kListEnd, size, 5) : 0;
  const double seconds = Now() - start;
  int status = 0;
  if (spawned) waitpid(pid, &status, 0);
  close(reader);
  posix_spawn_file_actions_destroy(&actions);
  return got == size ? seconds : -1;
}

double CatSeconds(const std::string& file, std::size_t size, bool tcp) {
  return SecondsToRead({"cat", file}, tcp, size);
}

// The system calls counted in an strace -c summary (its "total" line), or -1.
long SummaryCalls(const std::string& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string w; fields >> w;) words.push_back(w);
    if (words.size() >= 5 && words.back() == "total") return std::stol(words[3]);
  }
  return -1;
}

// cat's system calls per KB for the file, sent on the same kind of line.
double CatSyscallsPerKb(const std::string& file, std::size_t size, bool tcp) {
  const std::string summary = file + ".strace";
  if (SecondsToRead({"strace", "-c", "-o", summary, "cat", file}, tcp, size) < 0) return -1;
  const long calls = SummaryCalls(summary);
  unlink(summary.c_str());
  return calls < 0 ? -1 : static_cast<double>(calls) / (static_cast<double>(size) / 1024);
}

// utime + stime of a process, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
    if (i == 15) break;
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The time a process has spent on a CPU and waiting for one, in seconds (schedstat, in
// nanoseconds).
struct Schedule {
  double Run = -1;
  double Queued = -1;
};

Schedule ScheduleOf(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  Schedule times;
  schedstat >> times.Run >> times.Queued;
  times.Run /= 1e9;
  times.Queued /= 1e9;
  return times;
}

struct Figures {
  double DoorRate = -1;     // MB/s
  double NsPerByte = -1;    // the door's time on a CPU over the list, per byte
  double QueuedShare = -1;  // the door's time waiting for a CPU over the list, percent of wall
  double CatRate = -1;
  double ListCpuShare = -1;             // the door's CPU time over the list, percent of wall
  double IdleShare = -1;                // percent of one core
  double P50 = -1, P99 = -1, Max = -1;  // milliseconds
};

constexpr const char* kMainPrompt = "Please Select your choice";

// A run of the program on the line the options choose: telnet over TCP, or a
// pseudo-terminal.
DoorRun RunOf(const std::string& binary, const Options& options) {
  DoorRun run;
  run.Binary = binary;
  run.BinDirectory = options.Bin;
  run.TcpLine = options.Tcp;
  if (options.Tcp) run.LinePrefix = "telnet:";
  return run;
}

Figures Measure(const NodeLine& line, const Options& options, const std::string& doorBinary,
                const std::string& list) {
  Figures f;
  RemoteBbs bbs(line);
  bbs.SetVolumeList(list);
  DoorProcess door(bbs, RunOf(doorBinary, options));
  if (!door.WaitFor(kMainPrompt)) {
    std::fprintf(stderr, "%s: no main menu\n%s", line.Name, door.Errors().c_str());
    return f;
  }
  // A telnet client agrees to what the door asks for first.
  if (options.Tcp) door.Type(quorl::testing::TelnetAgreement());

  // Idle at the main menu prompt.
  const double cpu0 = CpuSeconds(door.Pid());
  const double t0 = Now();
  usleep(static_cast<useconds_t>(options.IdleSeconds * 1e6));
  f.IdleShare = (CpuSeconds(door.Pid()) - cpu0) / (Now() - t0) * 100;

  // The list: from the volume number to the pause after the list.
  door.Type("L");
  door.WaitFor("Please Select a volume ");
  const double listCpu0 = CpuSeconds(door.Pid());
  const Schedule listSchedule0 = ScheduleOf(door.Pid());
  const double start = Now();
  door.Type("1");
  // Read here, by cat's reader: the door's own keeps everything it reads.
  const std::size_t got = ReadUntil(door.CallerFd(), kListEnd, list.size() * 2, 20);
  const double seconds = Now() - start;
  if (got < list.size()) {
    std::fprintf(stderr, "%s: the list did not end\n", line.Name);
    return f;
  }
  f.ListCpuShare = (CpuSeconds(door.Pid()) - listCpu0) / seconds * 100;
  const Schedule listSchedule = ScheduleOf(door.Pid());
  f.NsPerByte = (listSchedule.Run - listSchedule0.Run) / static_cast<double>(got) * 1e9;
  f.QueuedShare = (listSchedule.Queued - listSchedule0.Queued) / seconds * 100;
  f.DoorRate = static_cast<double>(got) / seconds / 1e6;
  door.Type(" ");

  // Key echo at the file-name field.
  door.WaitFor(kMainPrompt);
  door.Type("R");
  door.WaitFor("Please Select a volume ");
  door.Type("1");
  door.WaitFor("wildcards allowed) ");
  std::vector<double> times;
  for (int i = 0; i < options.Keys; ++i) {
    const bool letter = i % 2 == 0;
    const double sent = Now();
    door.Type(letter ? "A" : "\b");
    if (!door.WaitFor(letter ? "A" : "\b", 5)) break;
    times.push_back((Now() - sent) * 1000);
  }
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    f.P50 = times[times.size() / 2];
    f.P99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    f.Max = times.back();
  }
  door.HangUp();
  door.WaitForExit(10);
  return f;
}

// The better of two measurements of one row: the higher rate with its own list cpu; the
// idle share and echo times of the later run.
Figures Better(const Figures& kept, const Figures& now) {
  if (kept.DoorRate < 0) return now;
  Figures better = now;
  if (kept.DoorRate > now.DoorRate) {
    better.DoorRate = kept.DoorRate;
    better.ListCpuShare = kept.ListCpuShare;
    better.NsPerByte = kept.NsPerByte;
    better.QueuedShare = kept.QueuedShare;
  }
  return better;
}

// The list in a file of its own, for cat; removed with the object.
class ListFile {
 public:
  explicit ListFile(const std::string& list) {
    const int fd = mkstemp(path_);
    ok_ = fd >= 0 && write(fd, list.data(), list.size()) == static_cast<ssize_t>(list.size());
    if (fd >= 0) close(fd);
  }
  ~ListFile() { unlink(path_); }
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;
  bool Ok() const { return ok_; }
  std::string Path() const { return path_; }

 private:
  char path_[32] = "/tmp/quorl-cat-XXXXXX";
  bool ok_ = false;
};

double CatRate(const std::string& list, bool tcp) {
  ListFile file(list);
  if (!file.Ok()) return -1;
  double cat = -1;
  for (int i = 0; i < 3; ++i) {
    const double s = CatSeconds(file.Path(), list.size(), tcp);
    if (s > 0 && (cat < 0 || s < cat)) cat = s;
  }
  return cat > 0 ? static_cast<double>(list.size()) / cat / 1e6 : -1;
}

// The door's system calls per KB over the list, counted by strace -c attached to it from
// the volume prompt to the end of the list.
double DoorSyscallsPerKb(const NodeLine& line, const std::string& binary, const Options& options,
                         const std::string& list) {
  RemoteBbs bbs(line);
  bbs.SetVolumeList(list);
  DoorProcess door(bbs, RunOf(binary, options));
  if (!door.WaitFor(kMainPrompt)) return -1;
  if (options.Tcp) door.Type(quorl::testing::TelnetAgreement());
  door.Type("L");
  door.WaitFor("Please Select a volume ");
  const std::string summary = bbs.Path("door.strace").string();
  std::vector<std::string> words{"strace", "-c", "-o", summary, "-p", std::to_string(door.Pid())};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t strace = 0;
  if (posix_spawnp(&strace, "strace", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  usleep(500000);  // strace has attached
  door.Type("1");
  const std::size_t got = ReadUntil(door.CallerFd(), kListEnd, list.size() * 2, 20);
  kill(strace, SIGINT);
  int status = 0;
  waitpid(strace, &status, 0);
  door.HangUp();
  door.WaitForExit(10);
  const long calls = SummaryCalls(summary);
  if (got < list.size() || calls < 0) return -1;
  return static_cast<double>(calls) / (static_cast<double>(got) / 1024);
}

// The list's rate alone, MB/s as the caller reads it: on a telnet line the caller agrees
// to what the door asks for first, as a telnet client does.
double ListRate(const NodeLine& line, const std::string& binary, const Options& options,
                const std::string& list, bool telnet) {
  RemoteBbs bbs(line);
  bbs.SetVolumeList(list);
  DoorRun run;
  run.Binary = binary;
  run.BinDirectory = options.Bin;
  if (telnet) run.LinePrefix = "telnet:";
  DoorProcess door(bbs, run);
  if (!door.WaitFor(kMainPrompt)) return -1;
  if (telnet) door.Type(quorl::testing::TelnetAgreement());
  door.Type("L");
  door.WaitFor("Please Select a volume ");
  const double start = Now();
  door.Type("1");
  const std::size_t got = ReadUntil(door.CallerFd(), kListEnd, list.size() * 2, 20);
  const double seconds = Now() - start;
  door.HangUp();
  door.WaitForExit(10);
  return got < list.size() ? -1 : static_cast<double>(got) / seconds / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--door") {
      options.Door = value;
    } else if (name == "--bin") {
      options.Bin = value;
    } else if (name == "--idle-seconds") {
      options.IdleSeconds = std::stod(value);
    } else if (name == "--keys") {
      options.Keys = std::stoi(value);
    } else if (name == "--megabytes") {
      options.Megabytes = std::stoi(value);
    } else if (name == "--driver") {
      options.Driver = value;
    } else if (name == "--compare") {
      options.Compare = value;
    } else if (name == "--rounds") {
      options.Rounds = std::max(1, std::stoi(value));
    } else if (name == "--line" && (value == "pty" || value == "tcp")) {
      options.Tcp = value == "tcp";
    } else if (name == "--syscalls" && (value == "on" || value == "off")) {
      options.Syscalls = value == "on";
    } else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return 2;
    }
  }

  const std::string list = VolumeList(static_cast<std::size_t>(options.Megabytes) << 20);
  std::vector<const NodeLine*> lines;
  for (const NodeLine* line :
       {&quorl::testing::kFossilLine, &quorl::testing::kChannelLine, &quorl::testing::kUartLine}) {
    if (options.Driver.empty() || options.Driver == line->Name) lines.push_back(line);
  }
  std::vector<std::pair<std::string, std::string>> doors;  // label, binary
  if (!options.Compare.empty()) doors.emplace_back("compare", options.Compare);
  doors.emplace_back(options.Compare.empty() ? "" : "door", options.Door);

  double catRate = -1;
  std::vector<Figures> rows(lines.size() * doors.size());
  for (int round = 0; round < options.Rounds; ++round) {
    catRate = std::max(catRate, CatRate(list, options.Tcp));
    for (std::size_t l = 0; l < lines.size(); ++l) {
      for (std::size_t k = 0; k < doors.size(); ++k) {
        // The door run second after another runs slower; the order alternates by round.
        const std::size_t d = round % 2 == 0 ? k : doors.size() - 1 - k;
        Figures& row = rows[l * doors.size() + d];
        row = Better(row, Measure(*lines[l], options, doors[d].second, list));
      }
    }
  }

  // System calls per KB, in a pass of their own: strace slows what it watches.
  std::vector<double> syscalls(rows.size(), -1);
  double catSyscalls = -1;
  if (options.Syscalls) {
    ListFile file(list);
    if (file.Ok()) catSyscalls = CatSyscallsPerKb(file.Path(), list.size(), options.Tcp);
    for (std::size_t l = 0; l < lines.size(); ++l) {
      for (std::size_t d = 0; d < doors.size(); ++d) {
        syscalls[l * doors.size() + d] =
            DoorSyscallsPerKb(*lines[l], doors[d].second, options, list);
      }
    }
  }

  const char* lineKind = options.Tcp ? "a telnet line over TCP" : "a pseudo-terminal";
  std::printf("volume list %.1f MB on %s; cat: %.1f MB/s (best of %d)",
              static_cast<double>(list.size()) / 1e6, lineKind, catRate, 3 * options.Rounds);
  if (options.Syscalls) std::printf(", %.3f system calls per KB", catSyscalls);
  std::printf("\n");
  if (!options.Compare.empty()) {
    std::printf("compare: %s\ndoor:    %s\n", options.Compare.c_str(), options.Door.c_str());
  }
  std::printf("%-16s %10s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "driver", "MB/s", "of cat",
              "ns/byte", "list cpu", "queued", "sys/KB", "idle %", "echo p50", "echo p99",
              "echo max");
  bool ok = true;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    for (std::size_t d = 0; d < doors.size(); ++d) {
      const Figures& f = rows[l * doors.size() + d];
      const double share = catRate > 0 ? f.DoorRate / catRate : -1;
      const double calls = syscalls[l * doors.size() + d];
      const std::string name = doors[d].first.empty()
                                   ? lines[l]->Name
                                   : std::string(lines[l]->Name) + " " + doors[d].first;
      std::printf(
          "%-16s %10.1f %8.1f%% %9.2f %8.0f%% %8.0f%% %9.3f %9.3f %8.2fms %8.2fms %8.2fms\n",
          name.c_str(), f.DoorRate, share * 100, f.NsPerByte, f.ListCpuShare, f.QueuedShare, calls,
          f.IdleShare, f.P50, f.P99, f.Max);
      // The targets are the door's; the compared door is shown only.
      if (d + 1 == doors.size()) {
        const bool rate = options.Tcp ? share >= kTcpShareTarget : share >= 0.5;
        const bool calm = !options.Syscalls || (calls >= 0 && catSyscalls > 0 &&
                                                calls <= kTcpSyscallRatioTarget * catSyscalls);
        ok = ok && rate && calm && f.IdleShare >= 0 && f.IdleShare <= 0.5 && f.P99 >= 0 &&
             f.P99 <= 5;
      }
    }
  }
  if (options.Tcp) {
    std::printf("%s\n", ok ? "all targets met" : "a target was missed");
    return ok ? 0 : 1;
  }

  const NodeLine* telnetLine = &quorl::testing::kFossilLine;
  for (const NodeLine* line : {&quorl::testing::kChannelLine, &quorl::testing::kUartLine}) {
    if (options.Driver == line->Name) telnetLine = line;
  }
  double plain = -1, telnet = -1, other = -1;
  for (int round = 0; round < 3; ++round) {
    plain = std::max(plain, ListRate(*telnetLine, options.Door, options, list, false));
    telnet = std::max(telnet, ListRate(*telnetLine, options.Door, options, list, true));
    if (!options.Compare.empty()) {
      other = std::max(other, ListRate(*telnetLine, options.Compare, options, list, false));
    }
  }
  std::printf("\n%s, list only, best of 3 in turns:\n", telnetLine->Name);
  std::printf("  plain line   %8.1f MB/s\n", plain);
  std::printf("  telnet line  %8.1f MB/s  %.2fx plain\n", telnet, plain > 0 ? telnet / plain : 0);
  if (!options.Compare.empty()) {
    std::printf("  compare      %8.1f MB/s  plain line (%s)\n", other, options.Compare.c_str());
  }
  ok = ok && plain > 0 && telnet >= 0.8 * plain;
  std::printf("%s\n", ok ? "all targets met" : "a target was missed");
  return ok ? 0 : 1;
}
