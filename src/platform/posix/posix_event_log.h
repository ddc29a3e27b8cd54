#pragma once
// QUORL_LOG and standard error on the host: the event log as a file of lines, each
// written with one write so that the lines of several nodes sharing the file never mix,
// and reports as single lines on standard error. Touches only the log file and fd 2.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/event_log.h"

namespace quorl::platform {

// "2026-12-22T10:43:04+01:00": ISO 8601 local time with the offset from UTC.
std::string LocalTimestamp(long secondsSinceEpoch);

class PosixEventLog : public EventLog {
 public:
  // Opens (creating, mode 0640) the file for appending. Null with error set when it
  // cannot be opened.
  static std::unique_ptr<PosixEventLog> Open(const std::string& path, std::string& error);
  // now: seconds since the epoch; empty for the system clock. report: where a failed
  // append is reported, once.
  PosixEventLog(int fd, std::string path, std::function<long()> now,
                std::function<void(const std::string&)> report);
  ~PosixEventLog() override;
  PosixEventLog(const PosixEventLog&) = delete;
  PosixEventLog& operator=(const PosixEventLog&) = delete;

  void SetReport(std::function<void(const std::string&)> report) { report_ = std::move(report); }
  void Append(std::string_view event) override;

 private:
  int fd_;
  std::string path_;
  std::function<long()> now_;
  std::function<void(const std::string&)> report_;
  bool failureReported_ = false;
};

// Reports go to standard error (or fd) as Report writes them: "quorl: <line>" and a plain
// LF, at the left margin of a terminal in raw mode too.
class PosixDiagnostics : public Diagnostics {
 public:
  explicit PosixDiagnostics(int fd = 2) : fd_(fd) {}
  void Report(std::string_view line) override;

 private:
  int fd_;
};

}  // namespace quorl::platform
