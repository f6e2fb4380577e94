// An install into an operator's own directory on a real Docker engine: what
// the operator keeps there survives the install and the removal, and the
// directory itself goes only when the removal leaves it empty.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ops/automated_install.h"
#include "core/context.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "engine_fixture.h"
#include "node/lifecycle.h"
#include "node/status.h"
#include "node/types.h"

namespace varo::engine_test {
namespace {

// Restored by the engine fixture, as is /data when it did not exist.
const std::string kRoot = "/data/node";

class InstallLocationEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    nodeEnv.layout = DefaultLayout();
  }
  void TearDown() override {
    nodeEnv.layout = DefaultLayout();
    EngineTest::TearDown();
  }

  // The install file of a started node at kRoot.
  std::string InstallFile() {
    const std::string key = scratch + "/masterKey.bin";
    if (!Exists(key)) WriteMasterKey(key, "device certificate");
    const nlohmann::json config = {{"AuthMethod", "AUTO_PROVISION"},
                                   {"MasterKeyFile", key},
                                   {"AutoStart", true},
                                   {"InstallLocation", kRoot}};
    const std::string path = scratch + "/install.json";
    EXPECT_FALSE(WriteFileWithSync(path, config.dump(), 0644));
    return path;
  }

  // The automated install of a started node at kRoot from an archive staged
  // there; `nodeEnv` is then the environment of the next start of the
  // program.
  void InstallAtRoot() {
    EXPECT_FALSE(MkdirAll(kRoot, 0755));
    StageImageArchive(kRoot + "/varo-images.tar.gz");
    const std::string path = InstallFile();
    ::testing::internal::CaptureStdout();
    const int status = HandleAutomatedInstall(nodeEnv, path);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;
    nodeEnv.layout = DefaultLayout();
    EXPECT_EQ(ApplyInstallRecord(nodeEnv.layout), kRoot);
    auto service = ServiceStatus(nodeEnv, Context::Background());
    EXPECT_TRUE(service.ok() && *service == "Running");
  }

  static Context Limit() { return Context::WithTimeout(Context::Background(), std::chrono::minutes(5)); }
};

TEST_F(InstallLocationEngineTest, OperatorsFilesSurviveInstallAndRemoval) {
  ASSERT_FALSE(MkdirAll(kRoot + "/res", 0755));
  ASSERT_FALSE(WriteFileWithSync(kRoot + "/notes.txt", "the operator's notes", 0644));
  ASSERT_FALSE(WriteFileWithSync(kRoot + "/res/own.txt", "the operator's res", 0644));
  InstallAtRoot();
  ASSERT_TRUE(IsRegularFile(kRoot + "/res/masterkey.bin"));

  Error err = RemoveNode(nodeEnv, Limit(), true);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(DirEntries(kRoot), (std::vector<std::string>{"notes.txt", "res"}));
  EXPECT_EQ(DirEntries(kRoot + "/res"), std::vector<std::string>{"own.txt"});
  EXPECT_EQ(Slurp(kRoot + "/notes.txt"), "the operator's notes");
  EXPECT_EQ(Slurp(kRoot + "/res/own.txt"), "the operator's res");
  EXPECT_FALSE(LoadInstallRecord(nodeEnv.layout));
  for (const auto& name : requiredContainers) EXPECT_EQ(ContainerStatus(std::string(name)), "") << name;
}

TEST_F(InstallLocationEngineTest, RootGoesWhenTheRemovalLeavesItEmpty) {
  InstallAtRoot();
  ASSERT_TRUE(Exists(kRoot + "/data/provision_state.json"));

  // The node's data is kept unless asked for: the root stays with it.
  Error err = RemoveNode(nodeEnv, Limit(), false);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(DirEntries(kRoot), (std::vector<std::string>{".install_created", "data"}));
  EXPECT_FALSE(DirEntries(kRoot + "/data").empty());

  err = RemoveNode(nodeEnv, Limit(), true);
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(Exists(kRoot)) << ::testing::PrintToString(DirEntries(kRoot));
}

