/*
 * Keeps a restored file under a temporary name until Commit has checked, synced and renamed it.
 * The globals hold the temporary name and the child's number for the signal handler, which has no
 * object to ask; there is one set of them, so only one PendingFile may be pending at a time.
 * g_temporaryActive is set once the file exists and cleared when Commit has renamed it or the
 * destructor removes it.
 */
#include "pending_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "failure.h"

namespace quorl::tape {
namespace {

// What a signal handler must undo; plain data, read only by the handler.
char g_temporaryPath[PATH_MAX] = {};
volatile sig_atomic_t g_temporaryActive = 0;
volatile pid_t g_child = 0;

void CleanUpAndDie(int sig) {
  if (g_temporaryActive) unlink(g_temporaryPath);
  if (g_child > 0) kill(g_child, SIGTERM);
  // With the default action back, the raised signal ends the program, and its parent sees which
  // signal did it.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Runs a step with every signal held off, so a handler never sees it half done.
template <typename Step>
void WithSignalsHeld(Step step) {
  // The step must not throw, as the old mask would then stay unrestored; callers keep the error
  // number and throw afterwards.
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  step();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

std::string Reason(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

void InstallCleanupOnSignals() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) signal(sig, CleanUpAndDie);
}

void SetRunningChild(pid_t pid) {
  g_child = pid;
}

PendingFile::PendingFile(const std::string& directory) : directory_(directory) {
  std::string pattern = directory + "/.TAPE-XXXXXX";
  if (pattern.size() >= sizeof g_temporaryPath) throw Failure{"restore path too long"};
  int error = 0;
  WithSignalsHeld([&] {
    // mkostemp fills in the name in this very buffer, so the handler has the real path as soon as
    // the flag is set.
    std::memcpy(g_temporaryPath, pattern.c_str(), pattern.size() + 1);
    fd_ = mkostemp(g_temporaryPath, O_CLOEXEC);
    error = errno;
    if (fd_ >= 0) g_temporaryActive = 1;
  });
  if (fd_ < 0) {
    throw Failure{"cannot write in the restore directory " + directory + ": " +
                  std::strerror(error)};
  }
  path_ = g_temporaryPath;
  // mkostemp makes the file private; a restored file gets the usual permissions.
  const mode_t mask = umask(0);
  // The mask can only be read by setting it, so it is put back at once; 022 gives 0666 & ~022 =
  // 0644.
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
}

PendingFile::~PendingFile() {
  WithSignalsHeld([&] {
    if (fd_ >= 0) close(fd_);
    if (g_temporaryActive) {
      unlink(path_.c_str());
      g_temporaryActive = 0;
    }
  });
}

void PendingFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd_, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw Failure{Reason("cannot write the restored file", errno)};
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

void PendingFile::Reset() {
  // Truncating does not move the offset: without the seek, new data would follow a run of zero
  // bytes.
  if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
    throw Failure{Reason("cannot write the restored file", errno)};
  }
}

void PendingFile::SetModified(time_t seconds, long nanoseconds) {
  // The access time is left alone. Later writes would move the modification time again, so this
  // call belongs after the data.
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  futimens(fd_, times);
}

void PendingFile::Commit(const std::string& target, bool overwrite) {
  struct stat info {};
  if (fstat(fd_, &info) != 0) throw Failure{Reason("cannot check the restored file", errno)};
  // The size is taken from the file itself, so data a child wrote through Fd counts too.
  if (expected_ && static_cast<std::uint64_t>(info.st_size) != *expected_) {
    throw Failure{"the restored data is " + std::to_string(info.st_size) +
                  " bytes, the volume records " + std::to_string(*expected_)};
  }
  if (fsync(fd_) != 0) throw Failure{Reason("cannot write the restored file", errno)};
  const int closed = close(fd_);
  // Cleared before the result is looked at, so the destructor does not close the same number
  // again.
  fd_ = -1;
  if (closed != 0) throw Failure{Reason("cannot write the restored file", errno)};
  int result = 0;
  int error = 0;
  // The name changes and the handler's duty ends in one step.
  WithSignalsHeld([&] {
    if (overwrite) {
      result = rename(path_.c_str(), target.c_str());
    } else {
      result = renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
      if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without the no-replace rename: link fails on an existing name.
        result = link(path_.c_str(), target.c_str());
        if (result == 0) unlink(path_.c_str());
      }
    }
    error = errno;
    if (result == 0) g_temporaryActive = 0;
  });
  if (result != 0) {
    if (error == EEXIST) throw Failure{target + " already exists (/o overwrites it)"};
    throw Failure{"cannot create " + target + ": " + std::strerror(error)};
  }
  // The new name is on disk too.
  const int dir = open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    // Only directory_ is synced, so the target has to lie in it.
    fsync(dir);
    close(dir);
  }
}

}  // namespace quorl::tape
