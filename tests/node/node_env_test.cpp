// Two node environments in one process: each install acts only on the
// layout, payload root, records and lock file of its own environment.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/file_util.h"
#include "core/install_layout.h"
#include "node/install.h"
#include "node/metadata.h"
#include "support/sandbox.h"

namespace varo {
namespace {

using testing::ReadText;
using testing::Sandbox;
using testing::WriteText;

// Every entry below `dir` (links not followed) with its mode and, for a
// file, its bytes.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    std::string entry = std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) entry += ":" + ReadText(e.path());
    tree[e.path().lexically_relative(dir)] = entry;
  }
  return tree;
}

Error InstallWithKey(Sandbox& sb, const std::string& root, const std::string& key) {
  const std::string file = sb.dir() + "/key.bin";
  WriteText(file, key, 0600);
  InstallRequest request;
  request.method = AuthMethod::kAutoProvision;
  request.credentialFile = file;
  request.deviceModel = "MODEL";
  request.installLocation = root;
  return InstallNode(sb.env(), Context::Background(), request);
}

TEST(NodeEnvTest, AnInstallThroughOneEnvironmentLeavesAnothersNodeAlone) {
  Sandbox first;
  Sandbox second;  // its fake docker log and containers file are the ones in use
  ASSERT_FALSE(InstallWithKey(first, first.root(), "first key"));
  const auto before = Tree(first.dir());
  ASSERT_TRUE(PathExists(first.env().layout.ComposeFilePath));

  // The second node goes to an operator's directory: its environment's
  // layout moves there, the first's stays where it was.
  const std::string elsewhere = second.dir() + "/operator/node";
  ASSERT_FALSE(InstallWithKey(second, elsewhere, "second key"));

  EXPECT_EQ(Tree(first.dir()), before);
  EXPECT_EQ(first.env().layout.InstallRoot, first.root());
  EXPECT_EQ(second.env().layout.InstallRoot, elsewhere);
  EXPECT_EQ(ReadText(first.env().layout.MasterKeyPath), "first key");
  EXPECT_EQ(ReadText(second.env().layout.MasterKeyPath), "second key");
  EXPECT_EQ(second.env().layout.MasterKeyPath, elsewhere + "/res/masterkey.bin");
  // Each install record and payload tree is its own environment's.
  EXPECT_EQ(ReadText(first.env().layout.InstallRecordPath), first.root() + "\n");
  EXPECT_EQ(ReadText(second.env().layout.InstallRecordPath), elsewhere + "\n");
  EXPECT_TRUE(std::filesystem::exists(second.env().payloadRoot));
  auto meta = LoadInstallationMetadata(second.env().layout);
  ASSERT_TRUE(meta.ok()) << meta.error().message();
  EXPECT_EQ(meta->InstallLocation, elsewhere);
  EXPECT_EQ(meta->MasterKeyFile, second.dir() + "/key.bin");
}

}  // namespace
}  // namespace varo
