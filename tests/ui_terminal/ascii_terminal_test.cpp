// The screens on a terminal that draws only ASCII (TERM=vt220, as on a
// serial console): the main menu, the wizard's first steps, the panel of a
// running node and its logs view fit 80x24 and hold no character outside
// ASCII.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/installed_look.h"
#include "support/startup_files_guard.h"
#include "support/tmux_session.h"

namespace {

const auto* const kStartupFiles = ::testing::AddGlobalTestEnvironment(new varo::testsupport::StartupFilesGuard);

using varo::testsupport::Session;

// The screen as shown: 24 lines of at most 80 columns, ASCII only.
void ExpectAsciiFitting(const Session& s) {
  const std::string screen = s.Screen();
  for (char c : screen) {
    ASSERT_LT(static_cast<unsigned char>(c), 0x80) << screen;
  }
  EXPECT_LE(std::count(screen.begin(), screen.end(), '\n'), 24) << screen;
  EXPECT_LE(s.MaxLineWidth(), 80) << screen;
}

TEST(AsciiTerminalTest, MenuAndWizardFirstSteps) {
  char tmpl[] = "/tmp/varo-ascii-term-XXXXXX";
  const std::string tmp = ::mkdtemp(tmpl);
  {
    Session s(80, 24, "TERM=vt220 TMPDIR=" + tmp);
    ASSERT_TRUE(s.WaitFor("Up/Down: Navigate Menu | Enter: Select Option | Ctrl+C: Quit"));
    ExpectAsciiFitting(s);
    s.Keys("j");
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("Step 1 of 9"));
    ASSERT_TRUE(s.WaitFor("[ ] I have read and accept"));
    ExpectAsciiFitting(s);
    s.Keys("End");
    s.Keys("Space");
    ASSERT_TRUE(s.WaitFor("[x] I have read and accept"));
    ExpectAsciiFitting(s);
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("(*) Register & Connect device to VARO site"));
    ExpectAsciiFitting(s);
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("Ready to Set Up"));
    ExpectAsciiFitting(s);
    s.Keys("C-c");
    s.ExpectEndedAndRestored();
  }
  std::filesystem::remove_all(tmp);
}

TEST(AsciiTerminalTest, PanelOfARunningNode) {
  varo::testsupport::InstalledLook installed;
  if (!installed.made()) GTEST_SKIP() << "a node is installed on this machine";
  char tmpl[] = "/tmp/varo-ascii-term-XXXXXX";
  const std::string tmp = ::mkdtemp(tmpl);
  std::ofstream(tmp + "/ps") << "nodekeeper|Up 2 hours\nsystem-agent|Up 2 hours\nwatchtower|Exited (1) 3 minutes ago\n";
  {
    // The scripted docker reports two services up and one stopped; with no
    // engine socket to ask the panel reads it through the CLI.
    const std::string fake = std::string(VARO_SOURCE_DIR) + "/tests/node/fake";
    Session s(80, 24,
              "TERM=vt220 PATH=" + fake + ":/usr/bin:/bin FAKE_PS_FILE=" + tmp +
                  "/ps DOCKER_HOST=unix:///nonexistent/docker.sock");
    ASSERT_TRUE(s.WaitFor("Main Menu"));
    s.Keys("j");
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("Degraded"));
    // States in words, not by colour alone (at 80x24 the container rows give
    // way to the four actions; the service status names the stopped one).
    EXPECT_TRUE(s.WaitFor("watchtower -> not running"));
    ExpectAsciiFitting(s);
    // The logs view of the same node, followed through the CLI.
    s.Keys("l");
    ASSERT_TRUE(s.WaitFor("VARO Node Logs"));
    EXPECT_TRUE(s.WaitFor("watchtower first line"));
    ExpectAsciiFitting(s);
    s.Keys("Escape");
    EXPECT_TRUE(s.WaitFor("Degraded"));
    s.Keys("C-c");
    s.ExpectEndedAndRestored();
  }
  std::filesystem::remove_all(tmp);
}

}  // namespace
