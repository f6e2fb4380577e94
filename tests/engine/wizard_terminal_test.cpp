// The install wizard driven in a real terminal against the real engine:
// the program runs in tmux as the operator would use it, from the main menu
// to the management panel, with the images from a staged archive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/file_util.h"
#include "core/install_layout.h"
#include "engine_fixture.h"
#include "support/process_ended.h"
#include "support/tmux_session.h"
#include "support/wizard_road.h"

namespace varo::engine_test {
namespace {

using namespace std::chrono_literals;
using testsupport::Descendants;
using testsupport::Session;

class WizardTerminalTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ResetPaths();
    home = scratch + "/home";
    downloads = home + "/Downloads";
    std::filesystem::create_directories(downloads);
    ASSERT_FALSE(MkdirAll(Paths().InstallRoot, 0755));
  }

  // The program with this test's home and no sudo user.
  std::unique_ptr<Session> Start() const {
    return std::make_unique<Session>(100, 40, "-u SUDO_USER HOME=" + home);
  }

  // Main menu → licence → local file.
  static void ToAuthStep(const Session& s) {
    ASSERT_NO_FATAL_FAILURE(varo::testsupport::OpenWizard(s));
    ASSERT_NO_FATAL_FAILURE(varo::testsupport::AcceptLicence(s));
    s.Keys("Down");
    ASSERT_TRUE(s.WaitFor("⦿ Use Local Credential File"));
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("Authentication Configuration"));
  }

  std::string home;
  std::string downloads;
};

TEST_F(WizardTerminalTest, LocalFileFailureThenRetryToRunningNode) {
  const std::string key = downloads + "/b-masterKey.bin";
  WriteMasterKey(key, "wizard device certificate");
  ASSERT_FALSE(WriteFileWithSync(downloads + "/a-empty.bin", "", 0644));
  ASSERT_FALSE(WriteFileWithSync(downloads + "/c-notes.txt", "notes", 0644));
  // A corrupt staged archive makes the first install fail at the images.
  ASSERT_FALSE(WriteFileWithSync(Paths().ImagesTarballPath, "not a gzip stream", 0644));

  auto s = Start();
  ToAuthStep(*s);
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Select Authentication File"));
  // The picker opens in $HOME/Downloads.
  ASSERT_TRUE(s->WaitFor("c-notes.txt"));
  EXPECT_TRUE(s->WaitFor("a-empty.bin"));

  s->Keys("End");
  s->Keys("Enter");
  EXPECT_TRUE(s->WaitFor("[E1009] Invalid file type selected: " + downloads + "/c-notes.txt"));
  s->Keys("Home");
  s->Keys("Enter");
  EXPECT_TRUE(s->WaitFor("[E1007]"));
  EXPECT_TRUE(s->WaitFor("Select Authentication File"));  // the picker stays open
  s->Keys("Down");
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Authentication file selected"));
  EXPECT_TRUE(s->WaitFor("Selected: " + key));
  s->Keys("n");
  ASSERT_TRUE(s->WaitFor("Ready to Set Up"));
  EXPECT_TRUE(s->WaitFor("Master Key:          " + key));
  EXPECT_TRUE(s->WaitFor("Location:            " + Paths().InstallRoot));
  EXPECT_TRUE(s->WaitFor("Authentication:      Auto Provision"));

  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Setup Failed", 120s));
  EXPECT_TRUE(s->WaitFor("[E3008] Failed to load Docker images from tarball"));
  EXPECT_TRUE(s->WaitFor("Step 9 of 9"));
  EXPECT_TRUE(s->WaitFor("Esc: Device Credential Setup"));
  s->Keys("Escape");
  ASSERT_TRUE(s->WaitFor("Device Credential Setup"));

  // A new attempt in the same program, with a good archive.
  StageImageArchive(Paths().ImagesTarballPath);
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Authentication Configuration"));
  EXPECT_TRUE(s->WaitFor("Selected: " + key));  // kept from the first attempt
  s->Keys("n");
  ASSERT_TRUE(s->WaitFor("Ready to Set Up"));
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Setting Up VARO Node"));
  EXPECT_TRUE(s->WaitFor("✓ Prepare and copy files", 120s));
  ASSERT_TRUE(s->WaitFor("Verifying Connection", 300s));
  ASSERT_TRUE(s->WaitFor("Running", 60s));
  EXPECT_TRUE(s->WaitFor("nodekeeper", 30s));
  EXPECT_EQ(ContainerStatus("nodekeeper"), "running");
  EXPECT_EQ(Slurp(Paths().MasterKeyPath), Slurp(key));
  EXPECT_FALSE(Exists(Paths().LastInstallErrorPath));
  s->Keys("C-c");
  s->ExpectEndedAndRestored();
}

// Ctrl+C while the images load: the program ends, no Docker command is left
// and the interrupted install is recorded as the last install error.
TEST_F(WizardTerminalTest, CtrlCDuringInstallLeavesNoProcessAndRecordsIt) {
  const std::string key = downloads + "/masterKey.bin";
  WriteMasterKey(key, "wizard device certificate");
  // An archive that never ends: gunzip waits on the pipe, docker load on it.
  ASSERT_EQ(::mkfifo(Paths().ImagesTarballPath.c_str(), 0600), 0);

  auto s = Start();
  ToAuthStep(*s);
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("masterKey.bin"));
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Authentication file selected"));
  s->Keys("n");
  ASSERT_TRUE(s->WaitFor("Ready to Set Up"));
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Setting Up VARO Node"));

  const pid_t program = s->ProgramPid();
  // The preflight's probes run side by side too: wait for gunzip itself.
  auto loading = [](const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) {
      const std::string comm = Slurp("/proc/" + std::to_string(pid) + "/comm");
      if (comm == "gunzip\n" || comm == "gzip\n") return true;  // gunzip may run gzip -d
    }
    return false;
  };
  std::vector<pid_t> children;
  for (int i = 0; i < 300 && (children.size() < 2 || !loading(children)); ++i) {
    children = Descendants(program);
    std::this_thread::sleep_for(30ms);
  }
  ASSERT_TRUE(children.size() >= 2 && loading(children)) << "gunzip and docker load are not running; screen:\n"
                                                          << s->Screen();
  s->Keys("C-c");
  s->ExpectEndedAndRestored();
  for (pid_t child : children) {
    EXPECT_TRUE(testsupport::WaitEnded(child, 4s)) << "process " << child << " outlived the program";
  }
  EXPECT_NE(Slurp(Paths().LastInstallErrorPath), "");
  std::filesystem::remove(Paths().ImagesTarballPath);
}

}  // namespace
}  // namespace varo::engine_test
