// The install wizard driven in a real terminal against the real engine:
// the program runs in tmux as the operator would use it, from the main menu
// to the management panel, with the images from a staged archive.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/file_util.h"
#include "proc/fd.h"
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
    nodeEnv.layout = DefaultLayout();
    home = scratch + "/home";
    downloads = home + "/Downloads";
    std::filesystem::create_directories(downloads);
    ASSERT_FALSE(MkdirAll(nodeEnv.layout.InstallRoot, 0755));
  }

  // The program with this test's home and no sudo user.
  std::unique_ptr<Session> Start() const { return std::make_unique<Session>(100, 40, "-u SUDO_USER HOME=" + home); }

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
  ASSERT_FALSE(WriteFileWithSync(nodeEnv.layout.ImagesTarballPath, "not a gzip stream", 0644));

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
  EXPECT_TRUE(s->WaitFor("Location:            " + nodeEnv.layout.InstallRoot));
  EXPECT_TRUE(s->WaitFor("Authentication:      Auto Provision"));

  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Setup Failed", 120s));
  EXPECT_TRUE(s->WaitFor("[E3008] Failed to load Docker images from tarball"));
  EXPECT_TRUE(s->WaitFor("Step 9 of 9"));
  EXPECT_TRUE(s->WaitFor("Esc: Device Credential Setup"));
  s->Keys("Escape");
  ASSERT_TRUE(s->WaitFor("Device Credential Setup"));

  // A new attempt in the same program, with a good archive.
  StageImageArchive(nodeEnv.layout.ImagesTarballPath);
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
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), Slurp(key));
  EXPECT_FALSE(Exists(nodeEnv.layout.LastInstallErrorPath));
  s->Keys("C-c");
  s->ExpectEndedAndRestored();
}

// Ctrl+C while the images load: the program ends, no Docker command is left
// and the interrupted install is recorded as the last install error.
TEST_F(WizardTerminalTest, CtrlCDuringInstallLeavesNoProcessAndRecordsIt) {
  const std::string key = downloads + "/masterKey.bin";
  WriteMasterKey(key, "wizard device certificate");
  // An archive that never ends: the start of a real one in a pipe this test
  // keeps open, so gunzip and docker load wait for the rest until stopped.
  const std::string archive = scratch + "/images.tar.gz";
  StageImageArchive(archive);
  const std::string head = Slurp(archive).substr(0, 16 * 1024);
  ASSERT_EQ(head.size(), 16u * 1024);
  ASSERT_EQ(::mkfifo(nodeEnv.layout.ImagesTarballPath.c_str(), 0600), 0);
  // Read-write: the open does not wait for a reader, and the pipe holds the
  // head until gunzip reads it.
  proc::UniqueFd writer(::open(nodeEnv.layout.ImagesTarballPath.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer.valid());
  ASSERT_EQ(::write(writer.get(), head.data(), head.size()), static_cast<ssize_t>(head.size()));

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

  // Both ends of the load wait on the pipe for as long as it stays open.
  const pid_t program = s->ProgramPid();
  const std::string tarball = nodeEnv.layout.ImagesTarballPath;
  auto running = [](const std::vector<pid_t>& pids, auto&& is) {
    for (pid_t pid : pids) {
      if (is(Slurp("/proc/" + std::to_string(pid) + "/cmdline"))) return true;
    }
    return false;
  };
  auto loading = [&](const std::vector<pid_t>& pids) {
    return running(pids, [&](const std::string& cmd) { return cmd.find(tarball + '\0') != std::string::npos; }) &&
           running(pids, [](const std::string& cmd) { return cmd == std::string("docker\0load\0", 12); });
  };
  std::vector<pid_t> children = Descendants(program);
  for (const auto end = std::chrono::steady_clock::now() + 120s;
       !loading(children) && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
    children = Descendants(program);
  }
  ASSERT_TRUE(loading(children)) << "gunzip and docker load are not running; screen:\n" << s->Screen();
  // The install is still loading, not failed with a short archive.
  EXPECT_FALSE(Exists(nodeEnv.layout.LastInstallErrorPath)) << Slurp(nodeEnv.layout.LastInstallErrorPath);

  s->Keys("C-c");
  s->ExpectEndedAndRestored();
  for (pid_t child : children) {
    EXPECT_TRUE(testsupport::WaitEnded(child, 30s)) << "process " << child << " outlived the program";
  }
  // Recorded as cut off by the operator, not as a broken archive.
  EXPECT_EQ(Slurp(nodeEnv.layout.LastInstallErrorPath),
            "[E3008] Failed to load Docker images from tarball: docker load failed: context canceled");
  writer.reset();
  std::filesystem::remove(nodeEnv.layout.ImagesTarballPath);
}

}  // namespace
}  // namespace varo::engine_test
