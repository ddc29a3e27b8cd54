#pragma once
// A caller visit for the menu, screen and transfer tests: the BBS files the menus touch
// (userfile.dat, control.dat) written from named field values, a drive C: for the restore
// directory, tape volumes, and helpers to write texts with colour codes the way the screens read.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bbs_writer/bbs_writer.h"
#include "support/bbs_files.h"
#include "support/case_name.h"
#include "support/fakes.h"
#include "support/recording_driver.h"

namespace quorl::testing {

// "^C" in the text stands for the colour-code lead-in byte ETX.
std::string Markup(std::string_view text);

// The two bytes graphics mode 3 passes to the caller for colour code number n.
std::string PassedCode(int n);

// Hands the console one scripted key each time the door blocks waiting for input, so
// that keys reach the prompt that waits for them and are not taken by the stop-key check
// after each line of output. Waiting advances the fake clock like FakeWait.
class AnswerOnWait : public platform::InputWait {
 public:
  AnswerOnWait(FakeClock& clock, FakeConsole& console) : clock_(clock), console_(console) {}
  void WaitForInput(int maxMilliseconds) override;
  void Answer(std::string_view keys);
  bool KeysLeft() const { return !keys_.empty() || console_.KeysLeft(); }
  static constexpr int kAnswerMilliseconds = 50;

 private:
  FakeClock& clock_;
  FakeConsole& console_;
  std::deque<char> keys_;
};

class MenuFixture : public DoorFixture, public BbsFiles {
 public:
  static constexpr const char* kLogFile = "DATA/bbs.log";

  // A local visit on node 0 by caller 1 at noon with two minutes left (a script that
  // runs short ends in a time expiry instead of a hang), no page pauses, graphics mode 1,
  // keys from Answer.
  // DataDir DATA\, NodeDir NODES\, TextDir TEXT\, RestoreDir C:\RESTORE\ (drive C: is
  // the directory C below the temporary directory). The BBS files are not written yet.
  MenuFixture();

  platform::PosixFileSystem DriveFiles;
  AnswerOnWait Answers{Clock, Console};

  // Queues keys for the prompts, one per wait.
  void Answer(std::string_view keys) { Answers.Answer(keys); }
  bbswriter::MainConfigSpec Main;
  bbswriter::CallerSpec Caller;
  std::vector<bbswriter::NodeSpec> Nodes;

  // Writes userfile.dat (the caller as record 1) and control.dat from the field values and
  // puts the main configuration and the caller record into the state.
  void WriteVisit();

  // The graphics mode with the colour texts start-up derives from the caller record.
  void UseGraphicsMode(int16_t mode);

  // Moves the visit to a remote line behind a recording driver (carrier present).
  std::shared_ptr<RecordingDriver> GoRemote();

  // Volumes VOL1.. with description "Description k", volume path \DIRk\, id IDk and
  // list file LISTS\VOLk.LST.
  void AddVolumes(int count);

  // The record the door would find for this node in control.dat.
  records::NodeRecord NodeOnDisk() const;
  records::CallerRecord CallerOnDisk() const;
};

}  // namespace quorl::testing
