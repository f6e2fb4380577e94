// The install wizard's public-site road in a real terminal: from the main
// menu to the confirmation, with the build's public master key written to a
// private temporary file. Nothing is installed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "content/embedded.h"
#include "support/startup_files_guard.h"
#include "support/tmux_session.h"

namespace {

const auto* const kStartupFiles =
    ::testing::AddGlobalTestEnvironment(new varo::testsupport::StartupFilesGuard);

using namespace std::chrono_literals;
using varo::testsupport::Session;

TEST(WizardTerminalTest, PublicSiteRoadToConfirmationWithPrivateTemporaryKey) {
  char tmpl[] = "/tmp/varo-wizard-term-XXXXXX";
  const std::string tmp = ::mkdtemp(tmpl);
  {
    // 80x24: every step keeps its title, choices and help line.
    Session s(80, 24, "TMPDIR=" + tmp);
    ASSERT_TRUE(s.WaitFor("Main Menu"));
    s.Keys("j");
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("License Agreement"));
    EXPECT_TRUE(s.WaitFor("Step 1 of 9"));
    s.Keys("Enter");  // not accepted yet: stays
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(s.Screen().find("License Agreement"), std::string::npos);
    s.Keys("End");
    EXPECT_TRUE(s.WaitFor("# 100%"));
    s.Keys("Space");
    ASSERT_TRUE(s.WaitFor("☑ I have read and accept"));
    s.Keys("Enter");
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
    // (The box may wrap the path onto a line of its own.)
    const std::regex shown("Master Key:[\\s│]+(" + tmp + "/varo-public-masterKey-[^ ]+\\.bin)");
    std::smatch m;
    const std::string screen = s.Screen();
    ASSERT_TRUE(std::regex_search(screen, m, shown)) << screen;
    const std::string path = m[1];
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, varo::content::PublicMasterKey());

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
