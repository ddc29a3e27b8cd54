// The real door on a pseudo-terminal, on a demo BBS made by mkdemo:
//   idle CPU  - the door waiting at the main menu prompt; its user and system time from
//               /proc/<pid>/stat (and the exact run time from /proc/<pid>/schedstat) over
//               a quiet stretch. Target: at most 0.5% of one core.
//   key latency - a key written into the console terminal until its echo is read back,
//               at the restore menu's file-name field, alternating a letter and
//               Backspace so that the field never fills. Target: 99th percentile 5 ms.
//
//   door_bench [--idle-seconds N] [--keys N] [--door PATH] [--bin DIR]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace {

namespace fs = std::filesystem;
using quorl::testing::ChildEnvironment;
using quorl::testing::PtyProcess;
using quorl::testing::RunProgram;

constexpr double kStepSeconds = 10;
constexpr double kIdleTargetPercent = 0.5;
constexpr double kLatencyTargetMs = 5.0;

struct Options {
  double IdleSeconds = 10;
  int Keys = 400;
  std::string Door = QUORL_DOOR_BINARY;
  std::string Bin = QUORL_BIN_DIR;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--idle-seconds" && hasValue) {
      options.IdleSeconds = std::atof(argv[++i]);
    } else if (arg == "--keys" && hasValue) {
      options.Keys = std::atoi(argv[++i]);
    } else if (arg == "--door" && hasValue) {
      options.Door = argv[++i];
    } else if (arg == "--bin" && hasValue) {
      options.Bin = argv[++i];
    } else {
      return false;
    }
  }
  return options.IdleSeconds > 0 && options.Keys > 0;
}

struct CpuTimes {
  long long Ticks = 0;  // utime + stime, in clock ticks
  long long RunNs = 0;  // time on a CPU, nanoseconds
  long long ContextSwitches = 0;
};

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ReadCpuTimes(pid_t pid, CpuTimes& times) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  const std::string stat = ReadWhole(proc / "stat");
  // The command name in parentheses may hold blanks: fields are counted after its ")".
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> values;
  for (std::string v; fields >> v;) values.push_back(v);
  // Field 3 (state) is values[0]; utime and stime are fields 14 and 15.
  if (values.size() < 13) return false;
  times.Ticks = std::stoll(values[11]) + std::stoll(values[12]);
  std::istringstream schedstat(ReadWhole(proc / "schedstat"));
  schedstat >> times.RunNs;
  std::istringstream status(ReadWhole(proc / "status"));
  times.ContextSwitches = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      times.ContextSwitches += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  return true;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t index =
      static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// Reads until nothing more comes for `quietMs`; what came.
std::string ReadUntilQuiet(PtyProcess& door, int quietMs) {
  std::string got;
  for (;;) {
    const std::string piece = door.ReadFor(quietMs / 1000.0);
    if (piece.empty()) return got;
    got += piece;
  }
}

bool Fail(const char* what, const PtyProcess& door) {
  std::fprintf(stderr, "door_bench: %s; the door showed:\n%s\n", what, door.Output().c_str());
  return false;
}

bool MeasureIdle(PtyProcess& door, const Options& options) {
  // Let the start-up settle, then measure a stretch with no key at all.
  ReadUntilQuiet(door, 500);
  CpuTimes before;
  CpuTimes after;
  if (!ReadCpuTimes(door.Pid(), before)) return Fail("cannot read /proc", door);
  std::this_thread::sleep_for(std::chrono::duration<double>(options.IdleSeconds));
  if (!ReadCpuTimes(door.Pid(), after)) return Fail("cannot read /proc", door);
  const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double statPercent = 100.0 * static_cast<double>(after.Ticks - before.Ticks) /
                             ticksPerSecond / options.IdleSeconds;
  const double runPercent =
      100.0 * static_cast<double>(after.RunNs - before.RunNs) / 1e9 / options.IdleSeconds;
  const double wakeups =
      static_cast<double>(after.ContextSwitches - before.ContextSwitches) / options.IdleSeconds;
  std::printf(
      "idle CPU at the main menu over %.0f s: %.3f%% of one core (utime+stime %lld ticks)"
      "; run time %.4f%%; %.1f wake-ups/s\n",
      options.IdleSeconds, statPercent, after.Ticks - before.Ticks, runPercent, wakeups);
  std::printf("  target at most %.1f%%: %s\n", kIdleTargetPercent,
              statPercent <= kIdleTargetPercent ? "met" : "MISSED");
  return true;
}

