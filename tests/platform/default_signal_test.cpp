// A handler's last step for a signal that ends the program: whatever the handler was, and
// though the signal is blocked while its handler runs, the program ends by that signal.
#include "platform/posix/default_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace quorl::testing {
namespace {

// The program must end inside the handler: whatever follows in it (a crash handler's
// return would run the faulting code again) is never reached.
extern "C" void EndBySignal(int sig) {
  platform::RaiseWithDefaultAction(sig);
  _exit(4);
}

class DefaultSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(DefaultSignalTest, TheProgramEndsByTheSignalFromInsideItsHandler) {
  const int sig = GetParam();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    struct sigaction action {};
    action.sa_handler = EndBySignal;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    raise(sig);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), sig);
}

INSTANTIATE_TEST_SUITE_P(Signals, DefaultSignalTest,
                         ::testing::Values(SIGTERM, SIGHUP, SIGSEGV, SIGABRT),
                         [](const ::testing::TestParamInfo<int>& c) {
                           return std::string(sigabbrev_np(c.param));
                         });

}  // namespace
}  // namespace quorl::testing
