// -make-kit against a stand-in `docker` (support/fake_image_store.h): which
// images it takes, that it pulls only the missing ones, and that every
// refusal comes before a pull and leaves no file behind.
#include "ops/make_kit.h"

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/install_layout.h"
#include "kit/kit_signature.h"
#include "kit/kit_verify.h"
#include "support/fake_image_store.h"
#include "support/temp_dir.h"

namespace varo {
namespace {

using testsupport::FakeImageId;

// Signing keys are read from the source tree, so the tests do not depend on the directory they are
// started in.
std::string KeyPath(const std::string& name) { return std::string(VARO_SOURCE_DIR) + "/tests/kit/keys/" + name; }

// Gives each test a fresh fake image store, an empty install root and an empty output directory.
// Names of the node's images are resolved once in SetUp and used as indexes into the store's
// setup.
class MakeKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.Install(env_);
    // The root must be set before the names are resolved, because an env file under it can
    // override them. Here it is empty, so names_ holds the defaults.
    SetInstallRoot(env_.layout, root_.path());
    auto names = NodeImageNames(env_, Context::Background());
    ASSERT_TRUE(names.ok()) << names.error().message();
    // The tests index names_ up to 2, so a different count must stop them here.
    ASSERT_EQ(names->size(), 3u);
    names_ = *names;
  }

  // Entries of the output directory, so a test sees a stray temporary file.
  std::vector<std::string> OutputDir() const {
    // A directory that cannot be opened gives an empty list, just like one without entries.
    std::vector<std::string> out;
    DIR* d = ::opendir(out_.path().c_str());
    while (d) {
      dirent* e = ::readdir(d);
      if (!e) break;
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    if (d) ::closedir(d);
    return out;
  }

  // Counts the recorded commands that start with pull. The total covers the store's whole life, so
  // a loop has to compare it with an earlier value.
  int Pulls() const {
    auto calls = store_.Calls();
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("pull ", 0) == 0; }));
  }

  testsupport::FakeImageStore store_;
  testsupport::TempDir root_;
  testsupport::TempDir out_;
  NodeEnv env_;
  std::vector<std::string> names_;
};

TEST_F(MakeKitTest, PullsOnlyTheMissingImageAndWritesAVerifiableKit) {
  // The third image is known by name but not held locally; only the registry has it. That makes
  // exactly one pull necessary.
  store_.Set({FakeImageId('a'), FakeImageId('b')}, {{names_[0], FakeImageId('a')}, {names_[1], FakeImageId('b')}});
  store_.SetRegistry({{names_[2], FakeImageId('c'), "amd64"}});
  MakeKitRequest request{out_ / "varo-kit.tar", KeyPath("development_kit_signing_key.pem"), "", false};
  std::vector<MadeKitImage> images;

  auto made = MakeKit(env_, Context::Background(), request, images);

  ASSERT_TRUE(made.ok()) << made.error().message();
  EXPECT_EQ(Pulls(), 1);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_FALSE(images[0].pulled);
  EXPECT_TRUE(images[2].pulled);
  // Besides the kit nothing may remain, so a temporary file left by the writing would show up
  // here.
  EXPECT_EQ(OutputDir(), std::vector<std::string>{"varo-kit.tar"});
  auto keys = BuiltInTrustedKitKeys();
  ASSERT_TRUE(keys.ok());
  auto kit = VerifyKit(request.output, *keys, false, "amd64");
  ASSERT_TRUE(kit.ok()) << kit.error().message();
  EXPECT_TRUE(kit->trustedSigner);
  // The manifest must list the images in the order of NodeImageNames, and the pulled one with the
  // id the registry gave it.
  const std::vector<KitImage> want = {{names_[0], FakeImageId('a')},
                                      {names_[1], FakeImageId('b')},
                                      {names_[2], FakeImageId('c')}};
  ASSERT_EQ(kit->manifest.images.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(kit->manifest.images[i].name, want[i].name);
    EXPECT_EQ(kit->manifest.images[i].id, want[i].id);
  }
  EXPECT_EQ(kit->manifest.architecture, "amd64");
}

