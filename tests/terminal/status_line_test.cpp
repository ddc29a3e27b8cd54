// The sysop's status line: its exact bytes, the field forms, where it is redrawn, and the
// host's memory figures behind its last three fields.
#include "terminal/status_line.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "door/records.h"
#include "platform/posix/posix_memory.h"
#include "support/case_name.h"
#include "support/fakes.h"
#include "support/recording_driver.h"
#include "terminal/field_input.h"
#include "terminal/prompts.h"
#include "terminal/sysop.h"

namespace quorl {
namespace {

using testing::AttachRecordingDriver;
using testing::DoorFixture;
using testing::Visible;

// Shared at file level because the table's change functions are plain function pointers: they
// receive only the DoorState and can capture nothing, so this is how they reach the figures. The
// fixture clears it before each test, or one case's figures would leak into the next.
testing::FakeMemory memory;

// Save the cursor, go to the top left corner, turn on reverse video. kFinish undoes this by
// restoring the cursor and then resetting the attributes.
const std::string kStart = "\x1b[s\x1b[1;1H\x1b[7m";
const std::string kFinish = "\x1b[u\x1b[0m";

class StatusLineTest : public ::testing::Test {
 protected:
  // Sets a baseline in which the values fit their columns, except the name, which is longer than
  // its field. The form cases then change one value each.
  StatusLineTest() {
    // Also sets the read count back to zero, which the memory test relies on when it expects
    // exactly two reads.
    memory = {};
    // In order: free heap, returnable heap, free stack. They appear as 612k, 131k and 8060.
    memory.Figures = {612, 131, 8060};
    s.host.Memory = &memory;
    namespace c = records::caller;
    s.CallerRecordNumber = 7;
    // Forty characters for a field of 24, so the line must stop after the X.
    records::SetText(s.Caller, c::CallerName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");
    records::SetText(s.Caller, c::CallerInfo, "Springfield");
    records::Set(s.Caller, c::SecurityLevel, int16_t{20});
    records::Set(s.Caller, c::DailyMinutes, int16_t{60});
    s.MinutesAvailable = 45;
    s.LogonMinute = 11 * 60 + 50;  // ten minutes on at noon: 35 left
    s.ConnectSpeed = 38400;
  }

  // The fields of the one status line drawn.
  std::vector<std::string> Fields() {
    // Takes what was written since the last call, so draw exactly one status line before calling
    // this. The check is an EXPECT because GoogleTest's ASSERT macros need a function returning
    // void.
    const std::string out = f.TakeOutput();
    EXPECT_TRUE(out.starts_with(kStart) && out.ends_with(kFinish)) << Visible(out);
    // Starting with one empty field makes nine separators yield ten fields, and keeps blank ones
    // in their place.
    std::vector<std::string> fields(1);
    for (char c : out.substr(kStart.size(), out.size() - kStart.size() - kFinish.size())) {
      if (c == '\xB3') {
        fields.emplace_back();
      } else {
        fields.back().push_back(c);
      }
    }
    return fields;
  }

  // Must stay declared before s, which is bound to its State: members are initialised in order of
  // declaration.
  DoorFixture f;
  DoorState& s = f.State;
};

TEST_F(StatusLineTest, CallerSevenWithAFortyCharacterName) {
  auto line = AttachRecordingDriver(s);
  ShowStatusLine(s);
  // Kept apart from the text because a hex escape takes in every hex digit after it. Written as
  // one literal, the A to F that start the name would become part of the escape.
  const std::string bar = "\xB3";
  const std::string text = "   7" + bar + "ABCDEFGHIJKLMNOPQRSTUVWX" + bar + "Springfield " + bar +
                           " 20" + bar + "  60" + bar + "  35" + bar + " 38400" + bar + "612k" +
                           bar + "131k" + bar + "8060";
  // The fields take 4+24+12+3+4+4+6+4+4+4 = 69 columns and the nine separators bring that to 78.
  ASSERT_EQ(text.size(), 78U);
  EXPECT_EQ(Visible(f.TakeOutput()), Visible(kStart + text + kFinish));
  EXPECT_EQ(Visible(line->Sent), "");  // the caller's screen is not touched
}

// The figures are read from the host at each drawing; a host without them shows zeros.
TEST_F(StatusLineTest, MemoryFieldsComeFromTheHostEachTime) {
  ShowStatusLine(s);
  EXPECT_EQ(Fields()[7], "612k");
  memory.Figures.FreeHeap = 77;
  ShowStatusLine(s);
  EXPECT_EQ(Fields()[7], " 77k");
  // Two drawings, two reads: one read serves all three memory fields of a line.
  EXPECT_EQ(memory.Reads, 2);
  s.host.Memory = nullptr;
  ShowStatusLine(s);
  const std::vector<std::string> fields = Fields();
  EXPECT_EQ(fields[7], "  0k");
  EXPECT_EQ(fields[8], "  0k");
  EXPECT_EQ(fields[9], "   0");
}

// One row of the table: change is applied between two drawings, and shown is the full text then
// expected in that field, padding included.
struct FormCase {
  const char* Name;
  void (*change)(DoorState&);
  std::size_t field;  // counting from 0
  std::string shown;
};

// GoogleTest prints the case through this. Without it, it would dump the struct's raw bytes.
std::ostream& operator<<(std::ostream& out, const FormCase& c) {
  return out << c.Name;
}

// Adds only the parameter interface, since StatusLineTest already derives from Test. TestWithParam
// would bring in a second Test base.
class StatusLineForms : public StatusLineTest, public ::testing::WithParamInterface<FormCase> {};

// Compares a drawing made after the change with one made before it, so a value that outgrows its
// columns must not cut or alter its neighbours.
TEST_P(StatusLineForms, OneFieldChangesAndTheOthersKeepTheirForm) {
  const FormCase& c = GetParam();
  ShowStatusLine(s);
  const std::vector<std::string> before = Fields();
  ASSERT_EQ(before.size(), 10U);

  c.change(s);
  ShowStatusLine(s);
  const std::vector<std::string> after = Fields();
  // Stops here if a separator was lost or added, since the loop below indexes both vectors by the
  // same position.
  ASSERT_EQ(after.size(), 10U);
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE("field " + std::to_string(i + 1));
    EXPECT_EQ(Visible(after[i]), Visible(i == c.field ? c.shown : before[i]));
  }
}

void SetLevel(DoorState& s, int16_t level) {
  records::Set(s.Caller, records::caller::SecurityLevel, level);
}

// A value that fits is padded to its width; one that doesn't is shown whole behind a percent sign,
// making the line longer. The sign counts as a column: -12 fits the three columns of the level,
// -100 does not. The k stands outside the number's three columns, so 1000 becomes %1000k. For the
// time, 45 minutes less 10 used plus an adjustment of 3 gives 38, and an adjustment of -40 gives
// -5.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusLineForms,
    ::testing::Values(
        FormCase{"CallerNumberTooWideShownWholeBehindPercent",
                 [](DoorState& s) { s.CallerRecordNumber = 12345; }, 0, "%12345"},
        FormCase{
            "ShortNamePadded",
            [](DoorState& s) { records::SetText(s.Caller, records::caller::CallerName, "Bob"); }, 1,
            "Bob" + std::string(21, ' ')},
        FormCase{"EmptyInfoIsBlank",
                 [](DoorState& s) { records::SetText(s.Caller, records::caller::CallerInfo, ""); },
                 2, std::string(12, ' ')},
        FormCase{"NegativeLevelTakesAColumnForItsSign", [](DoorState& s) { SetLevel(s, -12); }, 3,
                 "-12"},
        FormCase{"LevelTooWide", [](DoorState& s) { SetLevel(s, 1000); }, 3, "%1000"},
        FormCase{"NegativeLevelTooWide", [](DoorState& s) { SetLevel(s, -100); }, 3, "%-100"},
        FormCase{"TimeIsRecomputedFirst", [](DoorState& s) { s.TimeAdjustment = 3; }, 5, "  38"},
        FormCase{"TimeUsedUp", [](DoorState& s) { s.TimeAdjustment = -40; }, 5, "  -5"},
        FormCase{"SpeedFillsSixColumns", [](DoorState& s) { s.ConnectSpeed = 115200; }, 6,
                 "115200"},
        FormCase{"SpeedTooWide", [](DoorState& s) { s.ConnectSpeed = 1234567; }, 6, "%1234567"},
        FormCase{"HeapTooWide", [](DoorState&) { memory.Figures.FreeHeap = 1000; }, 7, "%1000k"},
        FormCase{"NoReturnableHeap", [](DoorState&) { memory.Figures.ReturnableHeap = 0; }, 8,
                 "  0k"},
        FormCase{"StackTooWide", [](DoorState&) { memory.Figures.FreeStack = 12000; }, 9,
                 "%12000"}),
    quorl::testing::CaseName());

// ---- Where the prompts redraw it

enum class Asker { HotKey, Number, Field };

// drawn is the expected result, written out for each row rather than computed from the other two
// fields.
struct Visit {
  const char* Name;
  bool remote;
  int16_t graphicsMode;
  bool drawn;
};

// Printed by name in test listings, so ctest shows the case rather than its bytes.
void PrintTo(const Visit& v, std::ostream* os) {
  *os << v.Name;
}

std::string AskerName(Asker a) {
  switch (a) {
    case Asker::HotKey:
      return "HotKeyPrompt";
    case Asker::Number:
      return "NumberPrompt";
    case Asker::Field:
      return "FieldInput";
  }
  // Reached only for a value outside the enum. With no default label, compilers can warn when a
  // new Asker lacks a case.
  return "";
}

void PrintTo(Asker a, std::ostream* os) {
  *os << AskerName(a);
}

class PromptRedraw : public StatusLineTest,
                     public ::testing::WithParamInterface<std::tuple<Asker, Visit>> {};

TEST_P(PromptRedraw, ForARemoteCallerOutsideGraphicsModeTwo) {
  const auto& [asker, visit] = GetParam();
  s.GraphicsMode = visit.graphicsMode;
  // The input is queued before the prompt runs, because nothing can type once it is waiting. One
  // key is enough to end each of the three prompts.
  const std::string keys = asker == Asker::Field ? "\r" : "q";
  if (visit.remote) {
    AttachRecordingDriver(s)->Receive(keys);
  } else {
    f.Console.TypeText(keys);
  }

  // Required by the prompts but not checked; only the screen output matters here.
  std::string answer;
  switch (asker) {
    case Asker::HotKey:
      HotKeyPrompt(s, answer, "Q", "Choice: ");
      break;
    case Asker::Number:
      NumberPrompt(s, answer, "Q", 5, "Volume: ");
      break;
    case Asker::Field:
      FieldInput(s, answer, "f");
      break;
  }
  const std::string out = f.TakeOutput();
  if (visit.drawn) {
    EXPECT_TRUE(out.starts_with(kStart)) << Visible(out);  // before the prompt
    // Searching from position 1 skips the drawing at the start, so a second one anywhere later
    // fails the test.
    EXPECT_EQ(out.find(kStart, 1), std::string::npos) << Visible(out);
  } else {
    EXPECT_EQ(out.find(kStart), std::string::npos) << Visible(out);
  }
}

// Three prompts by five visits give fifteen tests, with names such as HotKeyPromptRemoteModeTwo.
// GoogleTest needs these names unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, PromptRedraw,
    ::testing::Combine(::testing::Values(Asker::HotKey, Asker::Number, Asker::Field),
                       ::testing::Values(Visit{"RemoteModeZero", true, 0, true},
                                         Visit{"RemoteModeOne", true, 1, true},
                                         Visit{"RemoteModeTwo", true, 2, false},
                                         Visit{"RemoteModeThree", true, 3, true},
                                         Visit{"Local", false, 1, false})),
    [](const auto& p) {
      return AskerName(std::get<0>(p.param)) + std::string(std::get<1>(p.param).Name);
    });

