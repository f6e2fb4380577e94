// Loading a kit's images against a stand-in `docker` (support/
// fake_image_store.h): a load that does not give the manifest's IDs, or a kit
// changed after its verification, leaves the store as it was.
#include "node/staged_kit.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_util.h"
#include "kit/kit_writer.h"
#include "kit/manifest.h"
#include "node/node_env.h"
#include "proc/command.h"
#include "support/fake_image_store.h"
#include "support/temp_dir.h"

namespace varo {
namespace {

using testsupport::FakeImageId;
using testsupport::FakeImageStateOf;
using Store = testsupport::FakeImageState;

std::string Id(char c) { return FakeImageId(c); }

const std::string kKeeper = "registry.varo.example/nodekeeper:3.4.1";
const std::string kAgent = "registry.varo.example/system-agent:3.4.1";
const std::string kTower = "registry.varo.example/watchtower:1.0";

class StagedKitTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.Install(env_); }

  void SetStore(const std::vector<std::string>& ids, const testsupport::FakeTags& tags) { store_.Set(ids, tags); }
  Store ReadStore() { return store_.Read(); }

  // A signed kit whose manifest names `manifest` while its images archive
  // loads `archive` ("ID NAME" pairs) followed by `trailer`, verified.
  VerifiedKit MakeVerifiedKit(const std::vector<KitImage>& manifest, const std::vector<KitImage>& archive,
                              const std::string& trailer = "") {
    std::string text;
    for (const auto& image : archive) text += image.id + " " + image.name + "\n";
    text += trailer;
    EXPECT_FALSE(WriteFileWithSync(dir_ / "images", text, 0644));
    EXPECT_FALSE(proc::Cmd(Context::Background(), "gzip", {"-n", "-f", dir_ / "images"}).Run());
    KitContents c;
    c.manifest.nodeVersion = "3.4.1";
    c.manifest.activatorVersion = "v1.2.0";
    c.manifest.architecture = "amd64";
    c.manifest.created = "2027-01-03T12:00:00Z";
    c.manifest.images = manifest;
    c.imagesArchive = dir_ / "images.gz";
    c.signingKey = std::string(VARO_SOURCE_DIR) + "/tests/kit/keys/development_kit_signing_key.pem";
    c.mtime = 1800000000;
    EXPECT_TRUE(WriteKit(dir_ / "varo-kit.tar", c).ok());
    auto kit = VerifyKit(dir_ / "varo-kit.tar", {}, true, "amd64");
    EXPECT_TRUE(kit.ok()) << kit.error().message();
    return kit.ok() ? *kit : VerifiedKit();
  }

  testsupport::FakeImageStore store_;
  testsupport::TempDir dir_;
  NodeEnv env_;
};

TEST_F(StagedKitTest, MatchingLoadKeepsWhatWasThere) {
  const std::string other = Id('9');
  SetStore({other}, {{"busybox:1", other}});
  VerifiedKit kit = MakeVerifiedKit({{kKeeper, Id('a')}, {kAgent, Id('b')}}, {{kKeeper, Id('a')}, {kAgent, Id('b')}});
  std::vector<std::string> stages;
  Progress progress{{}, [&](const InstallProgress& p) { stages.push_back(p.Message); }};

  ASSERT_FALSE(LoadKitImages(env_, Context::Background(), kit, progress));

  EXPECT_EQ(ReadStore(),
            FakeImageStateOf({other, Id('a'), Id('b')}, {{"busybox:1", other}, {kKeeper, Id('a')}, {kAgent, Id('b')}}));
  EXPECT_NE(std::find(stages.begin(), stages.end(), "Docker images loaded."), stages.end());
}

