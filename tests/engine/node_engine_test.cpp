// The node's lifecycle on a real Docker engine with the stub node images:
// install (offline archive and local registry, through the program's
// automated install), restart, credential update with and without rollback,
// unlink and removal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ops/automated_install.h"
#include "core/context.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "core/models.h"
#include "device/device_id.h"
#include "device/device_model.h"
#include "engine_fixture.h"
#include "support/process_ended.h"
#include "node/compose_command.h"
#include "node/credential_update.h"
#include "node/install.h"
#include "node/lifecycle.h"
#include "node/status.h"
#include "node/unlink.h"
#include "node/status.h"
#include "node/types.h"
#include "varo/build_config.h"

// Drives the node manager against a real engine and judges the result from outside it: files and
// modes on disk, container states and IDs, images and networks as the docker CLI reports them.
// Tests put a node in place, either through the manager directly or through the automated install,
// then act on it and check that it runs and that its agent reaches REG_OK. Paths() and Timings()
// are shared by the whole process, so the fixture resets the first and saves and restores the
// second around each test. The stub agent's behaviour is steered through SetStubControl, and its
// stub-read file tells which credential it really read. The last test instead spawns the program
// as a child process, because it has to send it a signal.
extern char** environ;

namespace varo::engine_test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The archive install must make exactly these names present, and a removal must make them absent
// again. The names and tags have to stay in step with what the install uses by default, or both
// checks lose their meaning.
const std::vector<std::string> kDefaultImages = {
    std::string(build::kRegistryHost) + "/varo-edge/nodekeeper:v1.2.0",
    std::string(build::kRegistryHost) + "/varo-edge/system-agent:v1.2.0",
    std::string(build::kRegistryHost) + "/varo-edge/watchtower:v1.0",
};

// Each call starts a fresh ten-minute deadline, so the steps of one test do not eat into each
// other's time.
Context LongContext() { return Context::WithTimeout(Context::Background(), std::chrono::minutes(10)); }

nlohmann::json Metadata(const InstallLayout& layout) {
  return nlohmann::json::parse(Slurp(layout.InstallationMetadataPath), nullptr, false);
}

class NodeEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    nodeEnv.layout = DefaultLayout();
    nodeEnv.timings.provisionPollInterval = std::chrono::milliseconds(1000);
    // The pause that lets containers failing at once show as stopped: the
    // stub images never fail at start, so the installs here skip it.
    nodeEnv.timings.servicesStartupWait = std::chrono::milliseconds(0);
  }

  // Installs and starts the node from the staged archive with the given
  // credential file.
  void InstallNode(const AuthMethod& method, const std::string& credential) {
    ASSERT_FALSE(MkdirAll(nodeEnv.layout.InstallRoot, 0755));
    StageImageArchive(nodeEnv.layout.ImagesTarballPath);
    Error err = varo::InstallNode(nodeEnv, LongContext(), StartedInstall(method, credential, nodeEnv.layout));
    ASSERT_FALSE(err) << err.message();
    ExpectConnected();
  }

  void ExpectRunning() {
    auto status = ServiceStatus(nodeEnv, Context::Background());
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, "Running");
    for (const auto& name : requiredContainers) EXPECT_EQ(ContainerStatus(std::string(name)), "running") << name;
  }

  void ExpectConnected() {
    auto [status, connected] = WaitForProvisionConnected(nodeEnv, LongContext(), std::chrono::seconds(30),
                                                         std::chrono::seconds(1));
    EXPECT_TRUE(connected) << status.Error;
    EXPECT_TRUE(status.ContainerRunning);
    EXPECT_EQ(status.ProvisionState, "REG_OK");
  }

  // The automated install with a configuration file; its exit status and
  // standard output.
  std::pair<int, std::string> AutomatedInstall(const std::string& method, const std::string& keyField,
                                               const std::string& credential, const std::string& location = "") {
    nlohmann::json config = {{"AuthMethod", method}, {keyField, credential}, {"AutoStart", true}};
    if (!location.empty()) config["InstallLocation"] = location;
    const std::string path = scratch + "/install.json";
    EXPECT_FALSE(WriteFileWithSync(path, config.dump(), 0644));
    ::testing::internal::CaptureStdout();
    int status = HandleAutomatedInstall(nodeEnv, path);
    return {status, ::testing::internal::GetCapturedStdout()};
  }
};

