/*
 * Stamps each event with local time, escapes its control bytes and appends it to the log as one
 * line. Open passes its descriptor to the log object, which closes it when destroyed. Append
 * returns no result: a failure reaches only the report callback, and only the first time.
 */
#include "platform/posix/posix_event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/posix/append_file.h"
#include "platform/posix/report.h"

namespace quorl::platform {

std::string LocalTimestamp(long secondsSinceEpoch) {
  const std::time_t when = secondsSinceEpoch;
  std::tm local{};
  localtime_r(&when, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  // strftime gives +0100; ISO 8601's extended form, which the date part uses, is +01:00.
  std::string stamp(text);
  // With 24 characters ending in +0100, the colon goes in at index 22, giving +01:00.
  if (stamp.size() >= 5) stamp.insert(stamp.size() - 2, ":");
  return stamp;
}

std::unique_ptr<PosixEventLog> PosixEventLog::Open(const std::string& path, std::string& error) {
  std::string reason;
  const int fd = OpenLogForAppend(path, 0640, reason);
  if (fd < 0) {
    error = "QUORL_LOG=" + EscapeControlBytes(path) + ": " + reason;
    return nullptr;
  }
  return std::make_unique<PosixEventLog>(fd, path, nullptr, nullptr);
}

PosixEventLog::PosixEventLog(int fd, std::string path, std::function<long()> now,
                             std::function<void(const std::string&)> report)
    : fd_(fd), path_(std::move(path)), now_(std::move(now)), report_(std::move(report)) {}

PosixEventLog::~PosixEventLog() {
  if (fd_ >= 0) close(fd_);
}

void PosixEventLog::Append(std::string_view event) {
  const long now = now_ ? now_() : static_cast<long>(std::time(nullptr));
  const std::string line = LocalTimestamp(now) + " " + EscapeControlBytes(event) + "\n";
  // One write per line: O_APPEND then puts each line whole at the end, whoever else
  // appends to the file at the same time.
  ssize_t wrote;
  // An interrupted write that returns -1 has written nothing, so repeating it cannot double the
  // line.
  do {
    wrote = write(fd_, line.data(), line.size());
  } while (wrote < 0 && errno == EINTR);
  if (wrote == static_cast<ssize_t>(line.size())) return;
  // A short write sets no errno, so ENOSPC serves as its reason.
  const int reason = wrote < 0 ? errno : ENOSPC;
  // Without a callback the flag stays false, so a failure after SetReport is still reported.
  if (failureReported_ || !report_) return;
  failureReported_ = true;
  report_("event log " + EscapeControlBytes(path_) + ": " + std::strerror(reason) +
          " (later events are lost too)");
}

void PosixDiagnostics::Report(std::string_view line) {
  // Unqualified, Report would name this method and hide the namespace's function.
  platform::Report(line, fd_);
}

}  // namespace quorl::platform