// Each load that is not the manifest's is refused, and the store is put back
// as it was: images the load added are removed, names point where they
// pointed, images that were there (even one the kit also carries) stay.
TEST_F(StagedKitTest, MismatchedLoadIsUndone) {
  const std::string older = Id('7');
  const std::string shared = Id('8');
  struct Case {
    const char* what;
    std::vector<KitImage> archive;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an image ID that differs", {{kKeeper, Id('a')}, {kAgent, Id('d')}, {kTower, Id('c')}}, "has ID"},
      {"an image the manifest lacks",
       {{kKeeper, Id('a')}, {kAgent, Id('b')}, {kTower, Id('c')}, {"extra:1", Id('e')}},
       "not in the manifest"},
      // The agent's name still points at the older image.
      {"an image missing", {{kKeeper, Id('a')}, {kTower, Id('c')}}, "has ID " + older},
      {"a manifest name put on an image that was there",
       {{kKeeper, Id('a')}, {kAgent, shared}, {kTower, Id('c')}},
       "has ID"},
      {"a name new to the store put on an image that was there",
       {{kKeeper, Id('a')}, {kAgent, Id('b')}, {kTower, shared}},
       "has ID " + shared},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The agent's name points at an older image; another image has a name
    // of its own; the keeper image is already loaded.
    SetStore({older, shared, Id('a')}, {{kAgent, older}, {"other:1", shared}, {kKeeper, Id('a')}});
    const Store before = ReadStore();
    VerifiedKit kit = MakeVerifiedKit({{kKeeper, Id('a')}, {kAgent, Id('b')}, {kTower, Id('c')}}, c.archive);

    Error e = LoadKitImages(env_, Context::Background(), kit);

    ASSERT_TRUE(e);
    EXPECT_EQ(e.message().rfind("[E3027]", 0), 0u) << e.message();
    EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
    EXPECT_EQ(ReadStore(), before);
  }
}

// The kit changes between its verification and the load: in the gzip
// trailer (gunzip gives every line, then fails) and in the gzip magic
// (gunzip stops at once, so the feed is cut off). Either way the kit's own
// digest names the cause, and what was loaded is removed.
TEST_F(StagedKitTest, KitChangedAfterVerificationIsUndone) {
  struct Case {
    const char* what;
    bool atEnd;
  };
  for (const Case& c : {Case{"the gzip trailer", true}, Case{"the gzip magic", false}}) {
    SCOPED_TRACE(c.what);
    SetStore({}, {});
    const Store before = ReadStore();
    // For the cut-off feed: far more than gunzip reads before it gives up
    // plus what the pipe holds, and barely compressible.
    std::string filler;
    unsigned x = 12345;
    for (int line = 0; line < 4000; ++line) {
      filler += "#";
      for (int i = 0; i < 1000; ++i) {
        x = x * 1103515245u + 12345u;
        filler += "0123456789abcdef"[(x >> 16) & 15];
      }
      filler += " -\n";
    }
    VerifiedKit kit = MakeVerifiedKit({{kKeeper, Id('a')}}, {{kKeeper, Id('a')}}, c.atEnd ? "" : filler);
    const VerifiedKitMember* images = kit.FindMember(kKitImagesName);
    ASSERT_NE(images, nullptr);
    if (!c.atEnd) {
      ASSERT_GT(images->size, 1u << 20);
    }
    auto bytes = ReadFile(kit.path);
    ASSERT_TRUE(bytes.ok());
    std::string changed = *bytes;
    changed[c.atEnd ? images->offset + images->size - 1 : images->offset] ^= char(0xff);
    ASSERT_FALSE(WriteFileWithSync(kit.path, changed, 0644));

    Error e = LoadKitImages(env_, Context::Background(), kit);

    ASSERT_TRUE(e);
    EXPECT_EQ(e.message().rfind("[E3024]", 0), 0u) << e.message();
    EXPECT_EQ(ReadStore(), before);
  }
}

TEST(StagedKitFind, NamedKitElseStagedOneWhateverItIs) {
  testsupport::TempDir dir;
  InstallLayout layout = DefaultLayout();
  SetInstallRoot(layout, dir.path());
  EXPECT_EQ(FindInstallKit(layout, ""), std::nullopt);
  EXPECT_EQ(FindInstallKit(layout, "/media/usb/kit.tar"), "/media/usb/kit.tar");
  // A link at the staged path is found, so its verification refuses it.
  ASSERT_EQ(::symlink("/nowhere", StagedKitPath(layout).c_str()), 0);
  EXPECT_EQ(FindInstallKit(layout, ""), dir / "varo-kit.tar");
  auto verified = VerifyInstallKit(StagedKitPath(layout), false);
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().message().rfind("[E3020]", 0), 0u) << verified.error().message();
}

}  // namespace
}  // namespace varo
