// Signals as ends of the visit: which signal asks for which end, that the first end asked
// for stands, that the wake descriptor tells a waiting poll, and that the signals whose
// default would end the program are caught and dropped.
#include "platform/posix/posix_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "support/case_name.h"

namespace quorl::testing {
namespace {

using platform::OutsideEnd;
using platform::PosixSignals;

// Raises real signals at the test process while a PosixSignals object is alive, then reads back
// the end it recorded and whether its wake descriptor polls readable. Handlers and the signal mask
// outlast a function call, so each test builds an object of its own, and one test checks that
// destroying it restores the earlier handler. Control runs from raise() through the handler into
// Requested() and WakeFd(); Drain() then empties the descriptor without touching the request.
bool Readable(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  return poll(&pfd, 1, 0) == 1;
}

struct SignalCase {
  const char* Name;
  int Signal;
  OutsideEnd End;
};

std::ostream& operator<<(std::ostream& os, const SignalCase& c) {
  return os << c.Name;
}

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalTest, AsksForItsEnd) {
  PosixSignals signals;
  ASSERT_EQ(signals.Requested(), OutsideEnd::None);
  // raise() returns only after the handler has run, so the checks below need no waiting.
  ASSERT_EQ(raise(GetParam().Signal), 0);
  EXPECT_EQ(signals.Requested(), GetParam().End);
  // The poll has a zero timeout, so this asks whether the wake-up is already there. A SIGUSR1 row
  // expects None and therefore a quiet descriptor.
  EXPECT_EQ(Readable(signals.WakeFd()), GetParam().End != OutsideEnd::None);
  signals.Drain();
  EXPECT_FALSE(Readable(signals.WakeFd()));
  EXPECT_EQ(signals.Requested(), GetParam().End);  // the request outlives the wake-up
}

// A signal from the None rows that was left uncaught would kill the test program instead of
// failing one case.
INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         ::testing::Values(SignalCase{"Hup", SIGHUP, OutsideEnd::CarrierLoss},
                                           SignalCase{"Term", SIGTERM, OutsideEnd::HangUp},
                                           SignalCase{"Int", SIGINT, OutsideEnd::HangUp},
                                           SignalCase{"Quit", SIGQUIT, OutsideEnd::HangUp},
                                           SignalCase{"Xcpu", SIGXCPU, OutsideEnd::HangUp},
                                           SignalCase{"Usr1", SIGUSR1, OutsideEnd::None},
                                           SignalCase{"Usr2", SIGUSR2, OutsideEnd::None},
                                           SignalCase{"Pipe", SIGPIPE, OutsideEnd::None},
                                           SignalCase{"Alrm", SIGALRM, OutsideEnd::None},
                                           SignalCase{"Vtalrm", SIGVTALRM, OutsideEnd::None},
                                           SignalCase{"Prof", SIGPROF, OutsideEnd::None},
                                           SignalCase{"Io", SIGIO, OutsideEnd::None},
                                           SignalCase{"Pwr", SIGPWR, OutsideEnd::None},
                                           SignalCase{"Xfsz", SIGXFSZ, OutsideEnd::None},
                                           SignalCase{"RealTime", SIGRTMIN + 3, OutsideEnd::None}),
                         CaseName());

TEST(PosixSignals, TheFirstEndAskedForStands) {
  PosixSignals signals;
  raise(SIGHUP);
  // SIGTERM alone would give HangUp, so the two possible answers differ and show which signal won.
  raise(SIGTERM);
  EXPECT_EQ(signals.Requested(), OutsideEnd::CarrierLoss);
}

TEST(PosixSignals, ANewObjectStartsWithNothingAskedAndPutsTheOldHandlersBack) {
  struct sigaction before {};
  sigaction(SIGTERM, nullptr, &before);
  {
    PosixSignals first;
    raise(SIGTERM);
    EXPECT_EQ(first.Requested(), OutsideEnd::HangUp);
  }
  struct sigaction after {};
  // With a null new action sigaction only reads the handler in force, here after the inner block
  // has destroyed the first object.
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  PosixSignals second;
  EXPECT_EQ(second.Requested(), OutsideEnd::None);
}

TEST(PosixSignals, BlockedSignalsAreUnblocked) {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // The block is set before the object is built, since the constructor is what has to lift it.
  sigprocmask(SIG_BLOCK, &term, nullptr);
  PosixSignals signals;
  sigset_t now;
  sigprocmask(SIG_SETMASK, nullptr, &now);
  EXPECT_EQ(sigismember(&now, SIGTERM), 0);
}

}  // namespace
}  // namespace quorl::testing
