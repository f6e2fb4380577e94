// The interactive program on a real terminal: tmux runs it in a detached
// session of its own, keys are sent with send-keys and the screen is read
// with capture-pane.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/startup_files_guard.h"
#include "support/tmux_session.h"

namespace {

// The program refreshes the device files under /opt/Morvel at start-up.
const auto* const kStartupFiles = ::testing::AddGlobalTestEnvironment(new varo::testsupport::StartupFilesGuard);

using namespace std::chrono_literals;
using varo::testsupport::Session;
using varo::testsupport::Shell;

// The menu's second item (its name follows whether a node is installed)
// with the cursor mark, as after one Down from the start.
constexpr const char* kSecondItemSelected = "> (Setup|Manage) VARO Node";

TEST(UiTerminalTest, MenuInformationPageAndExit) {
  Session s(100, 20);
  ASSERT_TRUE(s.WaitFor("Main Menu"));
  // At the menu the program has mapped no shared library but the C library:
  // the C++ runtime is linked in, libcurl and libcrypto wait for first use.
  {
    std::ifstream maps("/proc/" + std::to_string(s.ProgramPid()) + "/maps");
    ASSERT_TRUE(maps.is_open());
    int libc = 0;
    for (std::string line; std::getline(maps, line);) {
      const auto slash = line.rfind('/');
      if (line.find(".so") == std::string::npos || slash == std::string::npos) continue;
      const std::string file = line.substr(slash + 1);
      if (file.starts_with("libc.so") || file.starts_with("ld-linux")) {
        libc += file.starts_with("libc.so");
        continue;
      }
      ADD_FAILURE() << "mapped at start-up: " << file;
    }
    EXPECT_GT(libc, 0) << "maps not read";
  }
  EXPECT_TRUE(s.WaitFor("Device: "));
  EXPECT_TRUE(s.WaitFor("↑/↓: Navigate Menu • Enter: Select Option • Ctrl+C: Quit"));
  EXPECT_TRUE(s.WaitFor("> What is VARO?"));

  s.Keys("j");
  EXPECT_TRUE(s.WaitForLine(kSecondItemSelected));
  EXPECT_EQ(s.Screen().find("> What"), std::string::npos);
  s.Keys("k");
  EXPECT_TRUE(s.WaitFor("> What is VARO?"));
  s.Keys("q");  // not on Exit: nothing happens
  // Keys are taken in order: the next one moving the selection shows that
  // "q" was taken and left the menu as it was.
  s.Keys("j");
  EXPECT_TRUE(s.WaitForLine(kSecondItemSelected));
  s.Keys("k");
  EXPECT_TRUE(s.WaitFor("> What is VARO?"));

  s.Keys("Enter");
  ASSERT_TRUE(s.WaitFor("Enter/Esc: Back to Main Menu • Ctrl+C: Quit"));
  EXPECT_TRUE(s.WaitFor("Key Features"));
  EXPECT_TRUE(s.WaitFor("# 0%"));
  s.Keys("End");
  EXPECT_TRUE(s.WaitFor("# 100%"));
  s.Keys("g");
  EXPECT_TRUE(s.WaitFor("# 0%"));
  s.Keys("j");
  EXPECT_TRUE(s.WaitGone("# 0%"));

  s.Resize(60, 20);
  EXPECT_TRUE(s.WaitFor("Enter/Esc: Back to Main Menu"));
  EXPECT_LE(s.MaxLineWidth(), 60);
  s.Resize(250, 40);
  EXPECT_TRUE(s.WaitGone("Scroll:"));  // the description fits now
  EXPECT_TRUE(s.WaitFor("Key Features"));

  s.Keys("q");
  ASSERT_TRUE(s.WaitFor("Main Menu"));
  s.Keys("Down");
  s.Keys("Down");
  EXPECT_TRUE(s.WaitFor("> Exit"));
  s.Keys("q");
  s.ExpectEndedAndRestored();
}

// Every line of the screen that starts a box side ends with one.
void ExpectClosedBoxes(const std::string& screen, const std::string& where) {
  std::istringstream lines(screen);
  int framed = 0;
  for (std::string l; std::getline(lines, l);) {
    while (!l.empty() && l.back() == ' ') l.pop_back();
    if (!l.starts_with("│")) continue;
    ++framed;
    EXPECT_TRUE(l.ends_with("│")) << where << ": " << l;
  }
  EXPECT_GT(framed, 0) << where << ": no box on screen:\n" << screen;
}

std::string FirstLine(const std::string& screen) { return screen.substr(0, screen.find('\n')); }

TEST(UiTerminalTest, ScreensFitTheWindow) {
  const std::regex device("Device: \\S+");
  for (auto [width, height] : {std::pair{80, 24}, std::pair{60, 20}, std::pair{160, 50}}) {
    const std::string where = std::to_string(width) + "x" + std::to_string(height);
    Session s(width, height);
    ASSERT_TRUE(s.WaitFor("Main Menu")) << where;
    ASSERT_TRUE(s.WaitFor("Device: ")) << where;
    std::string screen = s.Screen();
    EXPECT_NE(FirstLine(screen).find("VARO Node Activator"), std::string::npos) << where << ":\n" << screen;
    EXPECT_NE(screen.find("↑/↓: Navigate Menu • Enter: Select Option • Ctrl+C: Quit"), std::string::npos)
        << where << ":\n"
        << screen;
    EXPECT_TRUE(std::regex_search(screen, device)) << where << ":\n" << screen;
    EXPECT_NE(screen.find("> What is VARO?"), std::string::npos) << where;
    EXPECT_NE(screen.find("Exit"), std::string::npos) << where;
    if (height >= 50) ExpectClosedBoxes(screen, where);  // the welcome box only shows on tall windows

    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("Enter/Esc: Back to Main Menu • Ctrl+C: Quit")) << where;
    screen = s.Screen();
    EXPECT_NE(FirstLine(screen).find("WHAT IS VARO?"), std::string::npos) << where << ":\n" << screen;
    EXPECT_NE(screen.find("VARO – Edge AI Orchestration Platform"), std::string::npos) << where << ":\n" << screen;
    ExpectClosedBoxes(screen, where);
    EXPECT_LE(s.MaxLineWidth(), width) << where;
    s.Keys("C-c");
    s.ExpectEndedAndRestored();
  }
}

