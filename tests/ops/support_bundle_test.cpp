#include "ops/support_bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include "core/install_layout.h"
#include "support/sandbox.h"
#include "varo/build_config.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadText;
using testing::Sandbox;
using testing::WriteText;

// Every file of an extracted bundle, by name below its top directory.
std::map<std::string, std::string> Extract(const std::string& archive, const std::string& dir) {
  fs::create_directories(dir);
  EXPECT_EQ(std::system(("tar -xzf " + archive + " -C " + dir).c_str()), 0);
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir + "/varo-support")) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir + "/varo-support").string()] = ReadText(e.path());
  }
  return files;
}

TEST(SupportBundle, HoldsTheNodesStateWithoutCredentialsOrSecrets) {
  Sandbox sb;
  const InstallLayout& p = sb.env().layout;
  const std::string password(build::kMessagingPassword);
  const std::string credential = "\x01\x02credential-bytes-7f3a\x03";
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJhZG1pbiJ9.c2lnbmF0dXJl";
  WriteText(p.ComposeFilePath, "services:\n  nodekeeper:\n    environment:\n      - NATS_PASSWORD=" + password + "\n");
  WriteText(p.EnvFilePath, "VARO_NODEKEEPER_IMAGE=mirror/nk:v1\nREGISTRY_TOKEN=abc123\n");
  WriteText(p.MasterKeyPath, credential, 0600);
  WriteText(p.AuthInfoPath, credential, 0600);
  WriteText(p.InstallationMetadataPath, R"({"auth_method": "AUTO_PROVISION"})");
  WriteText(p.ProvisionStatePath, R"({"provision": {"state": "REG_OK"}})");
  WriteText(p.ActivatorConfigPath, R"({"deviceId": "d1", "hwModel": "M1"})");
  WriteText(sb.dir() + "/debuglog/varo-api-debug-1.log", "Authorization: Bearer " + token + "\n", 0600);
  WriteText(sb.dir() + "/debuglog/downloaded.bin", credential, 0600);
  sb.SetContainers("nodekeeper|Up 1 minute\n");
  const std::string newest = R"({"operation":"restart","result":"ok"})"
                             "\n";
  const std::string older = R"({"operation":"install","result":"ok"})"
                            "\n";
  WriteText(sb.env().operationsJournal, newest, 0600);
  WriteText(sb.env().operationsJournal + ".1", older, 0600);

  const std::string bundle = sb.dir() + "/bundle.tar.gz";
  Error e = WriteSupportBundle(sb.env(), bundle, sb.dir() + "/debuglog");
  ASSERT_FALSE(e) << e.message();
  EXPECT_EQ(testing::ModeOf(bundle), 0600u);

  auto files = Extract(bundle, sb.dir() + "/x");
  for (const char* name : {"versions.txt", "device.txt", "docker-version.txt", "docker-ps.txt", "compose-logs.txt",
                           "docker-compose.yml", "env", "installation.json", "provision_state.json",
                           "varo-node-activator.json", "debug-logs/varo-api-debug-1.log", "MISSING.txt"}) {
    EXPECT_TRUE(files.count(name)) << name;
  }
  EXPECT_EQ(files["operations.jsonl"], newest);
  EXPECT_EQ(files["operations.jsonl.1"], older);
  EXPECT_FALSE(files.count("debug-logs/downloaded.bin"));
  EXPECT_THAT(files["docker-compose.yml"], HasSubstr("NATS_PASSWORD=***"));
  EXPECT_THAT(files["env"], HasSubstr("VARO_NODEKEEPER_IMAGE=mirror/nk:v1\nREGISTRY_TOKEN=***"));
  EXPECT_THAT(files["compose-logs.txt"], HasSubstr("fatal: no credential file"));
  EXPECT_THAT(files["versions.txt"], HasSubstr(std::string(build::kVersion)));
  // No install error was recorded.
  EXPECT_EQ(files["MISSING.txt"],
            "last_install_error.txt: open " + p.LastInstallErrorPath + ": no such file or directory\n");
  for (const auto& [name, data] : files) {
    EXPECT_THAT(data, Not(HasSubstr(password))) << name;
    EXPECT_THAT(data, Not(HasSubstr("credential-bytes-7f3a"))) << name;
    EXPECT_THAT(data, Not(HasSubstr(token.substr(0, 20)))) << name;
    EXPECT_THAT(data, Not(HasSubstr("abc123"))) << name;
  }
}

TEST(SupportBundle, NeverReplacesAnExistingFile) {
  Sandbox sb;
  const std::string existing = sb.dir() + "/taken.tar.gz";
  WriteText(existing, "keep me");
  fs::create_symlink(sb.dir() + "/target", sb.dir() + "/link.tar.gz");
  for (const std::string& path : {existing, sb.dir() + "/link.tar.gz"}) {
    Error e = WriteSupportBundle(sb.env(), path);
    EXPECT_THAT(e.message(), HasSubstr("[E1003] Failed to create file: open " + path)) << path;
  }
  EXPECT_EQ(ReadText(existing), "keep me");
  EXPECT_FALSE(fs::exists(sb.dir() + "/target"));
}

// A bundle that cannot be written is removed from the directory it was
// made in, even when the link the operator named now leads elsewhere: the
// file found there under the same name is somebody else's.
TEST(SupportBundle, AFailedBundleIsRemovedFromTheDirectoryItWasMadeIn) {
  Sandbox sb;
  fs::create_directories(sb.dir() + "/made");
  fs::create_directories(sb.dir() + "/other");
  WriteText(sb.dir() + "/other/bundle.tar.gz", "keep me");
  fs::create_directory_symlink(sb.dir() + "/made", sb.dir() + "/out");
  NodeEnv& env = sb.env();
  env.command = [&sb, run = env.command](const Context& ctx, const std::string& program,
                                         const std::vector<std::string>& args) {
    if (fs::is_symlink(sb.dir() + "/out")) {
      fs::remove(sb.dir() + "/out");
      fs::create_directory_symlink(sb.dir() + "/other", sb.dir() + "/out");
    }
    return run(ctx, program, args);
  };
  // Writes of more than a few KiB fail (EFBIG instead of SIGXFSZ).
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  const rlimit small{4096, saved.rlim_max};
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &small);
  Error e = WriteSupportBundle(env, sb.dir() + "/out/bundle.tar.gz", sb.dir() + "/debuglog");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_THAT(e.message(), HasSubstr("[E1003] Failed to create file: write: "));
  EXPECT_FALSE(fs::exists(sb.dir() + "/made/bundle.tar.gz"));
  EXPECT_EQ(ReadText(sb.dir() + "/other/bundle.tar.gz"), "keep me");
}

}  // namespace
}  // namespace varo
