#pragma once
// Fakes of the platform services, and a door fixture that wires them into a DoorState.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "door/door_state.h"
#include "platform/clock.h"
#include "platform/commands.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/event_log.h"
#include "platform/memory.h"
#include "platform/posix/posix_files.h"
#include "platform/random.h"
#include "platform/wait.h"

namespace quorl::testing {

// A clock that only moves when told to, or when the door sleeps or waits.
class FakeClock : public platform::Clock {
 public:
  double Now = 12 * 3600.0;  // noon
  double SecondsSinceMidnight() override { return Now; }
  void Sleep(double seconds) override { Advance(seconds); }
  void Advance(double seconds);
  void SetTime(int hours, int minutes, double seconds = 0);
  double SleptSeconds = 0;

  // Input scripted to come at a time: a wait for input ends when it comes, as the host's
  // wait wakes for a key.
  void Schedule(double at) { inputAt_.push_back(at); }
  // The same on the timeline of SleptSeconds.
  void ScheduleAfterSleeping(double slept) { inputAfterSleeping_.push_back(slept); }
  // Whether the keyboard has a key for the door now (set by the console in use): a wait
  // then ends at once, as the host's does for a key not yet read.
  std::function<bool()> KeyWaiting;
  // How far a wait of at most `seconds` moves the clock: not at all while a key waits,
  // else up to the first input scripted after now within it, else the whole wait.
  double UntilInput(double seconds) const;

 private:
  std::vector<double> inputAt_;
  std::vector<double> inputAfterSleeping_;
};

// A console that records what the door wrote and hands out scripted keys. A key
// becomes readable once the clock has reached its time.
class FakeConsole : public platform::Console {
 public:
  explicit FakeConsole(FakeClock& clock) : clock_(clock) {
    clock_.KeyWaiting = [this] {
      return !keys_.empty() && keys_.front().first <= clock_.Now + 1e-9;
    };
  }
  ~FakeConsole() override { clock_.KeyWaiting = nullptr; }
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;
  void Write(std::string_view bytes) override {
    Output.append(bytes);
    LargestWrite = std::max(LargestWrite, bytes.size());
  }
  // Control bytes become "?" in Output, as on a code page 437 terminal; Glyphs keeps
  // what was asked for.
  void WriteGlyphs(std::string_view bytes) override;
  void Flush() override { ++Flushes; }
  std::string ReadKey() override;
  bool KeyboardGone() override { return KeyboardAtEnd && keys_.empty(); }
  void Suspend() override { ++Suspends; }
  void Resume() override { ++Resumes; }

  // Queues one key read ("" is not allowed): a character, or "\0" + scan code.
  void Type(std::string key, double atSeconds = 0);
  // Queues every byte of the text as one key each.
  void TypeText(std::string_view text, double atSeconds = 0);
  void TypeExtended(int scanCode, double atSeconds = 0);
  bool KeysLeft() const { return !keys_.empty(); }

  std::string Output;
  std::size_t LargestWrite = 0;  // bytes of the largest single Write
  std::string Glyphs;
  // The keyboard ends once the scripted keys are taken (a closed terminal).
  bool KeyboardAtEnd = false;
  int Flushes = 0;
  int Suspends = 0;
  int Resumes = 0;

 private:
  FakeClock& clock_;
  std::deque<std::pair<double, std::string>> keys_;
};

// Waiting advances the fake clock by the full wait, so idle limits take no real time.
class FakeWait : public platform::InputWait {
 public:
  explicit FakeWait(FakeClock& clock) : clock_(clock) {}
  void WaitForInput(int maxMilliseconds) override;
  void GiveUpTimeSlice() override { ++TimeSlices; }
  int Waits = 0;
  int TimeSlices = 0;