TEST_F(MakeKitTest, TheInstallRootsEnvNamesTheImages) {
  ASSERT_FALSE(WriteFileWithSync(env_.layout.EnvFilePath, "VARO_WATCHTOWER_IMAGE=mirror.example/watchtower:2\n", 0644));
  auto names = NodeImageNames(env_, Context::Background());
  ASSERT_TRUE(names.ok()) << names.error().message();
  // Only the watchtower entry is overridden; an image the env file does not name keeps its
  // default.
  EXPECT_EQ(names->at(2), "mirror.example/watchtower:2");
  EXPECT_EQ(names->at(0), names_[0]);
}

// Each refusal: its code, and no pull, no save and no file left.
TEST_F(MakeKitTest, RefusalsComeBeforeAnyPullAndLeaveNothing) {
  struct Case {
    const char* what;
    std::string key;
    std::string deb;
    bool mixedArchitectures;
    bool registryDown;
    const char* code;
    const char* detail;
    int pulls;
  };
  // The mixed architectures last: the store keeps the architectures set.
  const std::vector<Case> cases = {
      {"a key that is not Ed25519", KeyPath("x25519_key.pem"), "", false, false, "[E3029]", "", 0},
      {"a key file that is missing", out_ / "no-such.pem", "", false, false, "[E3029]", "", 0},
      {"a package that is missing", "", out_ / "no-such.deb", false, false, "[E3028]", "no-such.deb", 0},
      {"a pull that fails", "", "", false, true, "[E3028]", "pull access denied", 1},
      {"images of two architectures", "", "", true, false, "[E3028]", "arm64", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The third image is again missing locally, so a kit would need a pull. Zero pulls therefore
    // shows that the refusal came first.
    store_.Set({FakeImageId('a'), FakeImageId('b')}, {{names_[0], FakeImageId('a')}, {names_[1], FakeImageId('b')}});
    // An empty registry makes the pull itself fail, the one row that expects a pull to be tried.
    store_.SetRegistry(c.registryDown ? std::vector<std::vector<std::string>>{}
                                      : std::vector<std::vector<std::string>>{{names_[2], FakeImageId('c'), "amd64"}});
    // The differing image is already local, so the mismatch can be found without fetching the
    // third.
    if (c.mixedArchitectures) store_.SetArchitecture(FakeImageId('b'), "arm64");
    // The store keeps its log between rows, so each row looks only at calls made after this point.
    const auto callsBefore = store_.Calls().size();
    const int pullsBefore = Pulls();
    MakeKitRequest request{out_ / "varo-kit.tar", c.key, c.deb, false};
    std::vector<MadeKitImage> images;

    auto made = MakeKit(env_, Context::Background(), request, images);

    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().message().rfind(c.code, 0), 0u) << made.error().message();
    // Rows with an empty detail pass here, as an empty string is found in any text; for them the
    // code is the check.
    EXPECT_NE(made.error().message().find(c.detail), std::string::npos) << made.error().message();
    EXPECT_EQ(Pulls(), pullsBefore + c.pulls);
    EXPECT_TRUE(OutputDir().empty());
    auto calls = store_.Calls();
    EXPECT_FALSE(std::any_of(calls.begin() + static_cast<std::ptrdiff_t>(callsBefore), calls.end(),
                             [](const std::string& l) { return l.rfind("save", 0) == 0; }));
    // Rows that name a key or package must fail on that file before docker is run at all, even to
    // list images. The other rows have to ask docker first.
    if (c.key.size() + c.deb.size() > 0) {
      EXPECT_EQ(calls.size(), callsBefore) << "docker ran before the inputs were checked";
    }
    store_.Set({}, {});
  }
}

}  // namespace
}  // namespace varo
