#pragma once
// A program in a tmux pane, driven as a person at a terminal would: keys by tmux's own
// names (send-keys), and the screen as tmux draws it (capture-pane). Each session runs in
// a tmux server of its own (its socket in a directory the test owns), so tests can run
// side by side, and the server is killed with the session. Every wait has a time limit.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::testing {

class TmuxSession {
 public:
  // Starts argv (argv[0] an absolute path) in a detached session with one pane of
  // columns x rows and no status line, working in `dir`, with exactly `environment`
  // ("NAME=value") as its environment. The server's socket and configuration go in
  // `stateDir`. The pane stays after the program ends, so that its exit code can be read.
  TmuxSession(const std::filesystem::path& stateDir, const std::vector<std::string>& argv,
              const std::filesystem::path& dir, const std::vector<std::string>& environment,
              int columns = 80, int rows = 25);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // False, with Error() saying why, when the session could not be made.
  bool Started() const { return started_; }
  const std::string& Error() const { return error_; }

  // Keys by tmux name ("Up", "F9", "C-F10", "Enter", "DC"), one after the other.
  bool SendKeys(std::initializer_list<std::string_view> keys);
  // Text typed as it is, character by character.
  bool Type(std::string_view text);

  // The visible screen, one line per row without trailing blanks.
  std::string Screen();
  // Everything the pane showed: the lines scrolled or cleared away, then the screen.
  std::string History();
  // Forgets the lines scrolled away so far, so that History() starts from here.
  void ClearHistory();
  // The title the program in the pane has given it (by OSC 0 or 2), else tmux's default.
  std::string PaneTitle();

  // Waits until `ready` holds for the screen (or for History() when `history`).
  bool WaitFor(const std::function<bool(const std::string&)>& ready, double seconds,
               bool history = false);
  bool WaitForText(std::string_view text, double seconds, bool history = false);

  // The program's exit code once it has ended (128 + signal), nothing while it runs or
  // when it does not end within `seconds`.
  std::optional<int> WaitForExit(double seconds);

  // Lines of a screen text, and how often a text occurs in one.
  static std::vector<std::string> Lines(const std::string& screen);
  static int Count(const std::string& screen, std::string_view text);

 private:
  std::optional<std::string> Tmux(std::vector<std::string> arguments);
  void StartWatcher();

  std::filesystem::path socket_;
  std::filesystem::path config_;
  bool started_ = false;
  std::string error_;
  // A process that kills the server should this test process die without its
  // destructor (a crash): the server is a daemon and would stay for ever.
  pid_t watcher_ = -1;
  int watcherPipe_ = -1;
};

}  // namespace quorl::testing