// What an install leaves on the host, whichever way the images came.
void ExpectInstalledFiles(const InstallLayout& p, const std::string& credentialPath, const std::string& credentialBytes,
                          const std::string& method) {
  for (const auto& dir : {p.InstallRoot, p.ResDir, p.DataDir}) EXPECT_TRUE(IsDirectory(dir)) << dir;
  EXPECT_EQ(Slurp(credentialPath), credentialBytes);
  EXPECT_EQ(ModeOf(credentialPath), 0600u);
  EXPECT_THAT(Slurp(p.ActivatorConfigPath), HasSubstr(GetDeviceUID()));
  if (ReadDeviceModel() != kDefaultDeviceModel) {
    EXPECT_TRUE(Exists(p.BoardFilePath));
  }
  for (const auto& file : kPayloadFiles) EXPECT_TRUE(IsRegularFile(file)) << file;
  EXPECT_EQ(ModeOf(p.ComposeFilePath), 0644u);
  EXPECT_TRUE(IsRegularFile(p.EnvFilePath));
  EXPECT_FALSE(Exists(p.ImagesTarballPath));
  EXPECT_FALSE(Exists(p.LastInstallErrorPath));
  nlohmann::json meta = Metadata(p);
  EXPECT_EQ(meta.value("auth_method", ""), method);
  EXPECT_EQ(meta.value("install_location", ""), p.InstallRoot);
}

TEST_F(NodeEngineTest, AutomatedInstallFromStagedArchiveAndAgainOverIt) {
  for (const auto& image : kDefaultImages) RunProgram({"docker", "rmi", image});
  ASSERT_FALSE(MkdirAll(nodeEnv.layout.InstallRoot, 0755));
  StageImageArchive(nodeEnv.layout.ImagesTarballPath);
  const std::string key = scratch + "/masterKey.bin";
  WriteMasterKey(key, "first device certificate");

  auto [status, out] = AutomatedInstall("AUTO_PROVISION", "MasterKeyFile", key);
  ASSERT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("Installation completed successfully.\n"));
  ExpectInstalledFiles(nodeEnv.layout, nodeEnv.layout.MasterKeyPath, Slurp(key), "AUTO_PROVISION");
  for (const auto& image : kDefaultImages) EXPECT_TRUE(ImagePresent(image)) << image;
  ExpectRunning();
  ExpectConnected();

  // A second install over the running node replaces the credential and the
  // Compose file (keeping the old one as a backup) and runs again.
  const std::string compose = Slurp(nodeEnv.layout.ComposeFilePath);
  const std::string env = Slurp(nodeEnv.layout.EnvFilePath);
  WriteMasterKey(key, "second device certificate");
  StageImageArchive(nodeEnv.layout.ImagesTarballPath);
  std::tie(status, out) = AutomatedInstall("AUTO_PROVISION", "MasterKeyFile", key);
  ASSERT_EQ(status, 0) << out;
  ExpectInstalledFiles(nodeEnv.layout, nodeEnv.layout.MasterKeyPath, Slurp(key), "AUTO_PROVISION");
  EXPECT_EQ(Slurp(nodeEnv.layout.ComposeFilePath + ".bak"), compose);
  EXPECT_EQ(Slurp(nodeEnv.layout.EnvFilePath), env);
  ExpectRunning();
  ExpectConnected();
}

