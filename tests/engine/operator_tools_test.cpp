// The operator tools run as the real program on a real engine: -status
// -json, -check and -support-bundle on an installed node, and the one
// operation lock between two automated installs and between an install and
// a removal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "device/device_id.h"
#include "device/device_model.h"
#include "engine_fixture.h"
#include "node/lifecycle.h"
#include "node/status.h"
#include "varo/build_config.h"

namespace varo::engine_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

ProcessResult Program(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv = {VARO_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, env);
}

// The proxy settings engine.sh gives the test daemon: -check with the same
// finds nothing to warn about.
const std::vector<std::string> kDaemonProxyEnv = {"HTTP_PROXY=http://127.0.0.1:9", "HTTPS_PROXY=http://127.0.0.1:9",
                                                  "NO_PROXY=127.0.0.1,localhost"};

// -check -json's levels by check id, after checking the object's shape.
std::map<std::string, nlohmann::json> CheckJson(const ProcessResult& r, int wantExit) {
  EXPECT_EQ(r.status, wantExit) << r.out << r.err;
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_TRUE(j.is_object()) << r.out;
  EXPECT_EQ(j.value("exit_status", -1), wantExit) << r.out;
  std::map<std::string, nlohmann::json> by;
  if (!j.is_object() || !j["checks"].is_array()) return by;
  for (const auto& c : j["checks"]) by[c.value("id", "")] = c;
  return by;
}

nlohmann::json StatusJson(int wantExit) {
  ProcessResult r = Program({"-status", "-json"});
  EXPECT_EQ(r.status, wantExit) << r.out << r.err;
  auto j = nlohmann::json::parse(r.out, nullptr, false);
  EXPECT_TRUE(j.is_object()) << r.out;
  return j;
}

class OperatorToolsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    nodeEnv.layout = DefaultLayout();
  }

  // The automated-install file for a master key install from the staged
  // archive.
  std::string StageInstall() {
    EXPECT_FALSE(MkdirAll(nodeEnv.layout.InstallRoot, 0755));
    StageImageArchive(nodeEnv.layout.ImagesTarballPath);
    key = scratch + "/masterKey.bin";
    WriteMasterKey(key, "device certificate for the operator tools");
    nlohmann::json config = {{"AuthMethod", "AUTO_PROVISION"}, {"MasterKeyFile", key}, {"AutoStart", true}};
    const std::string path = scratch + "/install.json";
    EXPECT_FALSE(WriteFileWithSync(path, config.dump(), 0644));
    return path;
  }

  void InstallNode() {
    ProcessResult r = Program({"-install-config", StageInstall()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto [st, connected] =
        WaitForProvisionConnected(nodeEnv, Context::WithTimeout(Context::Background(), std::chrono::minutes(1)),
                                  std::chrono::seconds(30), std::chrono::seconds(1));
    ASSERT_TRUE(connected) << st.Error;
  }

  std::string key;
};

TEST_F(OperatorToolsTest, StatusCheckAndSupportBundleOnAnInstalledNode) {
  nlohmann::json j = StatusJson(4);
  EXPECT_EQ(j["installed"], false);
  EXPECT_EQ(j["containers"], nlohmann::json::array());

  ASSERT_NO_FATAL_FAILURE(InstallNode());

  j = StatusJson(0);
  EXPECT_EQ(j["installed"], true);
  EXPECT_EQ(j["install_location"], "/opt/Morvel/nodekeeper");
  EXPECT_EQ(j["auth_method"], "AUTO_PROVISION");
  EXPECT_EQ(j["auth_method_label"], "Auto Provision");
  EXPECT_EQ(j["activator_version"], std::string(build::kVersion));
  EXPECT_EQ(j["node_version"], NodeVersion(nodeEnv.layout));
  EXPECT_EQ(j["service_status"], "Running");
  ASSERT_EQ(j["containers"].size(), 3u);
  for (const auto& c : j["containers"]) {
    EXPECT_EQ(c["running"], true) << c;
    EXPECT_EQ(c["state"], "running") << c;
    EXPECT_NE(c["uptime"], "N/A") << c;
    EXPECT_THAT(c["health"].get<std::string>(), ::testing::AnyOf("ok", "healthy")) << c;
  }
  EXPECT_EQ(j["containers"][0]["name"], "nodekeeper");
  EXPECT_EQ(j["containers"][1]["name"], "system-agent");
  EXPECT_EQ(j["containers"][2]["name"], "watchtower");
  EXPECT_EQ(j["provision_state"], "REG_OK");
  EXPECT_EQ(j["provision_label"], "Activated");
  EXPECT_EQ(j["cloud_connected"], true);
  EXPECT_EQ(j["cloud_server"], "nats://127.0.0.1:4222");
  EXPECT_EQ(j["cloud_error"], "");
  EXPECT_EQ(j["last_install_error"], "");
  EXPECT_EQ(j["device_id"], GetDeviceUID());
  EXPECT_EQ(j["device_model"], ReadDeviceModel());
  EXPECT_EQ(j["error"], "");
  EXPECT_EQ(j["exit_status"], 0);

  // -check on the healthy node: every line OK, in the text and the JSON.
  ProcessResult check = Program({"-check"}, kDaemonProxyEnv);
  EXPECT_EQ(check.status, 0) << check.out;
  int lines = 0;
  for (std::string_view rest = check.out; !rest.empty(); ++lines) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    EXPECT_THAT(std::string(line), StartsWith("OK   "));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
  }
  auto checks = CheckJson(Program({"-check", "-json"}, kDaemonProxyEnv), 0);
  EXPECT_EQ(checks.size(), static_cast<std::size_t>(lines)) << check.out;
  for (const auto& [id, c] : checks) EXPECT_EQ(c["level"], "OK") << c;
  EXPECT_THAT(checks["node.containers"]["finding"].get<std::string>(), HasSubstr("nodekeeper 0"));
  EXPECT_EQ(checks["docker.log_rotation"]["finding"], "json-file with max-size");

  // The support bundle: a secret and a token the agent printed, the
  // messaging password in the Compose file, the credential file's bytes.
  const std::string password(build::kMessagingPassword);
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJkZXZpY2UiOiJ0ZXN0In0.c2lnbmF0dXJlLXRlc3Q";
  // The line goes straight into the container's json-file log, as if the
  // agent had printed it.
  const std::string logPath = RunProgram({"docker", "inspect", "--format", "{{.LogPath}}", "nodekeeper"}).out;
  ASSERT_FALSE(logPath.empty());
  // Secrets of its own in the middle of a line, in JSON it escaped into a
  // string, in a header and in a URL.
  const std::string secrets[] = {"Agent-Secret-41", "Escaped-Secret-42", "dXNlcjpCYXNpYy00Mw==", "Url-Secret-44"};
  const std::string agentLines[] = {
      "connect password=" + password + " auth=Bearer " + token,
      "level=info msg=login user=op password=" + secrets[0] + " retry=0",
      R"({"level":"debug","msg":"request","body":"{\"user\":\"op\",\"password\":\")" + secrets[1] + R"(\"}"})",
      "sending Authorization: Basic " + secrets[2],
      "broker nats://agent:" + secrets[3] + "@127.0.0.1:4222 up",
  };
  {
    std::ofstream log(logPath.substr(0, logPath.find('\n')), std::ios::app);
    for (const std::string& line : agentLines) {
      nlohmann::json entry = {{"log", line + "\n"}, {"stream", "stdout"}, {"time", "2026-12-15T12:00:00.000000000Z"}};
      log << entry.dump() << "\n";
    }
  }
  const std::string bundle = scratch + "/support.tar.gz";
  ProcessResult made = Program({"-support-bundle", bundle});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_EQ(ModeOf(bundle), 0600u);
  const std::string out = scratch + "/bundle";
  ASSERT_FALSE(MkdirAll(out, 0700));
  ASSERT_EQ(RunProgram({"tar", "-xzf", bundle, "-C", out}).status, 0);
  const std::string credential = Slurp(nodeEnv.layout.MasterKeyPath);
  ASSERT_FALSE(credential.empty());
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (!e.is_regular_file()) continue;
    names.push_back(fs::relative(e.path(), out + "/varo-support").string());
    const std::string data = Slurp(e.path().string());
    EXPECT_THAT(data, Not(HasSubstr(password))) << e.path();
    EXPECT_THAT(data, Not(HasSubstr(credential))) << e.path();
    EXPECT_THAT(data, Not(HasSubstr("eyJ"))) << e.path();
    EXPECT_THAT(data, Not(HasSubstr(token.substr(40)))) << e.path();
    for (const std::string& secret : secrets) EXPECT_THAT(data, Not(HasSubstr(secret))) << e.path();
  }
  for (const char* want :
       {"versions.txt", "device.txt", "docker-version.txt", "docker-ps.txt", "compose-logs.txt", "docker-compose.yml",
        "env", "installation.json", "provision_state.json", "varo-node-activator.json"}) {
    EXPECT_THAT(names, ::testing::Contains(want));
  }
  const std::string logs = Slurp(out + "/varo-support/compose-logs.txt");
  for (const char* masked : {"connect password=*** auth=Bearer ***", "user=op password=*** retry=0",
                             R"(\"password\":\"***\"}")", "Authorization: Basic ***", "nats://agent:***@127.0.0.1"}) {
    EXPECT_THAT(logs, HasSubstr(masked));
  }
  EXPECT_THAT(Slurp(out + "/varo-support/docker-compose.yml"), HasSubstr("NATS_PASSWORD=***"));
  EXPECT_THAT(Slurp(out + "/varo-support/docker-ps.txt"), HasSubstr("nodekeeper"));

  // The agent stopped: degraded, and not connected.
  ASSERT_EQ(RunProgram({"docker", "stop", "nodekeeper"}).status, 0);
  j = StatusJson(3);
  EXPECT_EQ(j["service_status"], "Degraded");
  EXPECT_EQ(j["containers"][0]["name"], "nodekeeper");
  EXPECT_EQ(j["containers"][0]["running"], false);
  EXPECT_EQ(j["containers"][0]["state"], "stopped");
  EXPECT_EQ(j["containers"][0]["uptime"], "N/A");
  EXPECT_EQ(j["cloud_connected"], false);
  EXPECT_EQ(j["cloud_error"], "nodekeeper is not running");
}

