// The install wizard's public-site road in a real terminal: from the main
// menu to the confirmation, with the build's public master key written to a
// private temporary file. Nothing is installed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "content/embedded.h"
#include "support/startup_files_guard.h"
#include "support/tmux_session.h"
#include "support/wizard_road.h"

namespace {

const auto* const kStartupFiles = ::testing::AddGlobalTestEnvironment(new varo::testsupport::StartupFilesGuard);

using namespace std::chrono_literals;
using varo::testsupport::Session;

TEST(WizardTerminalTest, PublicSiteRoadToConfirmationWithPrivateTemporaryKey) {
  char tmpl[] = "/tmp/varo-wizard-term-XXXXXX";
  const std::string tmp = ::mkdtemp(tmpl);
  {
    // 80x24: every step keeps its title, choices and help line.
    Session s(80, 24, "TMPDIR=" + tmp);
    ASSERT_NO_FATAL_FAILURE(varo::testsupport::OpenWizard(s));
    EXPECT_TRUE(s.WaitFor("Step 1 of 9"));
    s.Keys("Enter");  // not accepted yet: stays
    // Keys are taken in order: the next one scrolling the licence shows
    // that Enter was taken and left the step as it was.
    s.Keys("End");
    EXPECT_TRUE(s.WaitFor("# 100%"));
    EXPECT_NE(s.Screen().find("License Agreement"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(varo::testsupport::AcceptLicence(s));
    ASSERT_TRUE(s.WaitFor("⦿ Register & Connect device to VARO site"));
    EXPECT_TRUE(s.WaitFor("↑/↓: Select Option • Enter: Continue • Esc: Go Back"));
    EXPECT_LE(s.MaxLineWidth(), 80);
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("Ready to Set Up"));
    EXPECT_TRUE(s.WaitFor("Enter: Begin Setup • Esc: Go Back"));
    EXPECT_TRUE(s.WaitFor("Auto Provision"));
    EXPECT_LE(s.MaxLineWidth(), 80);

    // The temporary key: in TMPDIR, created for the owner only, the build's
    // public master key.
    varo::testsupport::ExpectShownPrivateKey(s, tmp, "varo-public-masterKey-", varo::content::PublicMasterKey());

    // Back returns to the credential source step; Esc twice more leaves.
    s.Keys("Escape");
    ASSERT_TRUE(s.WaitFor("Device Credential Setup"));
    s.Keys("Escape");
    ASSERT_TRUE(s.WaitFor("License Agreement"));
    s.Keys("Escape");
    ASSERT_TRUE(s.WaitFor("Main Menu"));
    s.Keys("C-c");
    s.ExpectEndedAndRestored();
  }
  std::filesystem::remove_all(tmp);
}

}  // namespace
