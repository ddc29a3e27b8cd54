/*
 * Writes events as single lines of key=value fields to the host's event log, if it has one. Both
 * LogEvent overloads end in the vector one, which puts node, caller and event ahead of the given
 * fields. WithReason, ExitText and SecondsText prepare values for such fields.
 */
#include "door/door_event_log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/event_log.h"

namespace quorl {

namespace {

bool NeedsQuotes(std::string_view value) {
  // An empty value is quoted too, so that it shows as "" rather than as nothing.
  return value.empty() || value.find_first_of(" \"") != std::string_view::npos;
}

void AppendField(std::string& line, std::string_view key, std::string_view value) {
  line += ' ';
  line += key;
  line += '=';
  if (!NeedsQuotes(value)) {
    line += value;
    return;
  }
  line += '"';
  for (const char c : value) {
    if (c == '"') line += '\\';
    line += c;
  }
  line += '"';
}

}  // namespace

void LogEvent(DoorState& s, std::string_view event, std::initializer_list<EventField> fields) {
  LogEvent(s, event, std::vector<EventField>(fields));
}

std::vector<EventField> WithReason(std::initializer_list<EventField> fields,
                                   const platform::CommandResult& result) {
  std::vector<EventField> all(fields);
  if (!result.Reason.empty()) all.push_back({"reason", result.Reason});
  return all;
}

void LogEvent(DoorState& s, std::string_view event, const std::vector<EventField>& fields) {
  if (s.host.Events == nullptr) return;
  std::string line = "node=" + std::to_string(s.RefusedNode.value_or(s.NodeNumber));
  // Before the caller's record is read the door's copy holds zeros: no name yet.
  std::string caller = records::GetText(s.Caller, records::caller::CallerName);
  // Cuts the name at its first zero byte. Without one, find gives npos, which erase would reject
  // by throwing; min turns it into the size and nothing is removed.
  caller.erase(std::min(caller.find('\0'), caller.size()));
  AppendField(line, "caller", caller);
  AppendField(line, "event", event);
  for (const EventField& field : fields) AppendField(line, field.Key, field.Value);
  s.host.Events->Append(line);
}

void NoteVisitEnd(DoorState& s, std::string_view how) {
  // The first reason stays; later calls change nothing.
  if (s.EndReason.empty()) s.EndReason = how;
}

void ReportToSysop(DoorState& s, std::string_view line) {
  if (s.host.Diagnostics != nullptr) s.host.Diagnostics->Report(line);
}

std::string ExitText(const platform::CommandResult& result) {
  if (!result.Started) return "not started";
  if (result.TimedOut) return "timed out";
  if (result.CarrierLost) return "carrier lost";
  if (result.Interrupted) return "interrupted";
  return std::to_string(result.ExitCode);
}

std::string SecondsText(double seconds) {
  char text[32];
  // Whole values lose the decimal: 12 gives "12", 12.34 gives "12.3", but 11.96 gives "12.0".
  if (seconds == std::floor(seconds)) {
    std::snprintf(text, sizeof text, "%.0f", seconds);
  } else {
    std::snprintf(text, sizeof text, "%.1f", seconds);
  }
  return text;
}

}  // namespace quorl