// -metrics for node_exporter's textfile collector on a running node, then
// with a container stopped: promtool finds nothing wrong with either, and
// the file says which container is down.
TEST_F(OperatorToolsTest, MetricsOfARunningThenADegradedNodePassPromtool) {
  ASSERT_NO_FATAL_FAILURE(InstallNode());
  const std::string file = scratch + "/textfile/varo_node.prom";
  ASSERT_FALSE(MkdirAll(scratch + "/textfile", 0755));
  auto metrics = [&](const char* what) {
    SCOPED_TRACE(what);
    ProcessResult r = Program({"-metrics", file, "-actor", "ignored"});
    EXPECT_EQ(r.status, 2) << "-actor goes with a changing operation only";
    r = Program({"-metrics", file});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(ModeOf(file), 0644u);
    ProcessResult lint = RunProgram({"sh", "-c", "promtool check metrics < \"$0\"", file}, {}, 60);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err << Slurp(file);
    return Slurp(file);
  };

  std::string text = metrics("running");
  for (const char* line :
       {"varo_node_up 1\n", "varo_node_installed 1\n", "varo_node_cloud_connected 1\n",
        "varo_node_container_up{container=\"nodekeeper\"} 1\n", "varo_node_container_up{container=\"watchtower\"} 1\n",
        "varo_node_container_restarts_total{container=\"system-agent\"} 0\n",
        "varo_node_check_ok{id=\"docker.daemon\"} 1\n",
        "varo_node_last_operation_timestamp_seconds{operation=\"install\",result=\"ok\"} "}) {
    EXPECT_THAT(text, HasSubstr(line));
  }
  EXPECT_THAT(text, Not(HasSubstr("docker.compose")));  // left out of the per-minute run

  ASSERT_EQ(RunProgram({"docker", "stop", "watchtower"}).status, 0);
  text = metrics("a container stopped");
  EXPECT_THAT(text, HasSubstr("varo_node_up 0\n"));
  EXPECT_THAT(text, HasSubstr("varo_node_container_up{container=\"watchtower\"} 0\n"));
  EXPECT_THAT(text, HasSubstr("varo_node_container_up{container=\"nodekeeper\"} 1\n"));
}

