/*
 * Plays the platform services for a door under test on simulated time, so waiting costs no real
 * time. One clock joins the pieces: queuing a key schedules its time, a wait moves the clock no
 * further than the next scheduled time, and a read hands the key out once the clock has reached
 * it. The fixture stores pointers to its own members in the door state's host, so that state must
 * not be used after the fixture is gone. Files live in a real temporary directory, and a wrapper
 * can make writes fail as on a full disk.
 */
#include "support/fakes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "terminal/output.h"

namespace quorl::testing {

// Only Now wraps at midnight: 20 seconds from 86390 leave Now at 10, while SleptSeconds keeps
// growing.
void FakeClock::Advance(double seconds) {
  SleptSeconds += seconds;
  Now = std::fmod(Now + seconds, 86400.0);
}

// Times already reached stay in both lists and are skipped by the comparisons. With Now at 43200
// and inputs at 43200.5 and 43202, a wait of 1 second gives 0.5. The 1e-9 margin keeps rounding
// from leaving a tiny wait before a time that has in effect come.
double FakeClock::UntilInput(double seconds) const {
  if (KeyWaiting && KeyWaiting()) return 0;
  double wait = seconds;
  for (const double at : inputAt_) {
    if (at > Now + 1e-9 && at - Now < wait) wait = at - Now;
  }
  for (const double slept : inputAfterSleeping_) {
    if (slept > SleptSeconds + 1e-9 && slept - SleptSeconds < wait) wait = slept - SleptSeconds;
  }
  return wait;
}

void FakeClock::SetTime(int hours, int minutes, double seconds) {
  Now = hours * 3600.0 + minutes * 60.0 + seconds;
}

// Keys leave in the order queued, so a front key with a later time holds back those behind it. The
// margin matches KeyWaiting, so a key that ends a wait can also be read.
std::string FakeConsole::ReadKey() {
  if (keys_.empty() || keys_.front().first > clock_.Now + 1e-9) return "";
  std::string key = std::move(keys_.front().second);
  keys_.pop_front();
  return key;
}

void FakeConsole::WriteGlyphs(std::string_view bytes) {
  Glyphs.append(bytes);
  for (char c : bytes) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
    // would count as control bytes.
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    Output.push_back(control ? '?' : c);
  }
}

void FakeConsole::Type(std::string key, double atSeconds) {
  // The default time 0 is never after Now, so such a key shortens no wait by its schedule;
  // KeyWaiting ends the wait instead.
  clock_.Schedule(atSeconds);
  keys_.emplace_back(atSeconds, std::move(key));
}

void FakeConsole::TypeText(std::string_view text, double atSeconds) {
  for (char c : text) Type(std::string(1, c), atSeconds);
}

void FakeConsole::TypeExtended(int scanCode, double atSeconds) {
  // The count constructor keeps the zero byte; a plain "\0" literal would give an empty string.
  std::string key(1, '\0');
  key.push_back(static_cast<char>(scanCode));
  Type(std::move(key), atSeconds);
}

void FakeWait::WaitForInput(int maxMilliseconds) {
  ++Waits;
  clock_.Advance(clock_.UntilInput(maxMilliseconds / 1000.0));
}

double FakeRandom::Next() {
  if (NextIndex < Values.size()) return Values[NextIndex++];
  return 0.5;
}

platform::CommandResult FakeCommands::Run(std::string_view commandLine,
                                          const platform::CommandOptions& options) {
  // Recorded before a hook runs, so the lists hold the command even when the hook throws.
  Lines.emplace_back(commandLine);
  Options.push_back(options);
  if (OptionsAction) return OptionsAction(commandLine, options);
  if (Action) return Action(commandLine);
  return {};
}

