// Many idle nodes: N copies of the real door, each on its own remote node (a BBS tree of
// its own, the caller's line on a pseudo-terminal), all waiting at the main menu prompt
// while nobody types. Measured over a quiet stretch: the doors' user and system time
// together (from /proc/<pid>/stat, and the exact run time from /proc/<pid>/schedstat) as a
// share of one core, and their wake-ups (context switches) per node and second.
//
// With --compare, a second build's doors are measured the same way in the same run,
// before the first's, so that a change is seen against the door before it.
//
//   idle_nodes_bench [--nodes N] [--seconds S] [--driver Fossil|Channel|OwnUart]
//                    [--door PATH] [--bin DIR] [--compare PATH]
//
// Target: 64 nodes at most 1% of one core over 30 s.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/remote_door.h"

namespace {

using quorl::testing::DoorProcess;
using quorl::testing::DoorRun;
using quorl::testing::NodeLine;
using quorl::testing::RemoteBbs;

constexpr double kTargetPercent = 1.0;
constexpr const char* kMainPrompt = "Please Select your choice";

struct Options {
  int Nodes = 64;
  double Seconds = 30;
  std::string Driver = "Fossil";
  std::string Door = QUORL_DOOR_BINARY;
  std::string Bin = QUORL_BIN_DIR;
  std::string Compare;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--nodes") {
      options.Nodes = std::atoi(value.c_str());
    } else if (name == "--seconds") {
      options.Seconds = std::atof(value.c_str());
    } else if (name == "--driver") {
      options.Driver = value;
    } else if (name == "--door") {
      options.Door = value;
    } else if (name == "--bin") {
      options.Bin = value;
    } else if (name == "--compare") {
      options.Compare = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && options.Nodes > 0 && options.Seconds > 0;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the kernel has counted for one process so far.
struct ProcessTimes {
  double CpuSeconds = 0;  // utime + stime, in clock ticks
  double RunSeconds = 0;  // schedstat: time on a CPU, in nanoseconds
  long Switches = 0;      // voluntary and involuntary context switches
};

ProcessTimes TimesOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid) + "/";
  ProcessTimes times;
  const std::string stat = ReadWhole(proc + "stat");
  const std::size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);
    }
    times.CpuSeconds = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::istringstream schedstat(ReadWhole(proc + "schedstat"));
  double runNs = 0;
  schedstat >> runNs;
  times.RunSeconds = runNs / 1e9;
  std::istringstream status(ReadWhole(proc + "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
        line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      times.Switches += std::atol(line.substr(line.find(':') + 1).c_str());
    }
  }
  return times;
}

ProcessTimes Sum(const std::vector<std::unique_ptr<DoorProcess>>& doors) {
  ProcessTimes sum;
  for (const auto& door : doors) {
    const ProcessTimes t = TimesOf(door->Pid());
    sum.CpuSeconds += t.CpuSeconds;
    sum.RunSeconds += t.RunSeconds;
    sum.Switches += t.Switches;
  }
  return sum;
}

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct Figures {
  bool Ok = false;
  double CpuPercent = 0;  // of one core, all nodes together
  double RunPercent = 0;
  double WakeUpsPerNodeSecond = 0;
};

Figures Measure(const Options& options, const NodeLine& line, const std::string& door) {
  Figures f;
  std::vector<std::unique_ptr<RemoteBbs>> bbses;
  std::vector<std::unique_ptr<DoorProcess>> doors;
  DoorRun run;
  run.Binary = door;
  run.BinDirectory = options.Bin;
  for (int i = 0; i < options.Nodes; ++i) {
    bbses.push_back(std::make_unique<RemoteBbs>(line));
    doors.push_back(std::make_unique<DoorProcess>(*bbses.back(), run));
  }
  for (const auto& d : doors) {
    if (!d->WaitFor(kMainPrompt)) {
      std::fprintf(stderr, "a node did not reach the main menu\n%s", d->Errors().c_str());
      return f;
    }
  }
  // The prompt's own first steps are over before the quiet stretch starts.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const ProcessTimes before = Sum(doors);
  const double start = Now();
  std::this_thread::sleep_for(std::chrono::duration<double>(options.Seconds));
  const ProcessTimes after = Sum(doors);
  const double seconds = Now() - start;
  f.CpuPercent = (after.CpuSeconds - before.CpuSeconds) / seconds * 100;
  f.RunPercent = (after.RunSeconds - before.RunSeconds) / seconds * 100;
  f.WakeUpsPerNodeSecond =
      static_cast<double>(after.Switches - before.Switches) / seconds / options.Nodes;
  for (const auto& d : doors) d->HangUp();
  for (const auto& d : doors) d->WaitForExit(10);
  f.Ok = true;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: idle_nodes_bench [--nodes N] [--seconds S] [--driver "
                 "Fossil|Channel|OwnUart] [--door PATH] [--bin DIR] [--compare PATH]\n");
    return 2;
  }
  const NodeLine* line = nullptr;
  for (const NodeLine* l :
       {&quorl::testing::kFossilLine, &quorl::testing::kChannelLine, &quorl::testing::kUartLine}) {
    if (options.Driver == l->Name) line = l;
  }
  if (line == nullptr) {
    std::fprintf(stderr, "unknown driver %s\n", options.Driver.c_str());
    return 2;
  }

  std::printf("%d idle nodes at the main menu, %s driver, %.0f s each\n", options.Nodes, line->Name,
              options.Seconds);
  std::printf("%-8s %12s %12s %16s  %s\n", "build", "cpu % core", "run % core", "wake-ups/node/s",
              "door");
  if (!options.Compare.empty()) {
    const Figures before = Measure(options, *line, options.Compare);
    std::printf("%-8s %12.3f %12.3f %16.2f  %s\n", "compare", before.CpuPercent, before.RunPercent,
                before.WakeUpsPerNodeSecond, options.Compare.c_str());
  }
  const Figures f = Measure(options, *line, options.Door);
  std::printf("%-8s %12.3f %12.3f %16.2f  %s\n", "door", f.CpuPercent, f.RunPercent,
              f.WakeUpsPerNodeSecond, options.Door.c_str());
  const bool ok = f.Ok && f.RunPercent <= kTargetPercent && f.CpuPercent <= kTargetPercent;
  std::printf("%s (target: at most %.0f%% of one core)\n", ok ? "target met" : "target missed",
              kTargetPercent);
  return ok ? 0 : 1;
}