 private:
  FakeClock& clock_;
};

class FakeRandom : public platform::Random {
 public:
  void Seed(int32_t seed) override { SeedValue = seed; }
  double Next() override;
  std::vector<double> Values;  // handed out in turn, then 0.5
  std::size_t NextIndex = 0;
  int32_t SeedValue = 0;
};

// Records the command lines it is asked to run.
class FakeCommands : public platform::CommandInterpreter {
 public:
  platform::CommandResult Run(std::string_view commandLine,
                              const platform::CommandOptions& options) override;
  std::vector<std::string> Lines;
  std::vector<platform::CommandOptions> Options;
  // Called for each command, e.g. to create the file a restore would bring back.
  std::function<platform::CommandResult(std::string_view)> Action;
  // The same with the options, for a program that asks the carrier meanwhile; called
  // instead of Action when set.
  std::function<platform::CommandResult(std::string_view, const platform::CommandOptions&)>
      OptionsAction;
};

// The door's files on a disk that fills up: passes every call on to another file system
// and fails writes on command, the way a full disk fails them (ENOSPC). A record write
// that fails may have put some of its bytes into the file first.
class FullDiskFiles : public platform::FileSystem {
 public:
  explicit FullDiskFiles(platform::FileSystem& inner) : inner_(inner) {}

  // Appends fail (nothing written) while set.
  bool AppendsFail = false;
  // Record writes put this many more bytes into the files, then fail; -1: no limit.
  int64_t RecordBytesLeft = -1;
  int FailedAppends = 0;
  int FailedRecordWrites = 0;

  platform::ResolvedPath Resolve(std::string_view p) override { return inner_.Resolve(p); }
  std::unique_ptr<platform::RecordFile> OpenRecords(std::string_view p,
                                                    platform::OpenMode m) override;
  std::unique_ptr<platform::TextReader> OpenText(std::string_view p) override {
    return inner_.OpenText(p);
  }
  int32_t FileSize(std::string_view p) override { return inner_.FileSize(p); }
  void Append(std::string_view p, std::string_view bytes) override;
  bool Delete(std::string_view p) override { return inner_.Delete(p); }
  bool SameDirectory(std::string_view a, std::string_view b) override {
    return inner_.SameDirectory(a, b);
  }
  std::unique_ptr<platform::NameLock> TryLockName(std::string_view p) override {
    return inner_.TryLockName(p);
  }

 private:
  friend class FullDiskRecords;
  platform::FileSystem& inner_;
};

// A fresh temporary directory, removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  // Writes a file (creating directories) relative to the directory.
  void Write(const std::string& relative, std::string_view bytes) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;

 private:
  std::filesystem::path path_;
};

// The event log and the error channel as lists of the lines the door gave them.
class FakeEventLog : public platform::EventLog {
 public:
  void Append(std::string_view event) override { Lines.emplace_back(event); }
  std::vector<std::string> Lines;
};

class FakeDiagnostics : public platform::Diagnostics {
 public:
  void Report(std::string_view line) override { Reports.emplace_back(line); }
  std::vector<std::string> Reports;
};

// An environment of the names set in Values.
class FakeEnvironment : public platform::Environment {
 public:
  std::optional<std::string> Get(std::string_view name) override {
    const auto found = Values.find(std::string(name));
    if (found == Values.end()) return std::nullopt;
    return found->second;
  }
  std::map<std::string, std::string> Values;
};

// Memory figures that stay as set.
class FakeMemory : public platform::MemoryProbe {
 public:
  platform::MemoryFigures Read() override {
    ++Reads;
    return Figures;
  }
  platform::MemoryFigures Figures;
  int Reads = 0;
};

// A DoorState wired to the fakes and to a real file system rooted in a temp dir.
// The state starts as a local visit on node 0 that is on line, in graphics mode 1,
// with the colour table loaded.
class DoorFixture {
 public:
  DoorFixture();
  FakeClock Clock;
  FakeConsole Console{Clock};
  FakeWait Wait{Clock};
  FakeRandom Random;
  FakeCommands Commands;
  FakeEventLog Events;
  FakeDiagnostics Diagnostics;
  TempDir Dir;
  platform::PosixFileSystem Files;
  DoorState State;

  // Takes what the console received so far.
  std::string TakeOutput();
};

// Shows control bytes readably in failure messages: ESC as \e, ETX as ^C, others as \xNN.
std::string Visible(std::string_view bytes);

}  // namespace quorl::testing