TEST_F(NodeEngineTest, AutomatedInstallFromLocalRegistry) {
  const std::string registry = RegistryAddress();
  const std::vector<std::string> images = {registry + "/varo-edge/nodekeeper:v1.2.0",
                                           registry + "/varo-edge/system-agent:v1.2.0",
                                           registry + "/varo-edge/watchtower:v1.0"};
  for (const auto& image : images) ASSERT_FALSE(ImagePresent(image)) << image;
  // The operator's .env points the node at the mirror; the install keeps it.
  const std::string env = "VARO_NODEKEEPER_IMAGE=" + images[0] + "\nVARO_SYSTEM_AGENT_IMAGE=" + images[1] +
                          "\nVARO_WATCHTOWER_IMAGE=" + images[2] + "\n";
  ASSERT_FALSE(MkdirAll(nodeEnv.layout.InstallRoot, 0755));
  ASSERT_FALSE(WriteFileWithSync(nodeEnv.layout.EnvFilePath, env, 0644));
  const std::string authInfo = scratch + "/device.bin";
  WriteAuthInfo(authInfo, "device credentials");

  auto [status, out] = AutomatedInstall("AUTH_INFO_FILE", "AuthInfoFile", authInfo);
  ASSERT_EQ(status, 0) << out;
  ExpectInstalledFiles(nodeEnv.layout, nodeEnv.layout.AuthInfoPath, Slurp(authInfo), "AUTH_INFO_FILE");
  EXPECT_EQ(Slurp(nodeEnv.layout.EnvFilePath), env);
  for (const auto& image : images) EXPECT_TRUE(ImagePresent(image)) << image;
  ProcessResult used = RunProgram({"docker", "inspect", "--format", "{{.Config.Image}}", "nodekeeper"});
  EXPECT_EQ(used.out, images[0] + "\n");
  ExpectRunning();
  ExpectConnected();
}

TEST_F(NodeEngineTest, RestartRecreatesRunningContainers) {
  const std::string key = scratch + "/masterKey.bin";
  WriteMasterKey(key, "device certificate");
  ASSERT_NO_FATAL_FAILURE(InstallNode(AuthMethod{AuthMethod::kAutoProvision}, key));
  std::vector<std::string> before;
  for (const auto& name : requiredContainers) before.push_back(ContainerID(std::string(name)));

  Error err = RestartServices(nodeEnv, LongContext());
  ASSERT_FALSE(err) << err.message();
  for (size_t i = 0; i < requiredContainers.size(); ++i) {
    const std::string id = ContainerID(std::string(requiredContainers[i]));
    EXPECT_FALSE(id.empty());
    EXPECT_NE(id, before[i]) << requiredContainers[i];
  }
  EXPECT_TRUE(IsRegularFile(nodeEnv.layout.ComposeFilePath + ".bak"));
  ExpectRunning();
  ExpectConnected();
}

// The status refresh reads the listing from the engine's socket; it must
// say exactly what the docker CLI says, also for a paused container.
TEST_F(NodeEngineTest, EngineSocketListingMatchesTheCli) {
  const std::string key = scratch + "/masterKey.bin";
  WriteMasterKey(key, "device certificate");
  ASSERT_NO_FATAL_FAILURE(InstallNode(AuthMethod{AuthMethod::kAutoProvision}, key));
  auto compare = [&](const std::string& how) {
    // The uptime text can move on between the two reads; a few tries.
    std::vector<std::string> api, cli;
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto text = ReadLocalEngineContainerListing(Context::Background());
      ASSERT_TRUE(text.ok()) << how << ": " << text.error().message();
      api = filterRequiredContainerLines(*text);
      // The CLI alone: without the engine's listing the read falls back to it.
      const EngineListing engine = std::exchange(nodeEnv.engineListing, nullptr);
      auto lines = ListContainerStatuses(nodeEnv, Context::Background());
      nodeEnv.engineListing = engine;
      ASSERT_TRUE(lines.ok()) << how;
      cli = *lines;
      if (api == cli) break;
    }
    EXPECT_EQ(api, cli) << how;
    EXPECT_EQ(api.size(), requiredContainers.size()) << how;
  };
  compare("running");
  ASSERT_EQ(RunProgram({"docker", "pause", "watchtower"}).status, 0);
  compare("paused");
  auto read = ReadNodeStatus(nodeEnv, Context::Background());
  ASSERT_TRUE(read.ok()) << read.error().message();
  const NodeStatus& node = *read;
  EXPECT_THAT(node.containers, ::testing::Contains(ContainerInfo{"watchtower", "stopped", "N/A", "unknown", false}));
  EXPECT_EQ(ServiceStatusFromContainers(node.containers), "Degraded");
  ASSERT_EQ(RunProgram({"docker", "unpause", "watchtower"}).status, 0);
}

struct KeptUpdate {
  const char* name;
  const char* method;
  // Lets gtest print the case by its name instead of dumping the struct's bytes.
  friend std::ostream& operator<<(std::ostream& os, const KeptUpdate& c) { return os << c.name; }
};

