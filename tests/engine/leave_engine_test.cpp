// An operator who leaves the credentials screen while an update waits for
// the node to connect: with Ctrl+C and with SIGHUP the update is rolled back
// before the program ends; after SIGKILL the next start of the program rolls
// it back. Each time the old master key is back byte for byte, there is no
// auth-info file and the node runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "core/file_util.h"
#include "core/install_layout.h"
#include "engine_fixture.h"
#include "support/tmux_session.h"

namespace varo::engine_test {
namespace {

using namespace std::chrono_literals;
using testsupport::Session;

class LeaveEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    nodeEnv.layout = DefaultLayout();
    home = scratch + "/home";
    ASSERT_FALSE(MkdirAll(home, 0755));
    ASSERT_FALSE(MkdirAll(nodeEnv.layout.InstallRoot, 0755));
    StageImageArchive(nodeEnv.layout.ImagesTarballPath);
    WriteMasterKey(scratch + "/install-key.bin", "device certificate");
    ASSERT_FALSE(WriteFileWithSync(scratch + "/install.json",
                                   R"({"AuthMethod":"AUTO_PROVISION","MasterKeyFile":")" + scratch +
                                       R"(/install-key.bin","AutoStart":true})",
                                   0644));
    ProcessResult r = RunProgram({UI_PROGRAM, "-install-config", scratch + "/install.json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    masterKey = Slurp(nodeEnv.layout.MasterKeyPath);
    metadata = Slurp(nodeEnv.layout.InstallationMetadataPath);
    // A device credential the agent never connects with.
    WriteAuthInfo(home + "/rejected-auth.bin", "device credentials");
    SetStubControl("unconnected", nodeEnv.layout);
  }
  void TearDown() override {
    SetStubControl("", nodeEnv.layout);
    EngineTest::TearDown();
  }

  std::unique_ptr<Session> Start() {
    auto s = std::make_unique<Session>(100, 40, "HOME=" + home + " SUDO_USER=");
    EXPECT_TRUE(s->WaitFor("Main Menu"));
    return s;
  }

  // From the main menu: the credentials screen applies the rejected file;
  // returns once the node runs with it and the update waits for the
  // connection.
  void ApplyRejectedCredential(Session& s) {
    ASSERT_TRUE(s.WaitFor("Manage VARO Node"));
    s.Keys("j");
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("Containers", 30s));
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("Select an option:"));
    s.Keys("j");
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("rejected-auth.bin"));
    s.Keys("g");
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("File selected and ready"));
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("Updating Credentials"));
    for (int i = 0; i < 600 && Slurp(nodeEnv.layout.DataDir + "/stub-read").rfind("authinfo", 0) != 0; ++i) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(Slurp(nodeEnv.layout.DataDir + "/stub-read").rfind("authinfo", 0), 0u) << "the node never read the file";
    EXPECT_TRUE(Exists(nodeEnv.layout.RollbackRecordPath));
  }

  // Waits until the program has ended. (After a hang-up or SIGKILL the
  // terminal is not given back, so the shell's exit line may land anywhere.)
  static bool WaitEnded(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!Ended(pid)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  void ExpectWholeWithTheOldKey() {
    EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), masterKey);
    EXPECT_EQ(ModeOf(nodeEnv.layout.MasterKeyPath), 0600u);
    EXPECT_EQ(Slurp(nodeEnv.layout.InstallationMetadataPath), metadata);
    EXPECT_FALSE(Exists(nodeEnv.layout.AuthInfoPath));
    EXPECT_FALSE(Exists(nodeEnv.layout.RollbackRecordPath));
    for (const char* name : {"nodekeeper", "system-agent", "watchtower"}) {
      EXPECT_EQ(ContainerStatus(name), "running") << name;
    }
  }

  std::string home;
  std::string masterKey;
  std::string metadata;
};

TEST_F(LeaveEngineTest, CtrlCDuringTheConnectionWaitRestoresTheOldKey) {
  auto s = Start();
  ApplyRejectedCredential(*s);
  s->Keys("C-c");
  EXPECT_TRUE(s->WaitFor("Cancelling — restoring the previous credentials…"));
  // The program ends once the rollback has stopped, restored and restarted.
  ASSERT_TRUE(s->WaitFor("EXIT=0", 300s));
  s->ExpectEndedAndRestored();
  ExpectWholeWithTheOldKey();
}

TEST_F(LeaveEngineTest, HangUpDuringTheConnectionWaitRestoresTheOldKey) {
  auto s = Start();
  ApplyRejectedCredential(*s);
  const pid_t pid = s->ProgramPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGHUP), 0);
  // The program ends by the signal, once the rollback is done.
  ASSERT_TRUE(WaitEnded(pid, 300s));
  EXPECT_TRUE(s->WaitFor("Hangup"));
  EXPECT_EQ(s->Screen().find("Cancelling"), std::string::npos) << "drew after the hang-up";
  ExpectWholeWithTheOldKey();
}

TEST_F(LeaveEngineTest, KillDuringTheConnectionWaitIsRolledBackAtTheNextStart) {
  auto s = Start();
  ApplyRejectedCredential(*s);
  const pid_t pid = s->ProgramPid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(WaitEnded(pid, 30s));
  EXPECT_TRUE(Exists(nodeEnv.layout.AuthInfoPath));
  EXPECT_TRUE(Exists(nodeEnv.layout.RollbackRecordPath));
  s.reset();

  s = std::make_unique<Session>(100, 40, "HOME=" + home + " SUDO_USER=");
  ASSERT_TRUE(s->WaitFor("A credential update was interrupted", 300s));
  ExpectWholeWithTheOldKey();
  s->Keys("C-c");
  s->ExpectEndedAndRestored();
}

}  // namespace
}  // namespace varo::engine_test
