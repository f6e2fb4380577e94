// The boot-time recovery on a real engine: a credential update killed with
// SIGKILL in its connection wait (as a power cut leaves it), then the
// command of the packaged unit varo-node-recover.service, read from the
// unit file the package ships; and its refusals (a lock held past -wait, a
// record that cannot be trusted), which change nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "core/models.h"
#include "engine_fixture.h"
#include "node/install.h"
#include "node/status.h"
#include "node/operation_lock.h"

namespace varo::engine_test {
namespace {

using ::testing::HasSubstr;

// The words of the unit's ExecStart line, with the package's link on the
// search path replaced by the program this build made.
std::vector<std::string> UnitCommand() {
  std::ifstream in(std::string(VARO_SOURCE_DIR) + "/packaging/varo-node-recover.service");
  std::string line, exec;
  while (std::getline(in, line)) {
    if (line.rfind("ExecStart=", 0) == 0) exec = line.substr(10);
  }
  std::vector<std::string> argv;
  std::istringstream words(exec);
  for (std::string w; words >> w;) argv.push_back(w);
  EXPECT_FALSE(argv.empty()) << "no ExecStart in the unit";
  if (argv.empty()) return argv;
  // The package test proves the link leads to the program.
  EXPECT_EQ(argv[0], "/usr/sbin/varo-node-activator");
  argv[0] = VARO_PROGRAM;
  return argv;
}

nlohmann::json Json(const ProcessResult& r) {
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_TRUE(j.is_object()) << r.out << r.err;
  return j;
}

class BootRecoveryTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    nodeEnv.layout = DefaultLayout();
  }
  void TearDown() override {
    if (driver > 0) {
      ::kill(-driver, SIGKILL);
      ::waitpid(driver, nullptr, 0);
    }
    nodeEnv.layout = DefaultLayout();
    EngineTest::TearDown();
  }

  bool Connected() {
    auto [status, connected] =
        WaitForProvisionConnected(nodeEnv, Context::WithTimeout(Context::Background(), std::chrono::minutes(2)),
                                  std::chrono::seconds(90), std::chrono::seconds(1));
    EXPECT_TRUE(connected) << status.Error;
    return connected;
  }

  void ExpectAllRunning() {
    for (const auto& name : requiredContainers) EXPECT_EQ(ContainerStatus(std::string(name)), "running") << name;
  }

  pid_t driver = -1;
};

