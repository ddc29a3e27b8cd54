#include "platform/posix/child_groups.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quorl::platform {

namespace {

struct KeptGroup {
  volatile sig_atomic_t Group = 0;  // 0: a free slot
  pid_t Owner = 0;                  // the process that started it (not a forked child)
};

constexpr int kMaxGroups = 8;
KeptGroup g_groups[kMaxGroups];

// A member of the group is still there. The leader is reaped first, since a zombie still
// counts as a member.
bool GroupAlive(pid_t group) {
  int status = 0;
  waitpid(group, &status, WNOHANG);
  return kill(-group, 0) == 0 || errno == EPERM;
}

void SleepMilliseconds(long milliseconds) {
  timespec pause{0, milliseconds * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

}  // namespace

int KeepChildGroup(pid_t group) {
  for (int i = 0; i < kMaxGroups; ++i) {
    if (g_groups[i].Group != 0) continue;
    g_groups[i].Owner = getpid();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_groups[i].Group = group;
    return i;
  }
  return -1;
}

void ForgetChildGroup(int handle) {
  if (handle < 0 || handle >= kMaxGroups) return;
  g_groups[handle].Group = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void EndChildGroupsAfterCrash(int graceMilliseconds) {
  const int savedErrno = errno;
  const pid_t self = getpid();
  // The groups still to end; once a group is seen empty its number may be reused, so it
  // is not signalled again.
  pid_t left[kMaxGroups] = {};
  bool any = false;
  for (int i = 0; i < kMaxGroups; ++i) {
    const pid_t group = g_groups[i].Group;
    if (group == 0 || g_groups[i].Owner != self) continue;
    left[i] = group;
    any = true;
    kill(-group, SIGTERM);
    kill(-group, SIGCONT);
  }
  constexpr long kStep = 20;
  for (long waited = 0; any && waited < graceMilliseconds; waited += kStep) {
    any = false;
    for (pid_t& group : left) {
      if (group != 0 && !GroupAlive(group)) group = 0;
      if (group != 0) any = true;
    }
    if (any) SleepMilliseconds(kStep);
  }
  for (const pid_t group : left) {
    if (group != 0) kill(-group, SIGKILL);
  }
  errno = savedErrno;
}

}  // namespace quorl::platform