// The byte budget lives in the shared FullDiskFiles, so all record files opened through it draw on
// the same space. It is held by reference and must outlive this object.
class FullDiskRecords : public platform::RecordFile {
 public:
  FullDiskRecords(std::unique_ptr<platform::RecordFile> inner, FullDiskFiles& disk,
                  std::string path)
      : inner_(std::move(inner)), disk_(disk), path_(std::move(path)) {}
  int64_t Length() override { return inner_->Length(); }
  void ReadRecord(int64_t n, std::span<char> into) override { inner_->ReadRecord(n, into); }
  void WriteRecord(int64_t n, std::span<const char> from) override {
    // Goes through WriteBytes, with the span's length as the record size, so that whole records
    // count against the budget too.
    WriteBytes(n, from.size(), 0, from);
  }
  void Truncate(int64_t length) override { inner_->Truncate(length); }
  void WriteBytes(int64_t n, std::size_t recordSize, std::size_t offset,
                  std::span<const char> from) override {
    const auto size = static_cast<int64_t>(from.size());
    // With 100 bytes left, a write of 128 puts 100 into the file, sets the budget to 0 and throws.
    // After that, each non-empty write fails with nothing written until a test raises the budget.
    if (disk_.RecordBytesLeft < 0 || size <= disk_.RecordBytesLeft) {
      if (disk_.RecordBytesLeft >= 0) disk_.RecordBytesLeft -= size;
      inner_->WriteBytes(n, recordSize, offset, from);
      return;
    }
    // A negative budget has returned above, so the cast cannot wrap.
    const auto fits = static_cast<std::size_t>(disk_.RecordBytesLeft);
    disk_.RecordBytesLeft = 0;
    if (fits > 0) inner_->WriteBytes(n, recordSize, offset, from.first(fits));
    ++disk_.FailedRecordWrites;
    throw platform::FileError(path_, disk_.inner_.Resolve(path_).Host, "No space left on device");
  }

 private:
  std::unique_ptr<platform::RecordFile> inner_;
  FullDiskFiles& disk_;
  std::string path_;
};

std::unique_ptr<platform::RecordFile> FullDiskFiles::OpenRecords(std::string_view p,
                                                                 platform::OpenMode m) {
  return std::make_unique<FullDiskRecords>(inner_.OpenRecords(p, m), *this, std::string(p));
}

void FullDiskFiles::Append(std::string_view p, std::string_view bytes) {
  if (!AppendsFail) return inner_.Append(p, bytes);
  ++FailedAppends;
  throw platform::FileError(std::string(p), inner_.Resolve(p).Host, "No space left on device");
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorl-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so the path is taken from pattern only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing, which in a destructor would
  // end the test program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& relative, std::string_view bytes) const {
  std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty string; use Exists to tell the two apart.
std::string TempDir::Read(const std::string& relative) const {
  std::ifstream in(path_ / relative, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool TempDir::Exists(const std::string& relative) const {
  return std::filesystem::exists(path_ / relative);
}

DoorFixture::DoorFixture()
    : Files(Dir.Path().string(), [](char) { return std::optional<std::string>(); }) {
  State.host.Console = &Console;
  State.host.Clock = &Clock;
  State.host.Files = &Files;
  // Lock files go below the temporary directory and are removed with it.
  Files.SetLockDirectory((Dir.Path() / "locks").string());
  State.host.Random = &Random;
  State.host.Wait = &Wait;
  State.host.Commands = &Commands;
  State.host.Events = &Events;
  State.host.Diagnostics = &Diagnostics;
  State.Online = 1;
  State.LocalMode = 1;
  State.GraphicsMode = 1;
  State.CR = "\r";
  State.LF = "\n";
  State.ESC = "\x1b";
  LoadColourTable(State);
}

std::string DoorFixture::TakeOutput() {
  std::string out = std::move(Console.Output);
  // A moved-from string has unspecified content, so it is cleared explicitly.
  Console.Output.clear();
  return out;
}

std::string Visible(std::string_view bytes) {
  std::string out;
  for (const char byte : bytes) {
    // Unsigned, so that a byte such as 0xE9 prints as \xE9 and not sign-extended. Backslashes pass
    // unchanged, so the result cannot be turned back reliably.
    const auto c = static_cast<unsigned char>(byte);
    if (c == 0x1B) {
      out += "\\e";
    } else if (c == 0x03) {
      out += "^C";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 32 || c >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace quorl::testing
