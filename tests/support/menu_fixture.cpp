/*
 * Builds a caller's visit from editable field values and reads back the records the door leaves on
 * disk. The constructor fills the specs and the state in memory; a test may then change the specs
 * and call WriteVisit, which writes the files and rebuilds the state from the same values. Keys
 * given to Answer reach the console one at a time, when the door waits for input.
 */
#include "support/menu_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "terminal/output.h"

namespace quorl::testing {

namespace {

// Record n counts from 1 and must not be 0: with N of 128, record 2 starts at byte 128. A file too
// short for the whole record throws.
template <std::size_t N>
records::Record<N> RecordAt(const std::string& bytes, std::size_t n) {
  records::Record<N> record;
  const std::size_t offset = (n - 1) * N;
  if (bytes.size() < offset + N) throw std::runtime_error("record beyond the end of the file");
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, record.Bytes.begin());
  return record;
}

}  // namespace

std::string Markup(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A caret at the end of the text, or before another character, is copied as it stands.
    if (text[i] == '^' && i + 1 < text.size() && text[i + 1] == 'C') {
      out.push_back('\x03');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string PassedCode(int n) {
  // Braces make a string of these two bytes; parentheses would mean a count and a fill character.
  return std::string{'\x03', static_cast<char>(n)};
}

void AnswerOnWait::WaitForInput(int maxMilliseconds) {
  // The scripted caller answers within a typist's 50 ms; a wait with nothing to answer
  // runs until scripted input or its end.
  if (keys_.empty() || console_.KeysLeft()) {
    clock_.Advance(clock_.UntilInput(maxMilliseconds / 1000.0));
    return;
  }
  // A wait limit below 50 ms is used up whole, and the key still arrives: a limit of 20 moves the
  // clock by 0.02 seconds.
  clock_.Advance(std::min(maxMilliseconds, kAnswerMilliseconds) / 1000.0);
  // Typed with time 0, so the key is readable at once. It must be read before a later wait hands
  // out the next one.
  console_.Type(std::string(1, keys_.front()));
  keys_.pop_front();
}

void AnswerOnWait::Answer(std::string_view keys) {
  keys_.insert(keys_.end(), keys.begin(), keys.end());
}

MenuFixture::MenuFixture()
    : DriveFiles(Dir.Path().string(), [this](char drive) -> std::optional<std::string> {
        if (drive != 'C') return std::nullopt;
        return (Dir.Path() / "C").string();
      }) {
  State.host.Files = &DriveFiles;
  DriveFiles.SetLockDirectory((Dir.Path() / "locks").string());
  State.host.Wait = &Answers;
  // Minute 720 is noon, where the fake clock starts.
  State.LogonMinute = 720;
  State.MinutesAvailable = 2;
  State.PageLength = 0;
  State.DataDir = "DATA\\";
  State.NodeDir = "NODES\\";
  State.TextDir = "TEXT\\";
  State.RestoreDir = "C:\\RESTORE\\";
  State.NodeNumber = 0;
  State.CallerRecordNumber = 1;
  State.TapeType = 1;

  Caller.Name = "ADA CALLER";
  Caller.Name2 = "ADA";
  Caller.SecurityLevel = 10;
  Caller.TextColourNumber = 1;
  Caller.PromptColourNumber = 2;
  Caller.InputColourNumber = 30;
  Caller.RuleColourNumber = 7;

  bbswriter::NodeSpec free;
  free.NodeSpeed = -1;
  free.CallerNumber = 0;
  // Nodes 0 to 4 start unused, then node 0, the visit's own, gets the default spec.
  Nodes.assign(5, free);
  Nodes[0] = bbswriter::NodeSpec{};
  Nodes[0].Action = "In a door";

  State.MainConfig = bbswriter::MakeMainConfig(Main);
  State.Caller = bbswriter::MakeCaller(Caller);
  UseGraphicsMode(1);
}

void MenuFixture::WriteVisit() {
  bbswriter::WriteUserFile(Dir.Path() / kUserFile, {Caller});
  bbswriter::WriteControl(Dir.Path() / kControlFile, Nodes);
  // Changes a test made to Main or Caller since construction reach the state only here; the
  // colours follow in the current graphics mode.
  State.MainConfig = bbswriter::MakeMainConfig(Main);
  State.Caller = bbswriter::MakeCaller(Caller);
  UseGraphicsMode(State.GraphicsMode);
}

void MenuFixture::UseGraphicsMode(int16_t mode) {
  State.GraphicsMode = mode;
  if (mode == 0) {
    State.TextColour.clear();
    State.PromptColour.clear();
    State.InputColour.clear();
    return;
  }
  State.TextColour = ColourCodeText(Caller.TextColourNumber);
  State.PromptColour = ColourCodeText(Caller.PromptColourNumber);
  State.InputColour = ColourCodeText(Caller.InputColourNumber);
}

std::shared_ptr<RecordingDriver> MenuFixture::GoRemote() {
  return AttachRecordingDriver(State);
}

void MenuFixture::AddVolumes(int count) {
  // Replaces earlier volumes, so a second call does not add to the first.
  State.Volumes.clear();
  for (int k = 1; k <= count; ++k) {
    const std::string n = std::to_string(k);
    State.Volumes.push_back(TapeVolume{"VOL" + n, "Description " + n, "ID" + n, "\\DIR" + n + "\\",
                                       "LISTS\\VOL" + n + ".LST"});
  }
  State.VolumeCount = static_cast<int16_t>(count);
}

records::NodeRecord MenuFixture::NodeOnDisk() const {
  // Node numbers start at 0 and records at 1, hence the added one; CallerRecordNumber already
  // counts from 1.
  return RecordAt<records::NodeRecord::Size>(Dir.Read(kControlFile),
                                             static_cast<std::size_t>(State.NodeNumber) + 1);
}

records::CallerRecord MenuFixture::CallerOnDisk() const {
  return RecordAt<records::CallerRecord::Size>(Dir.Read(kUserFile),
                                               static_cast<std::size_t>(State.CallerRecordNumber));
}

}  // namespace quorl::testing
