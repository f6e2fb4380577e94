// Full screens leave the terminal's cursor on the focused item, so screen
// readers that follow the cursor read the selection: the cursor position
// tmux reports after each key of a menu walk.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/tmux_session.h"

namespace {

using namespace std::chrono_literals;
using varo::testsupport::Session;

// The line of the screen that matches `pattern`, -1 when none does.
int LineOf(const Session& s, const std::string& pattern) {
  const std::regex re(pattern);
  std::istringstream lines(s.Screen());
  int row = 0;
  for (std::string line; std::getline(lines, line); ++row) {
    if (std::regex_search(line, re)) return row;
  }
  return -1;
}

TEST(FocusTerminalTest, CursorFollowsTheMenuSelectionAndCtrlLRedraws) {
  Session s(100, 40, "TERM=xterm-256color");
  ASSERT_TRUE(s.WaitForLine("^ *> What is VARO\\?"));
  struct Step {
    const char* key;
    const char* focused;
  };
  const Step walk[] = {{"", "> What is VARO\\?"},       {"Down", "> (Setup|Manage) VARO Node"},
                       {"Down", "> Exit"},              {"Up", "> (Setup|Manage) VARO Node"},
                       {"Up", "> What is VARO\\?"},     {"j", "> (Setup|Manage) VARO Node"}};
  for (const Step& step : walk) {
    if (*step.key) s.Keys(step.key);
    ASSERT_TRUE(s.WaitForLine(std::string("^ *") + step.focused)) << step.key;
    const int row = LineOf(s, std::string("^ *") + step.focused);
    ASSERT_GE(row, 0);
    EXPECT_TRUE(s.WaitFormat("#{cursor_y}", std::to_string(row))) << "after " << step.key << ":\n" << s.Screen();
    // The cursor is at the start of the item, on its mark.
    const int column = std::stoi(s.Format("#{cursor_x}"));
    std::istringstream lines(s.Screen());
    std::string line;
    for (int i = 0; i <= row; ++i) std::getline(lines, line);
    EXPECT_EQ(line.find('>'), static_cast<size_t>(column)) << line;
  }

  // A screen wiped behind the program's back (a serial console that lost
  // its lines): Ctrl+L draws it all again, and the cursor goes back.
  const int row = LineOf(s, "^ *> (Setup|Manage) VARO Node");
  {
    std::ofstream tty(s.Format("#{pane_tty}"));
    tty << "\x1b[H\x1b[2J" << std::flush;
  }
  ASSERT_TRUE(s.WaitGone("VARO Node"));
  s.Keys("C-l");
  ASSERT_TRUE(s.WaitForLine("^ *> (Setup|Manage) VARO Node"));
  EXPECT_TRUE(s.WaitFormat("#{cursor_y}", std::to_string(row)));
  s.Keys("C-c");
  s.ExpectEndedAndRestored();
}

}  // namespace
