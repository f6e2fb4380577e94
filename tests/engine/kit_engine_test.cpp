// The offline install kit on a real engine, as operators use it: the
// program makes a kit from the stub images, and an install on a host whose
// engine cannot reach the images' registry (their default names resolve
// nowhere) takes them from it. Every kit that is damaged, untrusted or for
// another machine is refused with its code and leaves the install root and
// Docker's images as they were.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/file_util.h"
#include "core/install_layout.h"
#include "engine_fixture.h"
#include "kit/kit_signature.h"
#include "kit/kit_tar.h"
#include "kit/kit_verify.h"
#include "kit/kit_writer.h"
#include "kit/manifest.h"
#include "varo/build_config.h"

namespace varo::engine_test {
namespace {

using ::testing::HasSubstr;

const std::vector<std::string> kDefaultImages = {
    std::string(build::kRegistryHost) + "/varo-edge/nodekeeper:v1.2.0",
    std::string(build::kRegistryHost) + "/varo-edge/system-agent:v1.2.0",
    std::string(build::kRegistryHost) + "/varo-edge/watchtower:v1.0",
};

std::string KeyPath(const std::string& name) { return std::string(VARO_SOURCE_DIR) + "/tests/kit/keys/" + name; }

ProcessResult Program(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VARO_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv);
}

// Every image ID with its names, as `docker images` lists them.
std::string ImageListing() {
  ProcessResult r = RunProgram(
      {"docker", "images", "-a", "--no-trunc", "--format", "{{.ID}} {{.Repository}}:{{.Tag}}"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::string_view rest = r.out;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    if (end != 0) lines.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The install root's entries, each with its content's digest.
std::string RootListing(const std::string& root) {
  std::string out;
  for (const auto& name : DirEntries(root)) out += name + " " + Sha256Of(root + "/" + name) + "\n";
  return out;
}

std::string ImageId(const std::string& ref) {
  ProcessResult r = RunProgram({"docker", "image", "inspect", "--format", "{{.Id}}", ref});
  std::string id = r.out;
  while (!id.empty() && id.back() == '\n') id.pop_back();
  return r.status == 0 ? id : std::string();
}

class KitEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    layout = DefaultLayout();
    // The stub images under their default names, whatever an earlier test
    // removed.
    const std::string archive = scratch + "/stub-images.tar.gz";
    StageImageArchive(archive);
    ASSERT_EQ(RunProgram({"sh", "-c", "gunzip -c '" + archive + "' | docker load"}).status, 0);
    ASSERT_FALSE(MkdirAll(layout.InstallRoot, 0755));
    key = scratch + "/masterKey.bin";
    WriteMasterKey(key, "device certificate for the kit");
  }

  // A kit made by the program from the images in the engine.
  std::string MakeKit(const std::string& name, const std::vector<std::string>& extra) {
    const std::string path = scratch + "/" + name;
    std::vector<std::string> args = {"-make-kit", path};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessResult r = Program(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Kit written to " + path));
    return path;
  }

  VerifiedKit Verified(const std::string& path) {
    auto kit = VerifyKit(path, {}, true, HostDockerArchitecture());
    EXPECT_TRUE(kit.ok()) << kit.error().message();
    return kit.ok() ? *kit : VerifiedKit();
  }

  void RemoveDefaultImages() {
    for (const auto& image : kDefaultImages) RunProgram({"docker", "rmi", "-f", image});
    for (const auto& image : kDefaultImages) ASSERT_FALSE(ImagePresent(image)) << image;
  }

  std::string InstallFile(const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json config = {{"AuthMethod", "AUTO_PROVISION"}, {"MasterKeyFile", key}, {"AutoStart", true}};
    for (const auto& [k, v] : extra.items()) config[k] = v;
    const std::string path = scratch + "/install.json";
    EXPECT_FALSE(WriteFileWithSync(path, config.dump(), 0644));
    return path;
  }

  InstallLayout layout;
  std::string key;
};

TEST_F(KitEngineTest, InstallsFromASignedKitWithoutTheRegistry) {
  const std::string kit = MakeKit("kit.tar", {"-sign-key", KeyPath("development_kit_signing_key.pem")});
  const VerifiedKit verified = Verified(kit);
  ASSERT_EQ(verified.manifest.images.size(), kDefaultImages.size());
  RemoveDefaultImages();
  ASSERT_EQ(RunProgram({"cp", kit, layout.InstallRoot + "/varo-kit.tar"}).status, 0);

  ProcessResult r = Program({"-install-config", InstallFile()});

  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const auto& image : verified.manifest.images) EXPECT_EQ(ImageId(image.name), image.id) << image.name;
  EXPECT_FALSE(Exists(layout.InstallRoot + "/varo-kit.tar")) << "a staged kit is removed after the install";
  EXPECT_EQ(ContainerStatus("nodekeeper"), "running");
}

TEST_F(KitEngineTest, UnsignedKitNamedByTheInstallFileWhenAllowed) {
  const std::string kit = MakeKit("unsigned.tar", {});
  RemoveDefaultImages();

  ProcessResult r = Program({"-install-config", InstallFile({{"Kit", kit}, {"AllowUnsignedKit", true}})});

  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const auto& image : kDefaultImages) EXPECT_TRUE(ImagePresent(image)) << image;
  EXPECT_TRUE(Exists(kit)) << "a kit the install file names stays where it is";
}

// An install that fails after the kit's images went in reports their load
// among the steps it took (and keeps them), also when it fails before the
// node's files: here a directory stands where the credential goes.
TEST_F(KitEngineTest, FailureAfterTheLoadReportsTheLoad) {
  const std::string kit = MakeKit("kit.tar", {"-sign-key", KeyPath("development_kit_signing_key.pem")});
  const VerifiedKit verified = Verified(kit);
  RemoveDefaultImages();
  ASSERT_FALSE(MkdirAll(layout.MasterKeyPath, 0755));
  ASSERT_EQ(RunProgram({"cp", kit, layout.InstallRoot + "/varo-kit.tar"}).status, 0);

  ProcessResult r = Program({"-install-config", InstallFile(), "-json"});

  EXPECT_EQ(r.status, 1) << r.out << r.err;
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  std::vector<std::string> ids;
  for (const auto& a : j["actions"]) ids.push_back(a["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"node.install", "images.load"})) << r.out;
  EXPECT_EQ(j["changed"], true);
  EXPECT_EQ(j["error"]["code"], "E3005") << r.out;
  for (const auto& image : verified.manifest.images) EXPECT_EQ(ImageId(image.name), image.id) << image.name;
  EXPECT_TRUE(Exists(layout.InstallRoot + "/varo-kit.tar")) << "the kit stays until an install succeeds";
}

// Each refused kit: its code, and the install root and Docker's images as
// they were before the install (the kit itself stays staged).
TEST_F(KitEngineTest, RefusedKitsChangeNothing) {
  const std::string signedKit = MakeKit("signed.tar", {"-sign-key", KeyPath("development_kit_signing_key.pem")});
  const std::string untrusted = MakeKit("untrusted.tar", {"-sign-key", KeyPath("untrusted_kit_signing_key.pem")});
  const std::string unsignedKit = MakeKit("unsigned.tar", {});
  const VerifiedKit verified = Verified(signedKit);

  // Kits the program would never make, signed with the trusted key: the
  // same images under a manifest for arm64, and one whose manifest has
  // another ID for the system agent.
  const std::string images = scratch + "/images.tar.gz";
  {
    std::string bytes;
    ASSERT_FALSE(StreamKitMember(verified, kKitImagesName, [&](std::string_view piece) {
      bytes.append(piece);
      return Error();
    }));
    ASSERT_FALSE(WriteFileWithSync(images, bytes, 0644));
  }
  auto writeVariant = [&](const std::string& name, auto change) {
    KitContents c;
    c.manifest = verified.manifest;
    c.manifest.members.clear();
    change(c.manifest);
    c.imagesArchive = images;
    c.signingKey = KeyPath("development_kit_signing_key.pem");
    c.mtime = 1800000000;
    const std::string path = scratch + "/" + name;
    auto written = WriteKit(path, c);
    EXPECT_TRUE(written.ok()) << written.error().message();
    return path;
  };
  const std::string arm64 = writeVariant("arm64.tar", [](KitManifest& m) { m.architecture = "arm64"; });
  const std::string otherId = writeVariant("other-id.tar",
                                           [](KitManifest& m) { m.images[1].id = "sha256:" + std::string(64, '0'); });

  // Where each member's data lies in the signed kit.
  const std::uint64_t manifestSize = SerializeKitManifest(verified.manifest).size();
  const std::uint64_t manifestAt = kTarBlockSize;
  const std::uint64_t signatureAt = manifestAt + (manifestSize + kTarBlockSize - 1) / kTarBlockSize * kTarBlockSize +
                                    kTarBlockSize;
  const VerifiedKitMember* imagesMember = verified.FindMember(kKitImagesName);
  ASSERT_NE(imagesMember, nullptr);

  struct Case {
    std::string what;
    std::string kit;
    std::int64_t flip;  // byte to change, -1 for none
    std::string code;
  };
  const std::vector<Case> cases = {
      {"a byte of the manifest changed", signedKit, std::int64_t(manifestAt + manifestSize / 2), "[E3021]"},
      {"a byte of the signature changed", signedKit, std::int64_t(signatureAt + kEd25519PublicKeySize + 10), "[E3021]"},
      {"a byte of the images archive changed", signedKit, std::int64_t(imagesMember->offset + imagesMember->size / 2),
       "[E3024]"},
      {"signed by a key the build does not trust", untrusted, -1, "[E3022]"},
      {"unsigned while a key is trusted", unsignedKit, -1, "[E3023]"},
      {"a manifest for arm64", arm64, -1, "[E3026]"},
      {"an image ID that differs from the manifest", otherId, -1, "[E3027]"},
  };
  RemoveDefaultImages();
  const std::string staged = layout.InstallRoot + "/varo-kit.tar";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(RunProgram({"cp", c.kit, staged}).status, 0);
    if (c.flip >= 0) {
      std::string bytes = Slurp(staged);
      ASSERT_LT(std::uint64_t(c.flip), bytes.size());
      bytes[std::size_t(c.flip)] = static_cast<char>(~bytes[std::size_t(c.flip)]);
      ASSERT_FALSE(WriteFileWithSync(staged, bytes, 0644));
    }
    const std::string root = RootListing(layout.InstallRoot);
    const std::string store = ImageListing();

    ProcessResult r = Program({"-install-config", InstallFile()});

    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.out + r.err, HasSubstr(c.code));
    EXPECT_EQ(RootListing(layout.InstallRoot), root);
    EXPECT_EQ(ImageListing(), store);
    ASSERT_EQ(::unlink(staged.c_str()), 0);
  }
}

}  // namespace
}  // namespace varo::engine_test
