#include "core/install_layout.h"

#include <gtest/gtest.h>

#include "core/file_util.h"
#include "support/temp_dir.h"

namespace varo {
namespace {

TEST(InstallLayoutTest, DefaultsDeriveFromTheDefaultRoot) {
  const InstallLayout p = DefaultLayout();
  EXPECT_EQ(p.InstallRoot, "/opt/Morvel/nodekeeper");
  EXPECT_EQ(p.DatabasePath, "/opt/Morvel/nodekeeper/data/nodekeeper.db");
  EXPECT_EQ(p.LegacyActivatorConfigPath, "/opt/Morvel/nodekeeper/.meta/varo-node-activator.json");
  EXPECT_EQ(p.ActivatorDir, "/opt/Morvel/nodekeeper/varo-node-activator");
  EXPECT_EQ(p.BoardFilePath, "/opt/Morvel/nodekeeper/res/board");
  EXPECT_EQ(p.ProvisionStatePath, "/opt/Morvel/nodekeeper/data/provision_state.json");
}

TEST(InstallLayoutTest, SetInstallRootMovesDerivedPathsButNotTheSystemAgents) {
  InstallLayout p = DefaultLayout();
  SetInstallRoot(p, "/srv/node");
  EXPECT_EQ(p.MasterKeyPath, "/srv/node/res/masterkey.bin");
  EXPECT_EQ(p.DatabasePath, "/srv/node/data/nodekeeper.db");
  EXPECT_EQ(p.ComposeFilePath, "/srv/node/docker-compose.yml");
  // The Compose file mounts the data directory from the root, so the agent
  // writes its state file there.
  EXPECT_EQ(p.ProvisionStatePath, "/srv/node/data/provision_state.json");
  EXPECT_EQ(p.SystemAgentDataDir, "/opt/Morvel/system-agent/varo-data/data");
  EXPECT_EQ(p.InstallRecordPath, "/var/lib/varo-node-activator/install-location");

  SetInstallRoot(p, "/srv/node/");  // plain concatenation, no normalisation
  EXPECT_EQ(p.DataDir, "/srv/node//data");
}

TEST(InstallLayoutTest, InstallRecordCarriesACustomRootToTheNextStart) {
  testsupport::TempDir tmp;
  const std::string record = tmp / "lib/install-location";
  InstallLayout layout = DefaultLayout();
  layout.InstallRecordPath = record;

  EXPECT_FALSE(ApplyInstallRecord(layout));  // no record: the default layout stays
  EXPECT_EQ(layout.InstallRoot, kDefaultInstallRoot);

  ASSERT_FALSE(SaveInstallRecord(layout, "/data/node"));
  EXPECT_EQ(*ReadFile(record), "/data/node\n");
  EXPECT_EQ(ApplyInstallRecord(layout), "/data/node");
  EXPECT_EQ(layout.AuthInfoPath, "/data/node/res/authinfo.bin");
  EXPECT_EQ(layout.InstallRecordPath, record);

  // Removal of another root leaves the record; of its own root deletes it.
  ASSERT_FALSE(RemoveInstallRecord(layout, "/srv/other"));
  EXPECT_TRUE(PathExists(record));
  ASSERT_FALSE(RemoveInstallRecord(layout, "/data/node"));
  EXPECT_FALSE(PathExists(record));
  EXPECT_FALSE(RemoveInstallRecord(layout, "/data/node"));  // nothing left to delete

  // An install at the default root needs no record and drops an old one.
  ASSERT_FALSE(SaveInstallRecord(layout, "/data/node"));
  ASSERT_FALSE(SaveInstallRecord(layout, kDefaultInstallRoot));
  EXPECT_FALSE(PathExists(record));

  // An older record's root is read in its normal form; one that names no
  // usable root is ignored.
  ASSERT_FALSE(WriteFileWithSync(record, "/data//node/\n", 0644));
  EXPECT_EQ(LoadInstallRecord(layout), "/data/node");
  for (const std::string& bad : {std::string("relative/path\n"), std::string("/a:b\n"), std::string(5000, '/'),
                                 std::string("/etc\n"), std::string("/opt/Morvel/nodekeeper/..\n")}) {
    ASSERT_FALSE(WriteFileWithSync(record, bad, 0644));
    EXPECT_FALSE(LoadInstallRecord(layout)) << bad.substr(0, 20);
  }
}

}  // namespace
}  // namespace varo
