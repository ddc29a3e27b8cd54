#include "platform/posix/posix_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "platform/posix/child_groups.h"
#include "platform/posix/default_signal.h"

namespace quorl::platform {

namespace {

struct Handled {
  int Signal;
  OutsideEnd End;  // None: caught and dropped
};

constexpr Handled kHandled[] = {
    {SIGHUP, OutsideEnd::CarrierLoss}, {SIGTERM, OutsideEnd::HangUp}, {SIGINT, OutsideEnd::HangUp},
    {SIGQUIT, OutsideEnd::HangUp},     {SIGXCPU, OutsideEnd::HangUp}, {SIGPIPE, OutsideEnd::None},
    {SIGUSR1, OutsideEnd::None},       {SIGUSR2, OutsideEnd::None},   {SIGALRM, OutsideEnd::None},
    {SIGVTALRM, OutsideEnd::None},     {SIGPROF, OutsideEnd::None},   {SIGIO, OutsideEnd::None},
    {SIGPWR, OutsideEnd::None},        {SIGSTKFLT, OutsideEnd::None}, {SIGXFSZ, OutsideEnd::None},
};

// The signals the door changes: the table, then the real-time range.
std::vector<int> SignalsHandled() {
  std::vector<int> signals;
  for (const Handled& h : kHandled) signals.push_back(h.Signal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
  return signals;
}

volatile sig_atomic_t g_requested = static_cast<sig_atomic_t>(OutsideEnd::None);
int g_wakeRead = -1;
int g_wakeWrite = -1;
bool g_installed = false;
std::vector<std::pair<int, struct sigaction>> g_previous;

OutsideEnd EndOf(int sig) {
  for (const Handled& h : kHandled) {
    if (h.Signal == sig) return h.End;
  }
  return OutsideEnd::None;
}

// Async-signal-safe: a flag, a write to a non-blocking pipe.
extern "C" void OnSignal(int sig) {
  const int savedErrno = errno;
  const OutsideEnd end = EndOf(sig);
  if (end != OutsideEnd::None) {
    if (g_requested == static_cast<sig_atomic_t>(OutsideEnd::None)) {
      g_requested = static_cast<sig_atomic_t>(end);
    }
    const char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(g_wakeWrite, &byte, 1);
  }
  errno = savedErrno;
}

// ---- Crashes

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::size_t kCrashCount = std::size(kCrashSignals);
struct sigaction g_crashPrevious[kCrashCount];

// A crash on an overflowing stack needs a stack of its own to run the handler on.
alignas(16) char g_crashStack[64 * 1024];

void UseCrashStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  stack_t own{};
  own.ss_sp = g_crashStack;
  own.ss_size = sizeof g_crashStack;
  sigaltstack(&own, nullptr);
}

// Async-signal-safe: the children's groups are ended (child_groups.h), then whatever
// handled the signal before runs (the console's, which gives the terminals their modes
// back), and at last the default action ends the program.
extern "C" void OnCrash(int sig, siginfo_t* info, void* context) {
  EndChildGroupsAfterCrash(kChildGraceMilliseconds);
  for (std::size_t i = 0; i < kCrashCount; ++i) {
    if (kCrashSignals[i] != sig) continue;
    const struct sigaction& previous = g_crashPrevious[i];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
      previous.sa_sigaction(sig, info, context);
    } else if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL &&
               previous.sa_handler != SIG_IGN) {
      previous.sa_handler(sig);
    }
  }
  RaiseWithDefaultAction(sig);
}

void InstallCrashHandlers() {
  UseCrashStack();
  struct sigaction action {};
  action.sa_sigaction = OnCrash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigfillset(&action.sa_mask);
  for (std::size_t i = 0; i < kCrashCount; ++i) {
    struct sigaction previous {};
    if (sigaction(kCrashSignals[i], nullptr, &previous) != 0) continue;
    g_crashPrevious[i] = previous;
    if (sigaction(kCrashSignals[i], &action, nullptr) == 0) {
      g_previous.emplace_back(kCrashSignals[i], previous);
    }
  }
}

}  // namespace

PosixSignals::PosixSignals() {
  if (g_installed) throw std::logic_error("signal handlers are already installed");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot make a pipe");
  g_wakeRead = fds[0];
  g_wakeWrite = fds[1];
  g_requested = static_cast<sig_atomic_t>(OutsideEnd::None);
  g_previous.clear();
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // Every handled signal waits while one is handled; no SA_RESTART, so a blocking call
  // returns and the caller looks at the request.
  sigemptyset(&action.sa_mask);
  for (int sig : SignalsHandled()) sigaddset(&action.sa_mask, sig);
  for (int sig : SignalsHandled()) {
    struct sigaction previous {};
    if (sigaction(sig, &action, &previous) == 0) g_previous.emplace_back(sig, previous);
  }
  // A door started with these blocked would never see them.
  sigset_t unblock;
  sigemptyset(&unblock);
  for (int sig : SignalsHandled()) sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  InstallCrashHandlers();
  g_installed = true;
}

PosixSignals::~PosixSignals() {
  for (const auto& [sig, previous] : g_previous) sigaction(sig, &previous, nullptr);
  g_previous.clear();
  close(g_wakeRead);
  close(g_wakeWrite);
  g_wakeRead = g_wakeWrite = -1;
  g_installed = false;
}

OutsideEnd PosixSignals::Requested() const {
  return static_cast<OutsideEnd>(g_requested);
}

int PosixSignals::WakeFd() const {
  return g_wakeRead;
}

void PosixSignals::Drain() const {
  char block[64];
  while (read(g_wakeRead, block, sizeof block) > 0) {
  }
}

void RestoreDefaultSignals() {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  for (const Handled& h : kHandled) sigaction(h.Signal, &standard, nullptr);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &standard, nullptr);
  for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD}) sigaction(sig, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace quorl::platform
