#include "support/tmux.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/process.h"

namespace quorl::testing {

namespace {

constexpr const char* kSession = "door";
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
  arguments.insert(arguments.end(), environment.begin(), environment.end());
  arguments.insert(arguments.end(), argv.begin(), argv.end());
  started_ = Tmux(std::move(arguments)).has_value();
}

TmuxSession::~TmuxSession() {
  Tmux({"kill-server"});
  std::error_code ignored;
  std::filesystem::remove(socket_, ignored);
}

std::optional<std::string> TmuxSession::Tmux(std::vector<std::string> arguments) {
  std::vector<std::string> argv = {"tmux", "-S", socket_.string(), "-f", config_.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const ProgramResult result = RunProgram(argv, {}, TmuxEnvironment(), kCommandSeconds);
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

bool TmuxSession::WaitFor(const std::function<bool(const std::string&)>& ready, double seconds,
                          bool history) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  for (;;) {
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
  for (;;) {
    const std::optional<std::string> state =
        Tmux({"display-message", "-p", "-t", kTarget,
              "#{pane_dead}:#{pane_dead_status}:#{pane_dead_signal}"});
    // The pane's terminal closes before tmux has reaped the program: a dead pane without
    // status or signal yet is still waited for.
    if (state && state->rfind("1:", 0) == 0) {
      const std::size_t second = state->find(':', 2);
      const std::string status = state->substr(2, second - 2);
      std::string signal = second == std::string::npos ? "" : state->substr(second + 1);
      while (!signal.empty() && (signal.back() == '\n' || signal.back() == ' ')) {
        signal.pop_back();
      }
      if (!status.empty()) return std::stoi(status);
      if (!signal.empty()) return 128 + std::stoi(signal);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> TmuxSession::Lines(const std::string& screen) {
  std::vector<std::string> lines;
  std::size_t start = 0;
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
  for (std::size_t at = screen.find(text); at != std::string::npos;
       at = screen.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

}  // namespace quorl::testing