TEST_F(OperatorToolsTest, TwoAutomatedInstallsAtOnceOneRefusedAtOnce) {
  const std::string config = StageInstall();
  using Clock = std::chrono::steady_clock;
  auto run = [&] {
    ProcessResult r = Program({"-install-config", config});
    return std::make_pair(r, Clock::now());
  };
  auto a = std::async(std::launch::async, run);
  auto b = std::async(std::launch::async, run);
  auto [ra, ta] = a.get();
  auto [rb, tb] = b.get();
  const bool aWon = ra.status == 0;
  const ProcessResult& won = aWon ? ra : rb;
  const ProcessResult& lost = aWon ? rb : ra;
  ASSERT_EQ(won.status, 0) << won.out << won.err;
  EXPECT_EQ(lost.status, 1) << lost.out << lost.err;
  // The refusal names the winner, however early it came.
  EXPECT_EQ(lost.err,
            "Installation failed: [E9004] Another operation is changing the VARO Node. Wait for it to "
            "finish, then try again: process " +
                std::to_string(won.pid) + " holds /run/varo-node-activator.lock\n");
  // The refused run did not wait for the other one.
  EXPECT_LT(aWon ? tb : ta, aWon ? ta : tb);
  EXPECT_THAT(won.out, HasSubstr("Installation completed successfully."));
  EXPECT_FALSE(Exists(nodeEnv.layout.LastInstallErrorPath));
  EXPECT_EQ(ContainerStatus("nodekeeper"), "running");
}

TEST_F(OperatorToolsTest, InstallWhileARemovalRunsIsRefused) {
  ASSERT_NO_FATAL_FAILURE(InstallNode());
  const std::string config = StageInstall();

  // The removal (in this process) holds the lock; its first progress line
  // comes once it has the lock, and waits there until the install was tried.
  std::promise<void> tried;
  std::shared_future<void> triedDone = tried.get_future().share();
  std::promise<void> removing;
  bool first = true;
  Progress progress;
  progress.line = [&](const std::string&) {
    if (!first) return;
    first = false;
    removing.set_value();
    triedDone.wait();
  };
  auto removal = std::async(std::launch::async, [&] {
    return RemoveNode(nodeEnv, Context::WithTimeout(Context::Background(), std::chrono::minutes(2)), false, progress);
  });
  removing.get_future().wait();
  ProcessResult r = Program({"-install-config", config});
  tried.set_value();
  Error removed = removal.get();

  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("[E9004] Another operation is changing the VARO Node"));
  EXPECT_THAT(r.err, HasSubstr("process " + std::to_string(::getpid()) + " holds"));
  ASSERT_FALSE(removed) << removed.message();
  EXPECT_FALSE(Exists(nodeEnv.layout.ComposeFilePath));
  EXPECT_FALSE(Exists(nodeEnv.layout.LastInstallErrorPath));
  EXPECT_EQ(ContainerStatus("nodekeeper"), "");
}