TEST(UiTerminalTest, StopGivesTheTerminalBackAndContinueRepaints) {
  Session s(80, 24, "", true);
  ASSERT_TRUE(s.WaitFor("Main Menu"));
  const pid_t pid = s.ProgramPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  // Stopped: the shell has its terminal back, in its own modes.
  ASSERT_TRUE(s.WaitFormat("#{alternate_on}", "0"));
  s.ExpectCookedModes("stopped");
  // The shell's fg continues it: the program's screen is painted anew.
  s.Touch("go");
  ASSERT_TRUE(s.WaitFormat("#{alternate_on}", "1"));
  ASSERT_TRUE(s.WaitFor("Main Menu"));
  s.Keys("Down");
  EXPECT_TRUE(s.WaitForLine(kSecondItemSelected));
  s.Keys("C-c");
  s.ExpectEndedAndRestored();
}

TEST(UiTerminalTest, CtrlCQuitsFromInformationPage) {
  Session s(100, 30);
  ASSERT_TRUE(s.WaitFor("Main Menu"));
  s.Keys("Enter");
  ASSERT_TRUE(s.WaitFor("Back to Main Menu"));
  s.Keys("C-c");
  s.ExpectEndedAndRestored();
}

// Colours by default and on the Linux console, none with NO_COLOR; keys
// work in each.
TEST(UiTerminalTest, LinuxConsoleAndNoColor) {
  const std::regex colour("\x1b\\[([0-9;]*;)?(3[0-8]|9[0-7]|4[0-8])[;m]");
  const struct {
    const char* env;
    bool coloured;
  } cases[] = {{"", true}, {"TERM=linux", true}, {"NO_COLOR=1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    Session s(100, 30, c.env);
    ASSERT_TRUE(s.WaitFor("Main Menu"));
    EXPECT_EQ(std::regex_search(s.Screen(true), colour), c.coloured) << s.Screen(true);
    s.Keys("Down");
    EXPECT_TRUE(s.WaitForLine(kSecondItemSelected));
    s.Keys("C-c");
    s.ExpectEndedAndRestored();
  }
}

TEST(UiTerminalTest, SignalsRestoreTerminal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGSEGV}) {
    Session s(80, 24);
    ASSERT_TRUE(s.WaitFor("Main Menu"));
    const pid_t pid = s.ProgramPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, sig), 0);
    if (sig != SIGHUP) {
      s.ExpectEndedAndRestored("EXIT=" + std::to_string(128 + sig));
      continue;
    }
    // After a hang-up nothing more is written to the terminal (it may be
    // gone): the modes come back, the screen is left as it was.
    ASSERT_TRUE(s.WaitFor("EXIT=129"));
    EXPECT_EQ(s.Format("#{alternate_on}"), "1");
    s.ExpectCookedModes("stty");
  }
}

TEST(UiTerminalTest, RefusesWithoutTerminal) {
  int status = 0;
  std::string out = Shell(std::string(UI_PROGRAM) + " < /dev/null 2>&1", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "Error: standard input is not a terminal\n");
  out = Shell(std::string("script -qc '") + UI_PROGRAM + " | cat' /dev/null", &status);
  EXPECT_NE(out.find("Error: standard output is not a terminal"), std::string::npos) << out;
}

}  // namespace