bool MeasureLatency(PtyProcess& door, const Options& options) {
  if (!door.Write("r")) return Fail("cannot type", door);
  if (!door.WaitForOutput("Please Select a volume", kStepSeconds)) {
    return Fail("no restore menu", door);
  }
  std::size_t mark = door.Output().size();
  if (!door.Write("1") || !door.WaitForOutput("wildcards allowed", kStepSeconds, mark)) {
    return Fail("no file-name field", door);
  }
  ReadUntilQuiet(door, 200);
  // What the door sends back for each key, learnt once.
  door.Write("A");
  const std::string letterEcho = ReadUntilQuiet(door, 200);
  door.Write("\b");
  const std::string backspaceEcho = ReadUntilQuiet(door, 200);
  if (letterEcho.empty() || backspaceEcho.empty()) return Fail("no echo of a key", door);

  std::vector<double> letter;
  std::vector<double> backspace;
  for (int i = 0; i < options.Keys; ++i) {
    const bool isLetter = i % 2 == 0;
    const std::string& echo = isLetter ? letterEcho : backspaceEcho;
    mark = door.Output().size();
    const auto start = std::chrono::steady_clock::now();
    if (!door.Write(isLetter ? "A" : "\b")) return Fail("cannot type", door);
    if (!door.WaitForOutput(echo, kStepSeconds, mark)) return Fail("no echo", door);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    (isLetter ? letter : backspace).push_back(ms);
    // Keys as a fast typist sends them, not back to back.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<double> all = letter;
  all.insert(all.end(), backspace.begin(), backspace.end());
  const double p99 = Percentile(all, 99);
  std::printf(
      "key latency at the file-name field, %d keys: p50 %.3f ms, p99 %.3f ms, max %.3f ms"
      " (letter p99 %.3f ms, Backspace p99 %.3f ms)\n",
      options.Keys, Percentile(all, 50), p99, *std::max_element(all.begin(), all.end()),
      Percentile(letter, 99), Percentile(backspace, 99));
  std::printf("  target p99 at most %.0f ms: %s\n", kLatencyTargetMs,
              p99 <= kLatencyTargetMs ? "met" : "MISSED");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs("usage: door_bench [--idle-seconds N] [--keys N] [--door PATH] [--bin DIR]\n",
               stderr);
    return 2;
  }
  std::string pattern = (fs::temp_directory_path() / "quorl-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir = pattern;
  const fs::path bbs = dir / "bbs";
  struct Cleanup {
    fs::path Dir;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(Dir, ignored);
    }
  } cleanup{dir};

  const quorl::testing::ProgramResult made =
      RunProgram({options.Bin + "/mkdemo", bbs.string()}, {}, ChildEnvironment({}), 60);
  if (made.ExitCode != 0) {
    std::fprintf(stderr, "door_bench: mkdemo failed: %s\n", made.Err.c_str());
    return 1;
  }
  PtyProcess door;
  const std::vector<std::string> settings = {
      "PATH=" + options.Bin + ":/usr/local/bin:/usr/bin:/bin",
      "QUORL_DRIVE_C=" + bbs.string(),
      "QUORL_TAPE_LIBRARY=" + (bbs / "TAPES").string(),
      "QUORL_CONSOLE_CHARSET=utf8",
  };
  if (!door.Start({options.Door, "0"}, bbs, ChildEnvironment(settings))) {
    std::fprintf(stderr, "door_bench: %s\n", door.Error().c_str());
    return 1;
  }
  if (!door.WaitForOutput("Please Select your choice", kStepSeconds)) {
    Fail("no main menu", door);
    return 1;
  }
  const bool ok = MeasureIdle(door, options) && MeasureLatency(door, options);
  door.Kill();
  return ok ? 0 : 1;
}