// A node container that exits at once is restarted by Docker again and
// again: -check names it and fails.
TEST_F(OperatorToolsTest, CheckFailsOnAContainerRestartingInALoop) {
  ASSERT_NO_FATAL_FAILURE(InstallNode());
  SetStubControl("fail", nodeEnv.layout);
  // Three restarts at least: from then on the loop is named whether Docker
  // is between two starts ("restarting") or has just started it again, so
  // both runs below see it.
  std::string restarts;
  for (int i = 0; i < 200 && std::atoi(restarts.c_str()) < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    restarts = RunProgram({"docker", "inspect", "-f", "{{.RestartCount}}", "nodekeeper"}).out;
  }
  ASSERT_GE(std::atoi(restarts.c_str()), 3) << restarts;
  auto checks = CheckJson(Program({"-check", "-json"}, kDaemonProxyEnv), 1);
  EXPECT_EQ(checks["node.containers"]["level"], "FAIL");
  EXPECT_THAT(checks["node.containers"]["finding"].get<std::string>(), HasSubstr("restarting in a loop: nodekeeper ("));
  EXPECT_THAT(checks["node.containers"]["finding"].get<std::string>(), Not(HasSubstr("watchtower (")));
  EXPECT_EQ(checks["docker.daemon"]["level"], "OK");
  // The text form says the same.
  ProcessResult text = Program({"-check"}, kDaemonProxyEnv);
  EXPECT_EQ(text.status, 1);
  EXPECT_THAT(text.out, HasSubstr("FAIL Node containers: restarting in a loop: nodekeeper"));
}

// A daemon of its own, started with no log options, next to the test
// engine: -check on it warns with the setting to add to its configuration
// file. Its directories and process go when the test ends.
TEST_F(OperatorToolsTest, CheckWarnsOnADaemonWithoutLogRotation) {
  const std::string dir = scratch + "/d";
  ASSERT_FALSE(MkdirAll(dir, 0700));
  const std::string config = dir + "/daemon.json";
  ASSERT_FALSE(WriteFileWithSync(config, R"({"iptables": false, "ip-forward": false, "ip-masq": false,
    "bridge": "none", "storage-driver": "vfs", "log-level": "warn"})",
                                 0644));
  const std::string sock = dir + "/docker.sock";
  const int log = ::open((dir + "/dockerd.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const pid_t daemon = SpawnInOwnGroup({"dockerd", "--config-file", config, "--host", "unix://" + sock, "--data-root",
                                        dir + "/root", "--exec-root", dir + "/x", "--pidfile", dir + "/pid"},
                                       {}, log, log);
  ::close(log);
  ASSERT_GT(daemon, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      for (int i = 0; i < 300 && !Ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!Ended(pid)) ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } stop{daemon};
  const std::vector<std::string> env = {"DOCKER_HOST=unix://" + sock};
  bool up = false;
  for (int i = 0; i < 300 && !up && !Ended(daemon); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    up = RunProgram({"docker", "version", "--format", "{{.Server.Version}}"}, env, 10).status == 0;
  }
  ASSERT_TRUE(up) << Slurp(dir + "/dockerd.log");
  auto checks = CheckJson(Program({"-check", "-json"}, env), 0);
  EXPECT_EQ(checks["docker.daemon"]["level"], "OK");
  EXPECT_EQ(checks["docker.log_rotation"]["level"], "WARN") << checks["docker.log_rotation"];
  EXPECT_THAT(checks["docker.log_rotation"]["finding"].get<std::string>(),
              HasSubstr("the daemon's log driver json-file has no max-size (" + config + ")"));
  EXPECT_THAT(checks["docker.log_rotation"]["remedy"].get<std::string>(),
              HasSubstr(R"(Add "log-opts": {"max-size": "10m", "max-file": "3"} to )" + config));
  EXPECT_EQ(checks["node.containers"]["finding"], "none created yet");
}

}  // namespace
}  // namespace varo::engine_test
