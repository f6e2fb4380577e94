#include "kit/kit_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kit/kit_verify.h"
#include "kit_fixture.h"

namespace varo {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::TempDir;

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteKit, ListsEachMemberAndIsReproducible) {
  TempDir dir;
  const std::string path = kittest::MakeKit(dir, kittest::DevelopmentKey());
  const std::string first = kittest::ReadBytes(path);
  auto kit = VerifyKit(path, {kittest::DevelopmentPublicKey()}, false, "amd64");
  ASSERT_TRUE(kit.ok()) << kit.error().message();
  ASSERT_EQ(kit->manifest.members.size(), 2u);
  EXPECT_EQ(kit->manifest.members[0].name, "images.tar.gz");
  EXPECT_EQ(kit->manifest.members[0].size, 3013u);
  EXPECT_EQ(kit->manifest.members[1].name, "varo-node-activator.deb");
  // The same inputs and time give the same bytes, signature included.
  kittest::MakeKit(dir, kittest::DevelopmentKey());
  EXPECT_EQ(kittest::ReadBytes(path), first);

  // Without a package the kit lists the images archive only.
  TempDir other;
  auto bare = VerifyKit(kittest::MakeKit(other, "", false), {}, false, "amd64");
  ASSERT_TRUE(bare.ok()) << bare.error().message();
  EXPECT_EQ(bare->manifest.members.size(), 1u);
  EXPECT_TRUE(bare->signerKeyId.empty());
}

// A failed write leaves the older kit as it was and no temporary file.
TEST(WriteKit, FailureLeavesTheOldKitAndNoTemporaryFile) {
  TempDir dir;
  const std::string path = kittest::MakeKit(dir, kittest::DevelopmentKey());
  const std::string before = kittest::ReadBytes(path);
  const std::vector<std::string> files = Listing(dir.path());
  kittest::WriteBytes(dir / "not-a-key.pem", "-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n");
  struct Case {
    std::string name;
    std::string images;
    std::string key;
    std::string arch;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"images missing", dir / "none.tar.gz", "", "amd64",
       "[E3028] Failed to write the install kit: open " + (dir / "none.tar.gz") + ": no such file or directory"},
      {"images a directory", dir.path(), "", "amd64", "[E3028] "},
      {"key not Ed25519", dir / "images.tar.gz", dir / "not-a-key.pem", "amd64",
       "[E3029] The kit signing key could not be used: "},
      {"key missing", dir / "images.tar.gz", dir / "none.pem", "amd64", "[E3029] "},
      {"manifest the reader refuses", dir / "images.tar.gz", "", "x86-64", "[E3028] "},
  };
  for (const auto& c : cases) {
    KitContents k;
    k.manifest = kittest::BaseManifest(c.arch);
    k.imagesArchive = c.images;
    k.signingKey = c.key;
    auto written = WriteKit(path, k);
    ASSERT_FALSE(written.ok()) << c.name;
    EXPECT_THAT(written.error().message(), StartsWith(c.want)) << c.name;
    EXPECT_EQ(kittest::ReadBytes(path), before) << c.name;
  }
  std::vector<std::string> now = Listing(dir.path());
  now.erase(std::remove(now.begin(), now.end(), "not-a-key.pem"), now.end());
  EXPECT_EQ(now, files);
}

}  // namespace
}  // namespace varo
