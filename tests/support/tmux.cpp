/*
 * Drives a program inside a private tmux server by running the tmux client once per operation. The
 * constructor writes the configuration, forks a watcher and creates the session; later keystrokes,
 * screen captures and state queries go through Tmux(), which finds the server by its socket path
 * and keeps the text of the latest failure. Waiting is polling: the wait methods capture or query
 * again about every 20 ms until a condition holds or the deadline passes. The destructor stops the
 * server first and the watcher after it.
 */
#include "support/tmux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/process.h"

namespace quorl::testing {

namespace {

constexpr const char* kSession = "door";
// The trailing colon makes tmux read the name as a session, and so take its current window and
// active pane.
constexpr const char* kTarget = "door:";
// One tmux command is a short exchange with the server; this only guards against a hang.
constexpr double kCommandSeconds = 10;

std::vector<std::string> TmuxEnvironment() {
  // capture-pane gives UTF-8 only under a UTF-8 locale.
  return ChildEnvironment({"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
}

}  // namespace

TmuxSession::TmuxSession(const std::filesystem::path& stateDir,
                         const std::vector<std::string>& argv, const std::filesystem::path& dir,
                         const std::vector<std::string>& environment, int columns, int rows)
    : socket_(stateDir / "tmux.sock"), config_(stateDir / "tmux.conf") {
  std::filesystem::create_directories(stateDir);
  {
    // The inner block closes the stream, so the settings are on disk before new-session starts the
    // server that reads them. The history limit has to be in place before the pane is created.
    std::ofstream config(config_);
    config << "set -g remain-on-exit on\n"
              "set -g status off\n"
              "set -g history-limit 10000\n";
  }
  // tmux hands new-session's own environment settings to the pane unreliably, so the
  // program is started through env with exactly the environment asked for.
  std::vector<std::string> arguments = {"new-session", "-d",
                                        "-s",          kSession,
                                        "-x",          std::to_string(columns),
                                        "-y",          std::to_string(rows),
                                        "-c",          dir.string(),
                                        "--",          "/usr/bin/env",
                                        "-i"};
  // Order matters: env takes the leading NAME=value words as settings and the first other word as
  // the program to run.
  arguments.insert(arguments.end(), environment.begin(), environment.end());
  arguments.insert(arguments.end(), argv.begin(), argv.end());
  // Forked before the server exists, so that a crash during start-up is covered too.
  StartWatcher();
  started_ = Tmux(std::move(arguments)).has_value();
}

TmuxSession::~TmuxSession() {
  Tmux({"kill-server"});
  // The watcher must die before the pipe closes, since end of file on the pipe is its signal to
  // run kill-server itself. The guard matters as well: kill() with -1 would signal every process
  // it may reach.
  if (watcher_ > 0) {
    kill(watcher_, SIGKILL);
    waitpid(watcher_, nullptr, 0);
  }
  if (watcherPipe_ >= 0) close(watcherPipe_);
  std::error_code ignored;
  std::filesystem::remove(socket_, ignored);
}

// The watcher blocks on a pipe whose write end this process holds without ever writing. When the
// process ends, however it ends, the kernel closes that end, read() returns 0 and the child
// becomes "tmux kill-server". O_CLOEXEC keeps programs run later from inheriting the write end and
// holding the pipe open. If the pipe or fork fails, the session simply runs without a watcher.
void TmuxSession::StartWatcher() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::string tmux = "tmux";
  std::string dashS = "-S";
  std::string socket = socket_.string();
  std::string kill = "kill-server";
  char* argv[] = {tmux.data(), dashS.data(), socket.data(), kill.data(), nullptr};
  watcher_ = fork();
  if (watcher_ == 0) {
    // Only the pipe's read end stays open: the watcher must not keep the test's
    // terminals or pipes alive.
    dup2(fds[0], STDIN_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // This also closes the child's own copy of the write end; with it open, end of file would
    // never come.
    close_range(3, ~0U, 0);
    char byte;
    for (;;) {
      const ssize_t n = read(STDIN_FILENO, &byte, 1);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    execvp(argv[0], argv);
    _exit(127);
  }
  close(fds[0]);
  watcherPipe_ = watcher_ > 0 ? fds[1] : -1;
  if (watcher_ <= 0) close(fds[1]);
}

std::optional<std::string> TmuxSession::Tmux(std::vector<std::string> arguments) {
  std::vector<std::string> argv = {"tmux", "-S", socket_.string(), "-f", config_.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ProgramResult result = RunProgram(argv, {}, TmuxEnvironment(), kCommandSeconds);
  // A success leaves error_ alone, so it holds the last failure, not the state of the last
  // command.
  if (result.ExitCode != 0) {
    error_ = "tmux " + (arguments.empty() ? std::string() : arguments.front()) + ": " +
             (result.TimedOut ? std::string("timed out") : result.Err);
    return std::nullopt;
  }
  return result.Out;
}

bool TmuxSession::SendKeys(std::initializer_list<std::string_view> keys) {
  std::vector<std::string> arguments = {"send-keys", "-t", kTarget};
  for (std::string_view key : keys) arguments.emplace_back(key);
  return Tmux(std::move(arguments)).has_value();
}

bool TmuxSession::Type(std::string_view text) {
  if (text.empty()) return true;
  // With -l tmux sends the characters themselves: "Enter" is five letters here, but one key in
  // SendKeys.
  return Tmux({"send-keys", "-t", kTarget, "-l", std::string(text)}).has_value();
}

std::string TmuxSession::Screen() {
  return Tmux({"capture-pane", "-p", "-t", kTarget}).value_or("");
}

std::string TmuxSession::History() {
  return Tmux({"capture-pane", "-p", "-S", "-", "-t", kTarget}).value_or("");
}

void TmuxSession::ClearHistory() {
  Tmux({"clear-history", "-t", kTarget});
}

std::string TmuxSession::PaneTitle() {
  std::string title = Tmux({"display-message", "-p", "-t", kTarget, "#{pane_title}"}).value_or("");
  if (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

bool TmuxSession::WaitFor(const std::function<bool(const std::string&)>& ready, double seconds,
                          bool history) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  for (;;) {
    // Tested before the deadline, so even zero seconds gives one look. A failed capture reaches
    // `ready` as an empty string.
    if (ready(history ? History() : Screen())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool TmuxSession::WaitForText(std::string_view text, double seconds, bool history) {
  return WaitFor(
      [text](const std::string& screen) { return screen.find(text) != std::string::npos; }, seconds,
      history);
}

std::optional<int> TmuxSession::WaitForExit(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  std::string state;
  for (;;) {
    state = Tmux({"display-message", "-p", "-t", kTarget,
                  "#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}:#{pid}"})
                .value_or("");
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t colon; (colon = state.find(':', start)) != std::string::npos;
         start = colon + 1) {
      fields.push_back(state.substr(start, colon - start));
    }
    // The last field ends at the newline tmux prints. For example "1:3::812" gives exit code 3,
    // and "1::9:812" gives 128 + 9 = 137. A failed query leaves one empty field and is tried
    // again.
    fields.push_back(state.substr(start, state.find('\n', start) - start));
    if (fields.size() == 4 && fields[0] == "1") {
      if (!fields[1].empty()) return std::stoi(fields[1]);
      if (!fields[2].empty()) return 128 + std::stoi(fields[2]);
      // The pane's terminal has closed but tmux has no status: its utmp helper
      // (libutempter) sets a SIGCHLD handler of its own for a moment, and a child that
      // ends then is never reaped. Another SIGCHLD makes the server look again.
      if (!fields[3].empty()) kill(static_cast<pid_t>(std::stol(fields[3])), SIGCHLD);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error_ = "the program did not end; pane state " + state;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> TmuxSession::Lines(const std::string& screen) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final newline adds no empty line, but blank rows between others are kept: "a\n\nb\n" gives
  // "a", "" and "b".
  while (start < screen.size()) {
    std::size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    lines.push_back(screen.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

int TmuxSession::Count(const std::string& screen, std::string_view text) {
  int count = 0;
  // Matches do not overlap, as each search resumes behind the last one: "aa" occurs twice in
  // "aaaa".
  for (std::size_t at = screen.find(text); at != std::string::npos;
       at = screen.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

}  // namespace quorl::testing