// The operator's own Compose file, its backup and .env at the root: the
// install is refused, naming the file, before it changes anything; once the
// way is clear the operator's .env is used and kept, the restart's backup
// is the node's own, and removal deletes only the node's files.
TEST_F(InstallLocationEngineTest, OperatorsComposeFilesAreNeverRenamedOrDeleted) {
  ASSERT_FALSE(MkdirAll(kRoot, 0755));
  const std::string env = "# the operator's settings\nOPERATOR_NOTE=kept\n";
  ASSERT_FALSE(WriteFileWithSync(kRoot + "/.env", env, 0644));
  ASSERT_FALSE(WriteFileWithSync(kRoot + "/docker-compose.yml", "the operator's compose\n", 0644));
  ASSERT_FALSE(WriteFileWithSync(kRoot + "/docker-compose.yml.bak", "the operator's backup\n", 0644));
  StageImageArchive(kRoot + "/varo-images.tar.gz");
  const std::string config = InstallFile();
  const std::string refused =
      "[E3014] A file the program did not create is in the way at the install location. "
      "Move it elsewhere, then try again: ";
  for (const std::string name : {"docker-compose.yml", "docker-compose.yml.bak"}) {
    const std::vector<std::string> before = DirEntries(kRoot);
    ProcessResult r = RunProgram({VARO_PROGRAM, "-install-config", config});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(refused + kRoot + "/" + name), std::string::npos) << r.err;
    EXPECT_EQ(DirEntries(kRoot), before) << name;
    EXPECT_FALSE(LoadInstallRecord(nodeEnv.layout)) << name;
    for (const auto& c : requiredContainers) EXPECT_EQ(ContainerStatus(std::string(c)), "") << c;
    // The operator moves it away.
    ASSERT_EQ(::unlink((kRoot + "/" + name).c_str()), 0);
  }
  EXPECT_EQ(Slurp(kRoot + "/.env"), env);

  InstallAtRoot();
  EXPECT_EQ(Slurp(kRoot + "/.env"), env);
  ASSERT_FALSE(Exists(kRoot + "/docker-compose.yml.bak"));
  Error err = RestartServices(nodeEnv, Limit());
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(Exists(kRoot + "/docker-compose.yml.bak"));  // the node's own
  err = RemoveNode(nodeEnv, Limit(), true);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(DirEntries(kRoot), std::vector<std::string>{".env"});
  EXPECT_EQ(Slurp(kRoot + "/.env"), env);
}

// An install killed after it began writing the node at kRoot: every later
// run finds it there (the status names the root), and the same install
// again finishes it instead of finding nothing to do. So does an install
// whose record was lost after it finished.
TEST_F(InstallLocationEngineTest, CutOffInstallIsFoundAndFinishedByTheNextRun) {
  ASSERT_FALSE(MkdirAll(kRoot, 0755));
  StageImageArchive(kRoot + "/varo-images.tar.gz");
  const std::string config = InstallFile();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t pid = SpawnInOwnGroup({VARO_PROGRAM, "-install-config", config}, {}, fds[1], fds[1]);
  ::close(fds[1]);
  ASSERT_GT(pid, 0);
  // Killed as a power loss would, once the node's first file is under way.
  const std::string stage = "Copying authentication files...\n";
  const std::string printed = ReadUntil(fds[0], stage, std::chrono::seconds(120));
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(fds[0]);
  ASSERT_NE(printed.find(stage), std::string::npos) << printed;

  ProcessResult status = RunProgram({VARO_PROGRAM, "-status", "-json"});
  EXPECT_EQ(nlohmann::json::parse(status.out, nullptr, false).value("install_location", ""), kRoot) << status.out;

  for (const char* when : {"after the kill", "after the record was lost"}) {
    ProcessResult again = RunProgram({VARO_PROGRAM, "-install-config", config});
    EXPECT_EQ(again.status, 0) << when << again.out << again.err;
    EXPECT_EQ(again.out.find("Nothing needed doing"), std::string::npos) << when << again.out;
    EXPECT_NE(again.out.find("Installation completed successfully."), std::string::npos) << when << again.out;
    EXPECT_EQ(LoadInstallRecord(nodeEnv.layout), kRoot) << when;
    for (const auto& c : requiredContainers) EXPECT_EQ(ContainerStatus(std::string(c)), "running") << c;
    ASSERT_EQ(::unlink(nodeEnv.layout.InstallRecordPath.c_str()), 0);
  }
}

// A root-owned link to a system directory is not an install root: the
// install refuses it before writing anything there.
TEST_F(InstallLocationEngineTest, LinkToASystemDirectoryIsRefused) {
  const std::string link = scratch + "/x";
  ASSERT_EQ(::symlink("/etc", link.c_str()), 0);
  const std::string key = scratch + "/masterKey.bin";
  WriteMasterKey(key, "device certificate");
  const nlohmann::json config = {{"AuthMethod", "AUTO_PROVISION"},
                                 {"MasterKeyFile", key},
                                 {"AutoStart", true},
                                 {"InstallLocation", link}};
  ASSERT_FALSE(WriteFileWithSync(scratch + "/install.json", config.dump(), 0644));
  ProcessResult r = RunProgram({VARO_PROGRAM, "-install-config", scratch + "/install.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("[E3013] Unsafe install location: install location \"" + link +
                       "\" leads to \"/\" or a system directory: \"/etc\""),
            std::string::npos)
      << r.err;
  for (const char* name : {"/etc/.env", "/etc/res", "/etc/docker-compose.yml", "/etc/data"}) {
    EXPECT_FALSE(Exists(name)) << name;
  }
}

}  // namespace
}  // namespace varo::engine_test