class CredentialUpdateKept : public NodeEngineTest, public ::testing::WithParamInterface<KeptUpdate> {};

TEST_P(CredentialUpdateKept, NewFileInPlaceAndNodeConnected) {
  const std::string oldKey = scratch + "/old.bin";
  WriteMasterKey(oldKey, "old certificate");
  ASSERT_NO_FATAL_FAILURE(InstallNode(AuthMethod{AuthMethod::kAutoProvision}, oldKey));

  const AuthMethod method{GetParam().method};
  const bool toMasterKey = method.value == AuthMethod::kAutoProvision;
  const std::string newFile = scratch + "/new.bin";
  if (toMasterKey) {
    WriteMasterKey(newFile, "new certificate");
  } else {
    WriteAuthInfo(newFile, "new device credentials");
  }

  Error err = UpdateCredentials(nodeEnv, LongContext(), newFile, method);
  ASSERT_FALSE(err) << err.message();
  const std::string dest = toMasterKey ? nodeEnv.layout.MasterKeyPath : nodeEnv.layout.AuthInfoPath;
  EXPECT_EQ(Slurp(dest), Slurp(newFile));
  EXPECT_EQ(ModeOf(dest), 0600u);
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), Slurp(toMasterKey ? newFile : oldKey));
  nlohmann::json meta = Metadata(nodeEnv.layout);
  EXPECT_EQ(meta.value("auth_method", ""), method.value);
  EXPECT_EQ(meta.value(toMasterKey ? "master_key_file" : "auth_info_file", ""), newFile);
  EXPECT_FALSE(meta.contains(toMasterKey ? "auth_info_file" : "master_key_file"));
  EXPECT_TRUE(IsRegularFile(nodeEnv.layout.ProvisionStatePath));
  ExpectRunning();
  ExpectConnected();
}

