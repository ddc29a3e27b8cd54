/*
 * Finds the host line for a port number and keeps the list of lines lent to a running program. The
 * outcome of a port's first lookup, a line or null, is stored by port and answers later calls,
 * while lines_ owns the lines by setting text. For a program, ProgramDescriptor comes first,
 * TendPrograms polls and serves the lines lent while it runs, and ReleasePrograms ends the loan.
 */
#include "platform/posix/line/line_registry.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/posix/cp437.h"

namespace quorl::platform {

LineRegistry::LineRegistry(EnvironmentLookup env, PosixInputWait* wait, Reporter report,
                           HostLineOptions lineOptions)
    : env_(std::move(env)),
      wait_(wait),
      report_(std::move(report)),
      lineOptions_(std::move(lineOptions)) {}

void LineRegistry::AssignLine(int port, std::string setting, bool telnetAgreed) {
  if (port < 1 || port > kMaxPort) return;
  assigned_[port] = {std::move(setting), telnetAgreed};
}

HostLine* LineRegistry::OpenLineOf(int port) {
  const auto at = static_cast<std::size_t>(port);
  // Marked before anything can fail, so a port that ends up without a line is not looked up or
  // reported again: LineOf then returns the null left in portLines_.
  portLooked_[at] = true;
  std::string name = "QUORL_COM" + std::to_string(port);
  const auto assigned = assigned_.find(port);
  std::optional<std::string> value;
  if (assigned != assigned_.end()) {
    name = "drop file line";
    value = assigned->second.first;
  } else {
    value = env_(name);
  }
  if (!value) {
    name = "QUORL_LINE";
    value = env_(name);
  }
  if (!value) {
    // The sysop learns which setting is missing, not only that a driver found no port.
    if (report_) {
      report_("no line for COM" + std::to_string(port) + ": neither QUORL_COM" +
              std::to_string(port) + " nor QUORL_LINE is set");
    }
    return nullptr;
  }
  // A null entry marks a setting that failed, so a second port naming it gets null without another
  // attempt. For a shared line, the options of the port that opened it hold.
  auto found = lines_.find(*value);
  if (found == lines_.end()) {
    std::string error;
    HostLineOptions options = lineOptions_;
    options.TelnetAgreed = assigned != assigned_.end() && assigned->second.second;
    std::string charsetName = "QUORL_COM" + std::to_string(port) + "_CHARSET";
    std::optional<std::string> charset = env_(charsetName);
    if (!charset) {
      charsetName = "QUORL_LINE_CHARSET";
      charset = env_(charsetName);
    }
    // An empty port setting keeps the default from lineOptions_, and it also stops the fallback to
    // QUORL_LINE_CHARSET, which is read only when the port's own is unset.
    if (charset && !charset->empty()) {
      const std::optional<ConsoleCharset> parsed = ParseConsoleCharset(*charset);
      if (!parsed) {
        if (report_)
          report_(charsetName + "=" + *charset + ": unknown character set (cp437 or utf8)");
        lines_.emplace(*value, nullptr);
        return nullptr;
      }
      options.Charset = *parsed;
    }
    std::unique_ptr<HostLine> line = HostLine::Open(*value, error, wait_, options);
    if (!line) {
      // Ports naming the same setting share the one report.
      if (report_) report_(name + "=" + error);
      lines_.emplace(*value, nullptr);
      return nullptr;
    }
    found = lines_.emplace(*value, std::move(line)).first;
  }
  portLines_[at] = found->second.get();
  return portLines_[at];
}

int LineRegistry::ProgramDescriptor(int port, bool output) {
  HostLine* line = LineOf(port);
  if (line == nullptr) return -1;
  const int fd = line->HandOver(output);
  // One line may be asked for twice, for input and for output; a second entry would have it polled
  // and served twice.
  if (fd >= 0 &&
      std::find(programLines_.begin(), programLines_.end(), line) == programLines_.end()) {
    programLines_.push_back(line);
  }
  return fd;
}

bool LineRegistry::TendPrograms(int wakeFd, int maxMilliseconds) {
  std::vector<pollfd> fds;
  if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});
  // A negative timeout would make poll wait without limit.
  int wait = std::max(maxMilliseconds, 0);
  for (HostLine* line : programLines_) {
    line->WatchProgram(fds);
    // DCD gives no sign of its own: it is asked for at least every 50 ms.
    if (line->CarrierNeedsAsking()) wait = std::min(wait, 50);
  }
  int ready;
  do {
    ready = poll(fds.data(), fds.size(), wait);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    for (pollfd& fd : fds) fd.revents = 0;
  }
  bool carrier = true;
  // Each line reads its own slice of fds, so the step must equal what WatchProgram appended: with
  // a wakeFd and a first line that watches two descriptors, the slices start at 1 and 3.
  std::size_t at = wakeFd >= 0 ? 1 : 0;
  for (HostLine* line : programLines_) {
    // A lost carrier does not end the loop, so the remaining lines are still served in this round.
    if (!line->ServeProgram(fds.data() + at)) carrier = false;
    at += line->ProgramWatches();
  }
  return carrier;
}

void LineRegistry::ReleasePrograms() {
  for (HostLine* line : programLines_) line->EndProgram();
  programLines_.clear();
}

void LineRegistry::FlushLines() {
  for (auto& [value, line] : lines_) {
    if (line) line->Flush();
  }
}

}  // namespace quorl::platform