TEST_F(BootRecoveryTest, UnitCommandRollsBackAKilledUpdateOnceThenFindsNothingToDo) {
  const std::vector<std::string> unit = UnitCommand();
  ASSERT_FALSE(unit.empty());
  const std::string oldKey = scratch + "/old.bin";
  const std::string newKey = scratch + "/new.bin";
  WriteMasterKey(oldKey, "certificate in place before the update");
  WriteMasterKey(newKey, "certificate the update was cut off with");
  ASSERT_FALSE(MkdirAll(nodeEnv.layout.InstallRoot, 0755));
  StageImageArchive(nodeEnv.layout.ImagesTarballPath);
  ASSERT_FALSE(InstallNode(nodeEnv, Context::WithTimeout(Context::Background(), std::chrono::minutes(10)),
                           StartedInstall(AuthMethod(AuthMethod::kAutoProvision), oldKey, nodeEnv.layout)));
  ASSERT_TRUE(Connected());
  const std::string before = Slurp(nodeEnv.layout.MasterKeyPath);
  const std::string metadataBefore = Slurp(nodeEnv.layout.InstallationMetadataPath);

  // The update waits for a connection that never comes; it is killed there,
  // with the new key in place and the services started with it.
  SetStubControl("unconnected", nodeEnv.layout);
  const std::string log = scratch + "/update.log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  driver = SpawnInOwnGroup({CREDENTIAL_UPDATE_DRIVER, std::string(AuthMethod::kAutoProvision), newKey}, {}, fd, fd);
  ::close(fd);
  ASSERT_GT(driver, 0);
  const std::string wanted = Slurp(newKey);
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!(Slurp(log).find("run: docker ps -a --filter") != std::string::npos &&
           Slurp(nodeEnv.layout.MasterKeyPath) == wanted && ContainerStatus("nodekeeper") == "running") &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), wanted) << Slurp(log);
  ASSERT_THAT(Slurp(log), HasSubstr("run: docker ps -a --filter"));
  ASSERT_EQ(::kill(-driver, SIGKILL), 0);
  ASSERT_EQ(::waitpid(driver, nullptr, 0), driver);
  driver = -1;
  ASSERT_TRUE(Exists(nodeEnv.layout.RollbackRecordPath));
  // The agent would connect again with whatever is in place.
  SetStubControl("", nodeEnv.layout);

  // A dry run only tells: the rollback is pending, nothing changes.
  std::vector<std::string> dry = unit;
  dry.insert(dry.end(), {"-dry-run", "-json"});
  ProcessResult planned = RunProgram(dry);
  EXPECT_EQ(planned.status, 2) << planned.out << planned.err;
  nlohmann::json j = Json(planned);
  EXPECT_EQ(j["changed"], true);
  ASSERT_EQ(j["actions"].size(), 1u) << planned.out;
  EXPECT_EQ(j["actions"][0]["id"], "recovery.rollback");
  EXPECT_EQ(j["error"], nullptr);
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), wanted);
  EXPECT_TRUE(Exists(nodeEnv.layout.RollbackRecordPath));

  // Another operation holds the lock beyond the wait: refused with the
  // holder's id, the record kept for the next try.
  {
    auto held = AcquireOperationLock(nodeEnv.lockPath);
    ASSERT_TRUE(held.ok()) << held.error().message();
    std::vector<std::string> impatient = unit;
    impatient.insert(impatient.end(), {"-wait", "1"});
    ProcessResult refused = RunProgram(impatient);
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_THAT(refused.err, HasSubstr("Recovery failed: [E9004] Another operation is changing the VARO Node. Wait "
                                       "for it to finish, then try again: process " +
                                       std::to_string(::getpid()) + " holds"));
    EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), wanted);
    EXPECT_TRUE(Exists(nodeEnv.layout.RollbackRecordPath));
  }

  // The unit's command at the next boot: the previous key is back and the
  // services run with it.
  ProcessResult recovered = RunProgram(unit);
  EXPECT_EQ(recovered.status, 0) << recovered.out << recovered.err;
  EXPECT_THAT(recovered.out, HasSubstr("A credential update was interrupted: the previous credentials have been "
                                       "restored and the services started again."));
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), before);
  EXPECT_EQ(Slurp(nodeEnv.layout.InstallationMetadataPath), metadataBefore);
  EXPECT_FALSE(Exists(nodeEnv.layout.RollbackRecordPath));
  ExpectAllRunning();
  EXPECT_TRUE(Connected());

  // Once more (a later boot): nothing to do, nothing touched.
  const std::string started = RunProgram({"docker", "inspect", "-f", "{{.State.StartedAt}}", "nodekeeper"}).out;
  std::vector<std::string> again = unit;
  again.push_back("-json");
  ProcessResult second = RunProgram(again);
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  j = Json(second);
  EXPECT_EQ(j["changed"], false);
  EXPECT_EQ(j["actions"], nlohmann::json::array());
  EXPECT_EQ(j["error"], nullptr);
  EXPECT_EQ(j["status"]["service_status"], "Running");
  EXPECT_THAT(second.err, HasSubstr("Nothing needed doing: no credential update was cut off."));
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), before);
  EXPECT_EQ(RunProgram({"docker", "inspect", "-f", "{{.State.StartedAt}}", "nodekeeper"}).out, started);

  // A record that cannot be trusted (a link planted in its place) fails
  // with the coded error and changes nothing.
  ASSERT_EQ(::symlink("/etc/hostname", nodeEnv.layout.RollbackRecordPath.c_str()), 0);
  ProcessResult refused = RunProgram(again);
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  j = Json(refused);
  EXPECT_EQ(j["changed"], false);
  EXPECT_EQ(j["actions"], nlohmann::json::array());
  EXPECT_EQ(j["error"]["code"], "E5007");
  EXPECT_THAT(j["error"]["message"].get<std::string>(),
              ::testing::StartsWith("[E5007] An interrupted credential update could not be rolled back"));
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), before);
  EXPECT_EQ(RunProgram({"docker", "inspect", "-f", "{{.State.StartedAt}}", "nodekeeper"}).out, started);
  ::unlink(nodeEnv.layout.RollbackRecordPath.c_str());
}

}  // namespace
}  // namespace varo::engine_test
