#include "content/compose.h"
#include "compose_source.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

#include "content/embedded.h"
#include "core/file_util.h"
#include "test_util.h"
#include "varo/build_config.h"

namespace varo {
namespace {

using testing::ModeOf;
using testing::Slurp;
using testing::TempDir;

TEST(UnwrapComposeDefault, Cases) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"${X:-repo/img:v2}", "repo/img:v2"},
      {"${X-repo/img}", "repo/img"},
      {"${X}", ""},
      {"  repo/img:v3 \t\n", "repo/img:v3"},
      {" ${X:-a:-b} ", "a:-b"},  // the first ":-" separates
      {"${X-a:-b}", "b"},        // ":-" is looked for before "-"
      {"${X:-}", ""},
      {"${X:-img", "${X:-img"},  // not closed: returned as it stands
      {"X:-img}", "X:-img}"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unwrapComposeDefault(c.in), c.want) << c.in;
  }
}

// The second service carries the tag v9, so a version taken from the wrong service would show up
// in the result.
std::string ComposeWithImage(const std::string& image) {
  return "services:\n  nodekeeper:\n    image: \"" + image + "\"\n  other:\n    image: x:v9\n";
}

TEST(ExtractNodekeeperVersion, Cases) {
  // In the first case the default is unwrapped, the text after the last colon is
  // v1.1.0_20260915.1, and the cut at the first underscore leaves v1.1.0. An underscore at the
  // very start does not cut, so "_abc" stays whole. A missing service, a missing tag or broken
  // YAML gives an empty string, not an error.
  const struct {
    std::string compose;
    const char* want;
  } cases[] = {
      {ComposeWithImage("${IMG:-reg.example/varo-edge/nodekeeper:v1.1.0_20260915.1}"), "v1.1.0"},
      {ComposeWithImage("reg.example/varo-edge/nodekeeper:v2.0.0"), "v2.0.0"},
      // A registry port without a tag: the text after the last ":".
      {ComposeWithImage("registry:5000/varo-edge/nodekeeper"), "5000/varo-edge/nodekeeper"},
      {ComposeWithImage("img:_abc"), "_abc"},
      {ComposeWithImage("img:v1_a_b"), "v1"},
      {ComposeWithImage("img"), ""},
      {ComposeWithImage("img:"), ""},
      {ComposeWithImage("${IMG}"), ""},
      {ComposeWithImage(""), ""},
      {"services:\n  other:\n    image: x:v9\n", ""},
      {"services: [1, 2]\n", ""},
      {"services:\n  nodekeeper: [\n", ""},  // does not parse
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractNodekeeperVersion(c.compose), c.want) << c.compose;
  }
}

TEST(ComposeTemplate, DefinesTheNodeWithTheBuildSettings) {
  const std::string tmpl(content::ComposeTemplate());
  const YAML::Node doc = YAML::Load(tmpl);
  ASSERT_TRUE(doc.IsMap());
  EXPECT_EQ(doc["version"].as<std::string>(), "3.8");
  EXPECT_EQ(doc.size(), 3u);  // version, services, networks
  ASSERT_EQ(doc["services"].size(), 3u);

  const std::string registry(build::kRegistryHost);
  const struct {
    const char* service;
    std::string image;
  } images[] = {
      {"nodekeeper", "${VARO_NODEKEEPER_IMAGE:-" + registry + "/varo-edge/nodekeeper:v1.2.0}"},
      {"system-agent", "${VARO_SYSTEM_AGENT_IMAGE:-" + registry + "/varo-edge/system-agent:v1.2.0}"},
      {"watchtower", "${VARO_WATCHTOWER_IMAGE:-" + registry + "/varo-edge/watchtower:v1.0}"},
  };
  for (const auto& i : images) {
    const YAML::Node svc = doc["services"][i.service];
    EXPECT_EQ(svc["image"].as<std::string>(), i.image);
    EXPECT_EQ(svc["container_name"].as<std::string>(), i.service);
    EXPECT_EQ(svc["restart"].as<std::string>(), "unless-stopped");
  }

  bool has_password = false;
  for (const YAML::Node& env : doc["services"]["nodekeeper"]["environment"]) {
    if (env.as<std::string>() == "NATS_PASSWORD=" + std::string(build::kMessagingPassword)) {
      has_password = true;
    }
  }
  EXPECT_TRUE(has_password);
  EXPECT_EQ(doc["services"]["watchtower"]["networks"]["varo_network"]["ipv4_address"].as<std::string>(), "10.10.0.30");
  EXPECT_EQ(doc["networks"]["varo_network"]["ipam"]["config"][0]["subnet"].as<std::string>(), "10.10.0.0/16");
  EXPECT_EQ(extractNodekeeperVersion(tmpl), "v1.2.0");
}

