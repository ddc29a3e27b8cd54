#pragma once
// The sysop's event log and reports on the host's error channel. The event log says what
// happened in a visit (start and end, restores, transfers, errors, the sysop's keys) for
// the sysop to read; bbs.log keeps only the lines the BBS expects there. Both reach the
// host through Host::Events and Host::Diagnostics, either of which may be absent.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_state.h"
#include "platform/commands.h"

namespace quorl {

struct EventField {
  std::string_view Key;
  std::string Value;
};

// Appends "node=N caller=NAME event=EVENT KEY=VALUE ...". A value holding a blank or a
// quote, or an empty one, is quoted.
void LogEvent(DoorState& s, std::string_view event, std::initializer_list<EventField> fields = {});
// The same, for fields of which some are there only sometimes.
void LogEvent(DoorState& s, std::string_view event, const std::vector<EventField>& fields);

// The fields with reason="..." after them when the program gave a reason (its last line
// on standard error, or why it did not start).
std::vector<EventField> WithReason(std::initializer_list<EventField> fields,
                                   const platform::CommandResult& result);

// Keeps how the visit ended for the end event; the first cause noted is the one that
// counts (a sysop's hang-up, then the carrier loss it causes, is a hang-up).
void NoteVisitEnd(DoorState& s, std::string_view how);

// One line on the host's error channel.
void ReportToSysop(DoorState& s, std::string_view line);

// How a program the door ran ended, for an event field: its exit code, or why it has none.
std::string ExitText(const platform::CommandResult& result);

// A figure for an event field: whole numbers as such, others with one decimal.
std::string SecondsText(double seconds);

}  // namespace quorl
