/*
 * Prepares the demo tree, starts the door in a tmux session and turns waits on its screen into
 * test assertions. The tree has to be made first, since the session starts in it and keeps its
 * state in the scratch directory beside it.
 */
#include "support/door_session.h"

namespace quorl::testing {

void DoorSessionTest::SetUp() {
  const std::string problem = Bbs.Make();
  ASSERT_EQ(problem, "");
  Door = std::make_unique<TmuxSession>(Bbs.Scratch(),
                                       std::vector<std::string>{DemoBbs::DoorBinary(), "0"},
                                       Bbs.Root(), Bbs.DoorSettings("utf8"));
  ASSERT_TRUE(Door->Started()) << Door->Error();
}

// Also runs when SetUp stopped early; resetting an empty pointer does nothing.
void DoorSessionTest::TearDown() {
  Door.reset();
}

::testing::AssertionResult DoorSessionTest::Shows(std::string_view text, bool history) {
  if (Door->WaitForText(text, kWait, history)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" not shown; the screen:\n"
                                       << (history ? Door->History() : Door->Screen());
}

::testing::AssertionResult DoorSessionTest::AtMainMenu() {
  const bool ready = Door->WaitFor(
      [](const std::string& screen) {
        // Takes the last prompt on the screen and accepts only blanks and newlines after its
        // "-=>", so an old prompt with newer text below it does not count.
        const std::size_t prompt = screen.rfind("Please Select your choice ('H'elp)-=>");
        return prompt != std::string::npos &&
               screen.find_first_not_of(" \n", screen.find("-=>", prompt) + 3) == std::string::npos;
      },
      kWait);
  if (ready) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not at the main menu; the screen:\n" << Door->Screen();
}

}  // namespace quorl::testing
