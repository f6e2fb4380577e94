#include "core/install_layout.h"

#include <gtest/gtest.h>

namespace varo {
namespace {

class InstallLayoutTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetPaths(); }
};

TEST_F(InstallLayoutTest, DefaultsDeriveFromTheDefaultRoot) {
  const InstallLayout& p = Paths();
  EXPECT_EQ(p.InstallRoot, "/opt/Morvel/nodekeeper");
  EXPECT_EQ(p.DatabasePath, "/opt/Morvel/nodekeeper/data/nodekeeper.db");
  EXPECT_EQ(p.LegacyActivatorConfigPath, "/opt/Morvel/nodekeeper/.meta/varo-node-activator.json");
  EXPECT_EQ(p.ActivatorDir, "/opt/Morvel/nodekeeper/varo-node-activator");
  EXPECT_EQ(p.BoardFilePath, "/opt/Morvel/nodekeeper/res/board");
}

TEST_F(InstallLayoutTest, UpdatePathsMovesDerivedPathsButNotFixedOnes) {
  UpdatePaths("/srv/node");
  const InstallLayout& p = Paths();
  EXPECT_EQ(p.MasterKeyPath, "/srv/node/res/masterkey.bin");
  EXPECT_EQ(p.DatabasePath, "/srv/node/data/nodekeeper.db");
  EXPECT_EQ(p.ComposeFilePath, "/srv/node/docker-compose.yml");
  EXPECT_EQ(p.ProvisionStatePath, "/opt/Morvel/nodekeeper/data/provision_state.json");
  EXPECT_EQ(p.SystemAgentDataDir, "/opt/Morvel/system-agent/varo-data/data");

  UpdatePaths("/srv/node/");  // plain concatenation, no normalisation
  EXPECT_EQ(Paths().DataDir, "/srv/node//data");
}

}  // namespace
}  // namespace varo
