// An install into an operator's own directory on a real Docker engine: what
// the operator keeps there survives the install and the removal, and the
// directory itself goes only when the removal leaves it empty.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/automated_install.h"
#include "core/context.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "engine_fixture.h"
#include "node/manager.h"
#include "node/types.h"

namespace varo::engine_test {
namespace {

// Restored by the engine fixture, as is /data when it did not exist.
const std::string kRoot = "/data/node";

class InstallLocationEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ResetPaths();
  }
  void TearDown() override {
    ResetPaths();
    EngineTest::TearDown();
  }

  // The automated install of a started node at kRoot from an archive staged
  // there, and the manager of the next start of the program.
  std::shared_ptr<VAROManager> InstallAtRoot() {
    EXPECT_FALSE(MkdirAll(kRoot, 0755));
    StageImageArchive(kRoot + "/varo-images.tar.gz");
    const std::string key = scratch + "/masterKey.bin";
    WriteMasterKey(key, "device certificate");
    const nlohmann::json config = {
        {"AuthMethod", "AUTO_PROVISION"}, {"MasterKeyFile", key}, {"AutoStart", true}, {"InstallLocation", kRoot}};
    const std::string path = scratch + "/install.json";
    EXPECT_FALSE(WriteFileWithSync(path, config.dump(), 0644));
    ::testing::internal::CaptureStdout();
    const int status = HandleAutomatedInstall(path);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << out;
    ResetPaths();
    EXPECT_EQ(ApplyInstallRecord(), kRoot);
    auto manager = NewVAROManager();
    manager->SetProgressCallback([](const std::string&) {});
    auto service = manager->GetServiceStatus();
    EXPECT_TRUE(service.ok() && *service == "Running");
    return manager;
  }

  static Context Limit() { return Context::WithTimeout(Context::Background(), std::chrono::minutes(5)); }
};

TEST_F(InstallLocationEngineTest, OperatorsFilesSurviveInstallAndRemoval) {
  ASSERT_FALSE(MkdirAll(kRoot + "/res", 0755));
  ASSERT_FALSE(WriteFileWithSync(kRoot + "/notes.txt", "the operator's notes", 0644));
  ASSERT_FALSE(WriteFileWithSync(kRoot + "/res/own.txt", "the operator's res", 0644));
  auto manager = InstallAtRoot();
  ASSERT_TRUE(IsRegularFile(kRoot + "/res/masterkey.bin"));

  Error err = manager->RemoveVARONode(Limit(), true);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(DirEntries(kRoot), (std::vector<std::string>{"notes.txt", "res"}));
  EXPECT_EQ(DirEntries(kRoot + "/res"), std::vector<std::string>{"own.txt"});
  EXPECT_EQ(Slurp(kRoot + "/notes.txt"), "the operator's notes");
  EXPECT_EQ(Slurp(kRoot + "/res/own.txt"), "the operator's res");
  EXPECT_FALSE(LoadInstallRecord());
  for (const auto& name : requiredContainers) EXPECT_EQ(ContainerStatus(std::string(name)), "") << name;
}

TEST_F(InstallLocationEngineTest, RootGoesWhenTheRemovalLeavesItEmpty) {
  auto manager = InstallAtRoot();
  ASSERT_TRUE(Exists(kRoot + "/data/provision_state.json"));

  // The node's data is kept unless asked for: the root stays with it.
  Error err = manager->RemoveVARONode(Limit(), false);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(DirEntries(kRoot), (std::vector<std::string>{".install_created", "data"}));
  EXPECT_FALSE(DirEntries(kRoot + "/data").empty());

  err = manager->RemoveVARONode(Limit(), true);
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(Exists(kRoot)) << ::testing::PrintToString(DirEntries(kRoot));
}

}  // namespace
}  // namespace varo::engine_test
