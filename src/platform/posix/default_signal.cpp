#include "platform/posix/default_signal.h"

#include <signal.h>

namespace quorl::platform {

void RaiseWithDefaultAction(int sig) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(sig, &standard, nullptr);
  // The signal is blocked while its own handler runs.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
}

}  // namespace quorl::platform
