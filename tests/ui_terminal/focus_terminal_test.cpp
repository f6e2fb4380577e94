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
#include "support/wizard_road.h"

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
  const Step walk[] = {{"", "> What is VARO\\?"},   {"Down", "> (Setup|Manage) VARO Node"},
                       {"Down", "> Exit"},          {"Up", "> (Setup|Manage) VARO Node"},
                       {"Up", "> What is VARO\\?"}, {"j", "> (Setup|Manage) VARO Node"}};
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

// The cursor on the focused check box, option, input field in turn.
TEST(FocusTerminalTest, CursorFollowsCheckBoxOptionsAndInputFields) {
  Session s(100, 50, "TERM=xterm-256color VARO_DEBUG=1");
  ASSERT_NO_FATAL_FAILURE(varo::testsupport::OpenWizard(s));
  auto expectCursorOn = [&](const std::string& pattern, int below = 0) {
    const int row = LineOf(s, pattern);
    ASSERT_GE(row, 0) << pattern << ":\n" << s.Screen();
    EXPECT_TRUE(s.WaitFormat("#{cursor_y}", std::to_string(row + below))) << pattern << ":\n" << s.Screen();
  };
  ASSERT_TRUE(s.WaitFor("I have read and accept"));
  expectCursorOn("I have read and accept");
  ASSERT_NO_FATAL_FAILURE(varo::testsupport::AcceptLicence(s));
  expectCursorOn("⦿ Register & Connect");
  s.Keys("Down");
  s.Keys("Down");
  ASSERT_TRUE(s.WaitFor("⦿ Download from VARO Core"));
  expectCursorOn("⦿ Download from VARO Core");
  s.Keys("Enter");
  ASSERT_TRUE(s.WaitFor("VARO Core Login Method"));
  s.Keys("Enter");
  ASSERT_TRUE(s.WaitFor("Username:"));
  // Each input's field is on the line under its label.
  expectCursorOn("VARO Core Domain:", 1);
  s.Keys("Tab");
  expectCursorOn("Username:", 1);
  s.Keys("Tab");
  expectCursorOn("Password:", 1);
  s.Keys("Tab");
  expectCursorOn("Trust Self-Signed Certificates");
  s.Keys("C-c");
  s.ExpectEndedAndRestored();
}

}  // namespace