// ---- The host's figures

// The stack figure under the process's own soft limit and under an unlimited one, which
// counts as Linux's usual 8 MB so that the figure still fits its four columns.
TEST(MemoryFiguresTest, TheHostFiguresAreConsistent) {
  struct rlimit original {};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &original), 0);
  struct StackCase {
    const char* Name;
    rlim_t soft;
    int64_t limitKilobytes;
  };
  std::vector<StackCase> cases;
  // An unlimited soft limit implies an unlimited hard one, so the second case covers it and the
  // list is not left empty.
  if (original.rlim_cur != RLIM_INFINITY) {
    cases.push_back(
        {"own limit", original.rlim_cur, static_cast<int64_t>(original.rlim_cur / 1024)});
  }
  // The soft limit can't be raised above the hard one, so the unlimited case can run only where
  // the hard limit is unlimited too.
  const bool unlimitedAllowed = original.rlim_max == RLIM_INFINITY;
  if (unlimitedAllowed) cases.push_back({"unlimited", RLIM_INFINITY, 8192});
  for (const StackCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Copied so that only the soft limit changes. An ordinary process can't raise its hard limit
    // again once it has lowered it.
    struct rlimit limit = original;
    limit.rlim_cur = c.soft;
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &limit), 0);
    const platform::MemoryFigures figures = platform::PosixMemoryProbe().Read();
    // Put back straight after the reading, so the checks and later tests run under the process's
    // own limit.
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &original), 0);

    EXPECT_GE(figures.ReturnableHeap, 0);
    // The part at the heap's top is part of the free heap.
    EXPECT_LE(figures.ReturnableHeap, figures.FreeHeap);
    // Some of the stack is in use, and the figure is in kilobytes, not bytes.
    EXPECT_GT(figures.FreeStack, 0);
    EXPECT_LT(figures.FreeStack, c.limitKilobytes);
  }
  // Comes last so that the case for the process's own limit has already been checked when the test
  // is marked as skipped.
  if (!unlimitedAllowed) GTEST_SKIP() << "a hard stack limit is set: no unlimited stack here";
}

}  // namespace
}  // namespace quorl