// The .env assignments must name exactly the defaults of the Compose file,
// so that a fresh .env changes nothing.
TEST(EnvFileContent, MatchesTheComposeDefaults) {
  const std::string env(content::EnvFileContent());
  ASSERT_FALSE(env.empty());
  EXPECT_EQ(env.back(), '\n');

  std::vector<std::string> lines;
  for (size_t start = 0; start < env.size();) {
    const size_t end = env.find('\n', start);
    lines.push_back(env.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 11u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(lines[i].rfind('#', 0), 0u) << lines[i];
  EXPECT_EQ(lines[0], "# VARO Node container images.");
  EXPECT_EQ(lines[6].rfind("#   VARO_NODEKEEPER_IMAGE=", 0), 0u);
  EXPECT_EQ(lines[7], "");

  const YAML::Node services = YAML::Load(std::string(content::ComposeTemplate()))["services"];
  const struct {
    const char* var;
    const char* service;
  } vars[] = {{"VARO_NODEKEEPER_IMAGE", "nodekeeper"},
              {"VARO_SYSTEM_AGENT_IMAGE", "system-agent"},
              {"VARO_WATCHTOWER_IMAGE", "watchtower"}};
  for (int i = 0; i < 3; ++i) {
    const std::string want = std::string(vars[i].var) + "=" +
                             unwrapComposeDefault(services[vars[i].service]["image"].as<std::string>());
    EXPECT_EQ(lines[8 + i], want);
  }
}

// The node's own directories are mounted from the install root; everything
// else, and the template itself at the default root, stays as it is.
TEST(RenderComposeFile, NodeDirectoriesFollowTheInstallRoot) {
  // For the default root the result must equal the template byte for byte, not just as parsed
  // YAML.
  EXPECT_EQ(*RenderComposeFile(kDefaultInstallRoot), content::ComposeTemplate());

  const struct {
    std::string root;
    std::string res;  // the mount as YAML reads it
    std::string data;
  } cases[] = {
      {"/data/node", "/data/node/res:/opt/Morvel/nodekeeper/res", "/data/node/data:/opt/Morvel/nodekeeper/data"},
      // Quoted for YAML; "$" doubled so that Compose does not expand it.
      {"/data/my \"node\" $HOME", "/data/my \"node\" $$HOME/res:/opt/Morvel/nodekeeper/res",
       "/data/my \"node\" $$HOME/data:/opt/Morvel/nodekeeper/data"},
  };
  const YAML::Node original = YAML::Load(std::string(content::ComposeTemplate()));
  for (const auto& c : cases) {
    auto text = RenderComposeFile(c.root);
    ASSERT_TRUE(text.ok()) << text.error().message();
    YAML::Node doc = YAML::Load(*text);
    std::vector<std::string> volumes = doc["services"]["nodekeeper"]["volumes"].as<std::vector<std::string>>();
    std::vector<std::string> want = original["services"]["nodekeeper"]["volumes"].as<std::vector<std::string>>();
    // The node's own mounts are the first two entries of the list, res and then data. Reordering
    // the volumes in the template breaks these indexes.
    want[0] = c.res;
    want[1] = c.data;
    EXPECT_EQ(volumes, want) << c.root;
    // Only those two lines differ.
    doc["services"]["nodekeeper"]["volumes"] = original["services"]["nodekeeper"]["volumes"];
    // With the original volumes put back, the two documents must dump to the same text, so a
    // change made anywhere else would show.
    EXPECT_EQ(YAML::Dump(doc), YAML::Dump(original)) << c.root;
  }

  // Compose separates the host path from the container path with a colon, so a root that contains
  // one cannot be written as a mount.
  auto bad = RenderComposeFile("/data/a:b");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "install location must not contain \":\": \"/data/a:b\"");
}

TEST(RenderComposeFile, WrittenForTheRootItIsGiven) {
  TempDir dir;
  ASSERT_FALSE(CreateDockerComposeFile(dir / "docker-compose.yml", dir / ".env", "/data/node"));
  EXPECT_EQ(Slurp(dir / "docker-compose.yml"), *RenderComposeFile("/data/node"));
  // A relative install root is refused, even though the same call with an absolute root has just
  // succeeded.
  EXPECT_TRUE(CreateDockerComposeFile(dir / "docker-compose.yml", dir / ".env", "relative"));
}

// Members are initialised in the order they are declared, so dir_ must stay ahead of the two paths
// built from it. The node directory does not exist at first, which leaves creating it to the code
// under test.
class ComposeFilesTest : public ::testing::Test {
 protected:
  TempDir dir_;
  std::string compose_ = dir_ / "node/docker-compose.yml";
  std::string env_ = dir_ / "node/.env";
};

TEST_F(ComposeFilesTest, WritesTemplateAndEnvIntoNewDirectory) {
  ASSERT_FALSE(CreateDockerComposeFile(compose_, env_));
  EXPECT_EQ(Slurp(compose_), content::ComposeTemplate());
  EXPECT_EQ(Slurp(env_), content::EnvFileContent());
  // The process umask is taken off the requested 0644: a umask of 022 leaves 0644, and 077 leaves
  // 0600.
  EXPECT_EQ(ModeOf(compose_), 0644 & ~testing::CurrentUmask());
  EXPECT_EQ(ModeOf(env_), 0644 & ~testing::CurrentUmask());
}

TEST_F(ComposeFilesTest, ReinstallRewritesComposeButKeepsEditedEnv) {
  ASSERT_TRUE(!MkdirAll(dir_ / "node"));
  const std::string edited = "VARO_NODEKEEPER_IMAGE=mirror.example/nk:v9\n";
  // Mode 0600 differs from what a new .env would get under a common umask, so both the content and
  // the mode show whether the file was left alone.
  ASSERT_TRUE(!WriteFileWithSync(env_, edited, 0600));
  ASSERT_TRUE(!WriteFileWithSync(compose_, "stale", 0644));

  ASSERT_FALSE(CreateDockerComposeFile(compose_, env_));
  EXPECT_EQ(Slurp(compose_), content::ComposeTemplate());
  EXPECT_EQ(Slurp(env_), edited);
  EXPECT_EQ(ModeOf(env_), 0600);
}

TEST_F(ComposeFilesTest, Failures) {
  ASSERT_TRUE(!WriteFileWithSync(dir_ / "file", "x", 0644));
  const std::string below_file = dir_ / "file/sub";

  Error err = CreateDockerComposeFile(below_file + "/docker-compose.yml", env_);
  EXPECT_EQ(err.message().rfind("failed to create directory: ", 0), 0u) << err.message();

  err = WriteDockerEnvFile(dir_ / "file/.env");
  EXPECT_EQ(err.message(),
            "failed to stat " + (dir_ / "file/.env") + ": stat " + (dir_ / "file/.env") + ": not a directory");

  // A directory in the place of the Compose file cannot be replaced.
  ASSERT_TRUE(!MkdirAll(compose_));
  err = CreateDockerComposeFile(compose_, env_);
  EXPECT_EQ(err.message().rfind("failed to write docker-compose file: ", 0), 0u) << err.message();
  EXPECT_FALSE(PathExists(env_));
}

}  // namespace
}  // namespace varo