INSTANTIATE_TEST_SUITE_P(Engine, CredentialUpdateKept,
                         ::testing::Values(KeptUpdate{"NewMasterKey", "AUTO_PROVISION"},
                                           KeptUpdate{"DeviceCredentials", "AUTH_INFO_FILE"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An update the node cannot use is rolled back: the credential files and
// the record are as before it, with their modes, and the node runs.
struct RolledBackUpdate {
  const char* name;
  const char* installedWith;  // the method the node was installed with
  const char* method;         // the update's
  const char* stubControl;    // how the agent stub misbehaves
  const char* reason;
  // The agent started with the rejected device credentials keeps replacing
  // them while it runs (and ignores a polite stop): the rollback must stop
  // it before the old file goes back, so the old file stays in effect.
  bool agentKeepsRewriting;
  friend std::ostream& operator<<(std::ostream& os, const RolledBackUpdate& c) { return os << c.name; }
};

class CredentialUpdateRolledBack : public NodeEngineTest, public ::testing::WithParamInterface<RolledBackUpdate> {
 protected:
  void WriteCredential(const AuthMethod& method, const std::string& path, const std::string& content) {
    if (method.value == AuthMethod::kAutoProvision) {
      WriteMasterKey(path, content);
    } else {
      WriteAuthInfo(path, content);
    }
  }
  // The credential files and the record: each one's content, nothing when
  // it is absent.
  std::map<std::string, std::optional<std::string>> Files() {
    std::map<std::string, std::optional<std::string>> files;
    for (const auto& f :
         {nodeEnv.layout.MasterKeyPath, nodeEnv.layout.AuthInfoPath, nodeEnv.layout.InstallationMetadataPath}) {
      files[f] = Exists(f) ? std::optional(Slurp(f)) : std::nullopt;
    }
    return files;
  }
  void ExpectFiles(const std::map<std::string, std::optional<std::string>>& before) {
    EXPECT_EQ(Files(), before);
    for (const auto& [f, content] : before) {
      if (content) {
        EXPECT_EQ(ModeOf(f), f == nodeEnv.layout.InstallationMetadataPath ? 0644u : 0600u) << f;
      }
    }
  }
};

TEST_P(CredentialUpdateRolledBack, OldFilesRestoredAndE5005) {
  const RolledBackUpdate& c = GetParam();
  const AuthMethod installed{c.installedWith};
  const std::string oldFile = scratch + "/old.bin";
  WriteCredential(installed, oldFile, "old credential");
  ASSERT_NO_FATAL_FAILURE(InstallNode(installed, oldFile));
  const auto before = Files();
  ASSERT_TRUE(before.at(nodeEnv.layout.InstallationMetadataPath).has_value());
  ASSERT_FALSE(before.at(nodeEnv.layout.InstallationMetadataPath)->empty());
  ASSERT_TRUE(before.at(installed.value == AuthMethod::kAutoProvision ? nodeEnv.layout.MasterKeyPath
                                                                      : nodeEnv.layout.AuthInfoPath));

  const AuthMethod method{c.method};
  const std::string newFile = scratch + "/new.bin";
  WriteCredential(method, newFile, "new credential");
  nodeEnv.timings.provisionConnectTimeout = std::chrono::seconds(6);
  SetStubControl(c.stubControl);

  Error err = UpdateCredentials(nodeEnv, LongContext(), newFile, method);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), StartsWith("[E5005] "));
  EXPECT_THAT(err.message(), HasSubstr(c.reason));
  ExpectFiles(before);
  ExpectRunning();
  if (c.agentKeepsRewriting) {
    ExpectConnected();
    // Several rounds of the agent: each takes (and deletes) the line it is
    // given to say, so three taken lines span two whole rounds at least.
    for (int round = 0; round < 3; ++round) {
      ASSERT_FALSE(WriteFileWithSync(nodeEnv.layout.DataDir + "/stub-say", "round\n", 0644));
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (Exists(nodeEnv.layout.DataDir + "/stub-say") && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ASSERT_FALSE(Exists(nodeEnv.layout.DataDir + "/stub-say")) << "the agent stopped going round";
    }
    ExpectFiles(before);
    EXPECT_EQ(Slurp(nodeEnv.layout.DataDir + "/stub-read"), "authinfo " + Sha256Of(nodeEnv.layout.AuthInfoPath) + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, CredentialUpdateRolledBack,
    ::testing::Values(RolledBackUpdate{"NodeNeverConnects", "AUTO_PROVISION", "AUTO_PROVISION", "unconnected",
                                       "the node did not reach a connected state with the new credentials", false},
                      RolledBackUpdate{"AgentReplacesDeviceCredentials", "AUTO_PROVISION", "AUTH_INFO_FILE",
                                       "rewrite-authinfo",
                                       "nodekeeper could not use the new credentials file and registered "
                                       "with the master key instead",
                                       false},
                      RolledBackUpdate{"RejectingAgentDoesNotOverwriteTheRollback", "AUTH_INFO_FILE", "AUTH_INFO_FILE",
                                       "reject-authinfo", "registered with the master key instead", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeEngineTest, UnlinkKeepsMasterKeyAndBringsNodeUp) {
  const std::string authInfo = scratch + "/device.bin";
  WriteAuthInfo(authInfo, "device credentials");
  ASSERT_NO_FATAL_FAILURE(InstallNode(AuthMethod{AuthMethod::kAuthInfoFile}, authInfo));
  // The device also holds a master key from an earlier install.
  WriteMasterKey(nodeEnv.layout.MasterKeyPath, "device certificate");
  const std::string key = Slurp(nodeEnv.layout.MasterKeyPath);

  Error err = UnlinkNode(nodeEnv, LongContext(), true);
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(Exists(nodeEnv.layout.AuthInfoPath));
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), key);
  nlohmann::json meta = Metadata(nodeEnv.layout);
  EXPECT_EQ(meta.value("auth_method", ""), "AUTO_PROVISION");
  EXPECT_FALSE(meta.contains("auth_info_file"));
  ExpectRunning();
  ExpectConnected();
}

class NodeRemoval : public NodeEngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NodeRemoval, LeavesOnlyWhatIsKept) {
  const bool removeData = GetParam();
  const std::string key = scratch + "/masterKey.bin";
  WriteMasterKey(key, "device certificate");
  ASSERT_NO_FATAL_FAILURE(InstallNode(AuthMethod{AuthMethod::kAutoProvision}, key));
  // The installed program and the system agent's own data.
  const std::string program = nodeEnv.layout.ActivatorDir + "/bin/varo-node-activator";
  ASSERT_FALSE(MkdirAll(DirName(program), 0755));
  ASSERT_FALSE(WriteFileWithSync(program, "program", 0755));
  const std::string agentData = nodeEnv.layout.SystemAgentDataDir + "/registration.db";
  ASSERT_FALSE(MkdirAll(nodeEnv.layout.SystemAgentDataDir, 0755));
  ASSERT_FALSE(WriteFileWithSync(agentData, "registration", 0644));

  Error err = RemoveNode(nodeEnv, LongContext(), removeData);
  ASSERT_FALSE(err) << err.message();

  // The operation data goes only when asked for, as everywhere.
  EXPECT_EQ(DirEntries(nodeEnv.layout.InstallRoot), removeData
                                                        ? std::vector<std::string>{"varo-node-activator"}
                                                        : std::vector<std::string>({"data", "varo-node-activator"}));
  EXPECT_EQ(Exists(nodeEnv.layout.ProvisionStatePath), !removeData);
  EXPECT_EQ(Slurp(program), "program");
  if (removeData) {
    EXPECT_FALSE(Exists(nodeEnv.layout.SystemAgentDir));
  } else {
    EXPECT_EQ(DirEntries(nodeEnv.layout.SystemAgentDir), std::vector<std::string>{"varo-data"});
    EXPECT_EQ(Slurp(agentData), "registration");
  }
  for (const auto& name : requiredContainers) EXPECT_EQ(ContainerStatus(std::string(name)), "") << name;
  for (const auto& image : kDefaultImages) EXPECT_FALSE(ImagePresent(image)) << image;
  ProcessResult networks = RunProgram({"docker", "network", "ls", "--format", "{{.Name}}"});
  EXPECT_THAT(networks.out, ::testing::Not(HasSubstr("varo_network")));
  auto status = ServiceStatus(nodeEnv, Context::Background());
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, "Stopped");
  EXPECT_FALSE(IsNodeInstalled(nodeEnv.layout));
  // The payload outside the install root is not the removal's business.
  EXPECT_TRUE(IsRegularFile("/masterKey.bin"));
  EXPECT_TRUE(IsRegularFile("/usr/share/applications/varo-node.desktop"));
}

INSTANTIATE_TEST_SUITE_P(Engine, NodeRemoval, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithData" : "KeepingData"; });

// An install outside the default root: the node's own directories are
// mounted from there, so the agent reads the credential installed there;
// later runs find the node through the install record, and removal forgets
// it.
TEST_F(NodeEngineTest, AutomatedInstallAtACustomLocation) {
  const std::string root = "/data/node";
  ASSERT_FALSE(MkdirAll(root, 0755));
  StageImageArchive(root + "/varo-images.tar.gz");
  const std::string key = scratch + "/masterKey.bin";
  WriteMasterKey(key, "device certificate");

  auto [status, out] = AutomatedInstall("AUTO_PROVISION", "MasterKeyFile", key, root);
  ASSERT_EQ(status, 0) << out;
  ASSERT_EQ(nodeEnv.layout.InstallRoot, root);
  ExpectInstalledFiles(nodeEnv.layout, root + "/res/masterkey.bin", Slurp(key), "AUTO_PROVISION");
  ExpectRunning();
  ExpectConnected();  // the agent's state file, in /data/node/data
  EXPECT_EQ(Slurp(root + "/data/stub-read"), "masterkey " + Sha256Of(root + "/res/masterkey.bin") + "\n");
  EXPECT_FALSE(Exists(std::string(kDefaultInstallRoot) + "/res/masterkey.bin"));

  // The next start of the program.
  nodeEnv.layout = DefaultLayout();
  EXPECT_EQ(ApplyInstallRecord(nodeEnv.layout), root);
  EXPECT_TRUE(IsNodeInstalled(nodeEnv.layout));

  Error err = RemoveNode(nodeEnv, LongContext(), false);
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(LoadInstallRecord(nodeEnv.layout));
  for (const auto& name : requiredContainers) EXPECT_EQ(ContainerStatus(std::string(name)), "") << name;
}

// A removal whose Compose steps cannot run must not delete the credentials
// from under a node that keeps running; a retry that can run them removes it.
TEST_F(NodeEngineTest, RemovalThatCannotStopTheNodeDeletesNothing) {
  const std::string key = scratch + "/masterKey.bin";
  WriteMasterKey(key, "device certificate");
  ASSERT_NO_FATAL_FAILURE(InstallNode(AuthMethod{AuthMethod::kAutoProvision}, key));

  const std::vector<std::string> compose = DockerComposeCmd(nodeEnv, LongContext());
  nodeEnv.compose.Set({"varo-no-such-compose"});
  Error err = RemoveNode(nodeEnv, LongContext(), true);
  EXPECT_THAT(err.message(), StartsWith("[E6004] Failed to stop services before removal: containers still present: "
                                        "nodekeeper (Up "));
  EXPECT_THAT(err.message(), HasSubstr("\"varo-no-such-compose\": executable file not found"));
  ExpectRunning();
  EXPECT_TRUE(IsRegularFile(nodeEnv.layout.ComposeFilePath));
  EXPECT_TRUE(IsRegularFile(nodeEnv.layout.MasterKeyPath));

  nodeEnv.compose.Set(compose);
  err = RemoveNode(nodeEnv, LongContext(), true);
  ASSERT_FALSE(err) << err.message();
  for (const auto& name : requiredContainers) EXPECT_EQ(ContainerStatus(std::string(name)), "") << name;
}

// Ctrl+C during an automated install: the Docker commands it started do not
// get the signal (they run in process groups of their own) and must be
// stopped by the program; the interruption is recorded.
TEST_F(NodeEngineTest, InterruptedAutomatedInstallLeavesNoDockerCommandBehind) {
  // A registry that takes connections and never answers: the pull hangs.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 64), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string registry = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  ASSERT_FALSE(MkdirAll(nodeEnv.layout.InstallRoot, 0755));
  ASSERT_FALSE(WriteFileWithSync(nodeEnv.layout.EnvFilePath,
                                 "VARO_NODEKEEPER_IMAGE=" + registry +
                                     "/varo-edge/nodekeeper:v1.2.0\n"
                                     "VARO_SYSTEM_AGENT_IMAGE=" +
                                     registry +
                                     "/varo-edge/system-agent:v1.2.0\n"
                                     "VARO_WATCHTOWER_IMAGE=" +
                                     registry + "/varo-edge/watchtower:v1.0\n",
                                 0644));
  const std::string key = scratch + "/masterKey.bin";
  WriteMasterKey(key, "device certificate");
  const std::string config = scratch + "/install.json";
  nlohmann::json cfg = {{"AuthMethod", "AUTO_PROVISION"}, {"MasterKeyFile", key}, {"AutoStart", true}};
  ASSERT_FALSE(WriteFileWithSync(config, cfg.dump(), 0644));

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = VARO_PROGRAM, option = "-install-config=" + config;
  char* argv[] = {program.data(), option.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // Until the pull runs.
  const std::string printed = ReadUntil(out[0], "Downloading Docker images...\n", std::chrono::seconds(120));
  // The pull has started when a program below the install pulls.
  std::vector<pid_t> children;
  const auto pulling = [&] {
    children = Descendants(pid);
    for (pid_t child : children) {
      std::string cmd = Slurp("/proc/" + std::to_string(child) + "/cmdline");
      std::replace(cmd.begin(), cmd.end(), '\0', ' ');
      if (cmd.find(" pull") != std::string::npos) return true;
    }
    return false;
  };
  // The pull waits on a registry that never answers, so it stays: a
  // generous deadline only bounds a broken run.
  for (const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !pulling() && std::chrono::steady_clock::now() < giveUp;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(children.empty()) << printed;
  EXPECT_TRUE(pulling()) << "no pull runs below the install";

  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  ::close(listener);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  for (pid_t child : children) {
    const bool ended = testsupport::WaitEnded(child, std::chrono::seconds(5));
    EXPECT_TRUE(ended) << "process " << child << " outlived the install";
    if (!ended) ::kill(child, SIGKILL);
  }
  EXPECT_EQ(Slurp(nodeEnv.layout.LastInstallErrorPath), "[E3001] Installation failed: interrupted by SIGINT");
}

}  // namespace
}  // namespace varo::engine_test
