#pragma once
// A fixture for end-to-end tests at the screen: the demo BBS made by mkdemo, and the real
// door started on node 0 in a tmux pane of 80 x 25 with a UTF-8 console. The session is
// killed when the test ends, whatever state the door is in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "support/demo_bbs.h"
#include "support/tmux.h"

namespace quorl::testing {

class DoorSessionTest : public ::testing::Test {
 protected:
  // Seconds any one step may take; generous for the sanitizer build.
  static constexpr double kWait = 20;

  void SetUp() override;
  void TearDown() override;

  // Waits until the screen (or, with `history`, everything the pane showed) holds `text`;
  // on failure the message shows the screen.
  ::testing::AssertionResult Shows(std::string_view text, bool history = false);
  // Waits until the main menu's prompt is the screen's last text.
  ::testing::AssertionResult AtMainMenu();

  DemoBbs Bbs;
  std::unique_ptr<TmuxSession> Door;
};

}  // namespace quorl::testing
