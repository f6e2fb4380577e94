// The headless operations as a fleet tool drives them, run as the real
// program on a real engine: an install repeated changes and restarts
// nothing, repairs a stopped container without a registry, dry runs decide
// without acting, credential rotation (kept, repeated, rejected, cut off by
// SIGTERM), two installs waiting for each other, restart and removal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/file_util.h"
#include "core/install_layout.h"
#include "engine_fixture.h"

namespace varo::engine_test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::vector<std::string> kContainers = {"nodekeeper", "system-agent", "watchtower"};

struct Outcome {
  int status = -1;
  nlohmann::json result;  // the -json object
  std::string err;        // progress and failures
};

// The program with -json added; its one JSON object parsed.
Outcome Json(std::vector<std::string> args) {
  std::vector<std::string> argv = {VARO_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.emplace_back("-json");
  ProcessResult r = RunProgram(argv);
  Outcome o{r.status, nlohmann::json::parse(r.out, nullptr, false), r.err};
  EXPECT_TRUE(o.result.is_object()) << "stdout: " << r.out << "\nstderr: " << r.err;
  return o;
}

// The actions' texts, or their ids.
std::vector<std::string> Actions(const Outcome& o, const char* key = "text") {
  std::vector<std::string> a;
  if (o.result.contains("actions")) {
    for (const auto& s : o.result["actions"]) a.push_back(s.value(key, ""));
  }
  return a;
}
std::vector<std::string> Ids(const Outcome& o) { return Actions(o, "id"); }

// Waits (at most `seconds`) until `done` holds; whether it did.
bool WaitUntil(const std::function<bool()>& done, int seconds = 60) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// A program started in a process group of its own, standard output and
// standard error in files of `dir`.
struct Background {
  pid_t pid = -1;
  std::string out, err;

  Background(const std::string& dir, const std::string& name, const std::vector<std::string>& argv) {
    out = dir + "/" + name + ".out";
    err = dir + "/" + name + ".err";
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid = SpawnInOwnGroup(argv, {}, o, e);
    ::close(o);
    ::close(e);
  }
  // The exit status, -1 when it did not exit.
  int Wait() const {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
};

// When each container last started (Docker's own record).
std::map<std::string, std::string> StartTimes() {
  std::map<std::string, std::string> t;
  for (const auto& c : kContainers) {
    t[c] = RunProgram({"docker", "inspect", "--format", "{{.State.StartedAt}}", c}).out;
  }
  return t;
}

// Content and change time of the files a no-change run must not touch.
std::map<std::string, std::string> NodeFiles(const InstallLayout& p) {
  std::map<std::string, std::string> files;
  for (const auto& f : {p.ComposeFilePath, p.EnvFilePath, p.MasterKeyPath, p.AuthInfoPath, p.InstallationMetadataPath,
                        p.LastInstallErrorPath, p.ComposeFilePath + ".bak"}) {
    struct stat st {};
    files[f] = ::lstat(f.c_str(), &st) == 0 ? Sha256Of(f) + " changed " + std::to_string(st.st_ctim.tv_sec) + "." +
                                                  std::to_string(st.st_ctim.tv_nsec)
                                            : "(absent)";
  }
  return files;
}

void ExpectAllRunning() {
  for (const auto& c : kContainers) EXPECT_EQ(ContainerStatus(c), "running") << c;
}

void ExpectSucceeded(const Outcome& o, bool changed) {
  EXPECT_EQ(o.status, 0) << o.result.dump(2) << o.err;
  EXPECT_EQ(o.result["changed"], changed) << o.result.dump(2);
  EXPECT_TRUE(o.result["error"].is_null()) << o.result.dump(2);
  EXPECT_EQ(o.result["actions"].empty(), !changed) << o.result.dump(2);
}

class FleetEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    nodeEnv.layout = DefaultLayout();
    ASSERT_FALSE(MkdirAll(nodeEnv.layout.InstallRoot, 0755));
  }

  // A credential file of `method`'s kind and the JSON file naming it.
  std::string Config(const std::string& name, const std::string& method, const std::string& content) {
    const std::string file = scratch + "/" + name + ".bin";
    const bool masterKey = method == "AUTO_PROVISION";
    if (masterKey) {
      WriteMasterKey(file, content);
    } else {
      WriteAuthInfo(file, content);
    }
    nlohmann::json config = {{"AuthMethod", method},
                             {masterKey ? "MasterKeyFile" : "AuthInfoFile", file},
                             {"AutoStart", true}};
    const std::string path = scratch + "/" + name + ".json";
    EXPECT_FALSE(WriteFileWithSync(path, config.dump(), 0644));
    return path;
  }

  // Installs from the staged archive and waits until the node is connected.
  void Install(const std::string& config) {
    StageImageArchive(nodeEnv.layout.ImagesTarballPath);
    Outcome o = Json({"-install-config", config});
    ExpectSucceeded(o, true);
    ASSERT_EQ(o.status, 0);
    WaitConnected();
  }

  // A credential update to `config` (whose credential file is `credential`,
  // installed as `dest`) cut off by SIGKILL, as by a power cut, once the
  // node runs again with the new credential: its rollback record stays.
  void KillUpdateMidway(const std::string& config, const std::string& credential, const std::string& dest) {
    SetStubControl("unconnected", nodeEnv.layout);
    const std::string before = ContainerID("nodekeeper");
    Background update(scratch, "killed-update", {VARO_PROGRAM, "-update-credentials", config});
    ASSERT_GT(update.pid, 0);
    const std::string wanted = Slurp(credential);
    EXPECT_TRUE(WaitUntil([&] { return RestartedWith(dest, wanted, before); })) << Slurp(update.err);
    ASSERT_EQ(::kill(-update.pid, SIGKILL), 0);
    EXPECT_EQ(update.Wait(), -1);
    SetStubControl("", nodeEnv.layout);
    ASSERT_TRUE(Exists(nodeEnv.layout.RollbackRecordPath)) << Slurp(update.err);
  }

  // True once `dest` holds `wanted` and the node runs in containers newer
  // than `before` (nodekeeper's id): past an update's restart, so no
  // Compose command of it is left to finish after it is killed.
  static bool RestartedWith(const std::string& dest, const std::string& wanted, const std::string& before) {
    const std::string now = ContainerID("nodekeeper");
    if (Slurp(dest) != wanted || now.empty() || now == before) return false;
    for (const auto& c : kContainers) {
      if (ContainerStatus(c) != "running") return false;
    }
    return true;
  }

  void WaitConnected() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < giveUp) {
      ProcessResult r = RunProgram({VARO_PROGRAM, "-status", "-json"});
      auto j = nlohmann::json::parse(r.out, nullptr, false);
      if (j.is_object() && j["cloud_connected"] == true) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    FAIL() << "the node did not connect";
  }
};

TEST_F(FleetEngineTest, InstallAgainChangesNothingRepairsWithoutRegistryAndDryRunsDecide) {
  const std::string config = Config("first", "AUTO_PROVISION", "fleet device certificate");
  ASSERT_NO_FATAL_FAILURE(Install(config));
  ExpectAllRunning();
  const auto started = StartTimes();
  const auto files = NodeFiles(nodeEnv.layout);

  // The same file again: nothing changed, nothing restarted.
  Outcome again = Json({"-install-config", config});
  ExpectSucceeded(again, false);
  EXPECT_THAT(again.err, HasSubstr("Nothing needed doing"));
  EXPECT_EQ(again.result["status"]["service_status"], "Running");
  EXPECT_EQ(again.result["status"]["installed"], true);
  EXPECT_EQ(StartTimes(), started);
  EXPECT_EQ(NodeFiles(nodeEnv.layout), files);

  // One container stopped: the dry run says an install would start it and
  // changes nothing; the real run repairs it from the images already
  // loaded (no archive, and the default registry is not reachable).
  ASSERT_EQ(RunProgram({"docker", "stop", "system-agent"}).status, 0);
  Outcome dry = Json({"-install-config", config, "-dry-run"});
  EXPECT_EQ(dry.status, 2) << dry.err;
  EXPECT_EQ(dry.result["changed"], true);
  EXPECT_THAT(Actions(dry), Contains(HasSubstr("system-agent not running")));
  EXPECT_THAT(Ids(dry), Contains("services.start"));
  EXPECT_EQ(ContainerStatus("system-agent"), "exited");
  EXPECT_EQ(NodeFiles(nodeEnv.layout), files);

  ASSERT_FALSE(Exists(nodeEnv.layout.ImagesTarballPath));
  Outcome repair = Json({"-install-config", config});
  ExpectSucceeded(repair, true);
  EXPECT_THAT(repair.err, HasSubstr("Docker images already present."));
  EXPECT_THAT(repair.err, Not(HasSubstr("Downloading Docker images")));
  ExpectAllRunning();
  EXPECT_EQ(repair.result["status"]["service_status"], "Running");

  Outcome settled = Json({"-install-config", config, "-dry-run"});
  EXPECT_EQ(settled.status, 0) << settled.err;
  EXPECT_EQ(settled.result["changed"], false);

  // An install killed (SIGKILL, power cut) after copying the credential
  // and before recording the installation leaves the credential newer than
  // the record while the old services still run: that is not a node as the
  // install leaves it.
  const timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, nodeEnv.layout.InstallationMetadataPath.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  Outcome cutOff = Json({"-install-config", config, "-dry-run"});
  EXPECT_EQ(cutOff.status, 2) << cutOff.err;
  EXPECT_THAT(Actions(cutOff), Contains("finish the install that was cut off"));

  // A file the install cannot use: an error, exit 1, still nothing changed.
  Outcome invalid = Json({"-install-config", scratch + "/missing.json", "-dry-run"});
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.result["error"]["code"], "E7001");
  EXPECT_THAT(invalid.result["error"]["message"].get<std::string>(), StartsWith("[E7001] "));
}

TEST_F(FleetEngineTest, RotationKeptRepeatedAndRejectedOnesRolledBack) {
  const std::string first = Config("first", "AUTH_INFO_FILE", "first device credentials");
  ASSERT_NO_FATAL_FAILURE(Install(first));
  const std::string second = Config("second", "AUTH_INFO_FILE", "second device credentials");

  // Check mode first: it would replace the credential, and does nothing.
  const auto before = NodeFiles(nodeEnv.layout);
  const auto started = StartTimes();
  Outcome dry = Json({"-update-credentials", second, "-dry-run"});
  EXPECT_EQ(dry.status, 2) << dry.err;
  EXPECT_THAT(Actions(dry), Contains("replace the credential"));
  EXPECT_THAT(Ids(dry), Contains("credential.replace"));
  EXPECT_EQ(NodeFiles(nodeEnv.layout), before);
  EXPECT_EQ(StartTimes(), started);

  Outcome rotated = Json({"-update-credentials", second});
  ExpectSucceeded(rotated, true);
  EXPECT_EQ(Slurp(nodeEnv.layout.AuthInfoPath), Slurp(scratch + "/second.bin"));
  EXPECT_EQ(rotated.result["status"]["cloud_connected"], true);

  Outcome repeated = Json({"-update-credentials", second});
  ExpectSucceeded(repeated, false);

  // An agent that rejects the new device credentials (from its next
  // start): rolled back, E5005.
  const std::string inUse = Slurp(nodeEnv.layout.AuthInfoPath);
  SetStubControl("reject-authinfo", nodeEnv.layout);
  Outcome rejected = Json({"-update-credentials", Config("third", "AUTH_INFO_FILE", "rejected credentials")});
  EXPECT_EQ(rejected.status, 1) << rejected.err;
  EXPECT_EQ(rejected.result["changed"], false);
  EXPECT_EQ(rejected.result["error"]["code"], "E5005") << rejected.result.dump(2);
  EXPECT_EQ(Slurp(nodeEnv.layout.AuthInfoPath), inUse);
  EXPECT_FALSE(Exists(nodeEnv.layout.RollbackRecordPath));
  ExpectAllRunning();
}

// Both roads to another credential (the update, and the converge of an
// install file) finish their rollback on SIGTERM and report its own code.
TEST_F(FleetEngineTest, SigtermDuringTheConnectionWaitFinishesTheRollback) {
  const std::string first = Config("first", "AUTO_PROVISION", "first certificate");
  ASSERT_NO_FATAL_FAILURE(Install(first));
  const std::string inUse = Slurp(nodeEnv.layout.MasterKeyPath);
  const std::string metadata = Slurp(nodeEnv.layout.InstallationMetadataPath);
  const std::string next = Config("next", "AUTO_PROVISION", "certificate that never connects");
  SetStubControl("unconnected", nodeEnv.layout);

  for (const char* command : {"-update-credentials", "-install-config"}) {
    SCOPED_TRACE(command);
    const std::string out = scratch + "/update.json";
    const std::string log = scratch + "/update.log";
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(outFd, 0);
    ASSERT_GE(logFd, 0);
    const pid_t pid = SpawnInOwnGroup({VARO_PROGRAM, command, next, "-json"}, {}, outFd, logFd);
    ::close(outFd);
    ::close(logFd);
    ASSERT_GT(pid, 0);
    // In the connection wait: the new key is in place and the node runs.
    const std::string wanted = Slurp(scratch + "/next.bin");
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(Slurp(nodeEnv.layout.MasterKeyPath) == wanted && ContainerStatus("nodekeeper") == "running") &&
           std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), wanted) << Slurp(log);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << Slurp(log);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << Slurp(log);
    const auto result = nlohmann::json::parse(Slurp(out), nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << Slurp(out) << Slurp(log);
    EXPECT_EQ(result["error"]["code"], "E5005") << result.dump(2);

    // The old key and record are back, the record of the update gone, the
    // node running again.
    EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), inUse);
    EXPECT_EQ(Slurp(nodeEnv.layout.InstallationMetadataPath), metadata);
    EXPECT_FALSE(Exists(nodeEnv.layout.RollbackRecordPath));
    ExpectAllRunning();
  }
}

TEST_F(FleetEngineTest, TwoInstallsWithWaitBothSucceedInTurn) {
  const std::string config = Config("first", "AUTO_PROVISION", "fleet device certificate");
  StageImageArchive(nodeEnv.layout.ImagesTarballPath);
  auto run = [&] { return Json({"-install-config", config, "-wait", "300"}); };
  auto a = std::async(std::launch::async, run);
  auto b = std::async(std::launch::async, run);
  Outcome ra = a.get();
  Outcome rb = b.get();
  EXPECT_EQ(ra.status, 0) << ra.err;
  EXPECT_EQ(rb.status, 0) << rb.err;
  // One installed; the other waited, then found nothing to do.
  EXPECT_NE(ra.result["changed"], rb.result["changed"]) << ra.err << rb.err;
  ExpectAllRunning();
}

TEST_F(FleetEngineTest, RestartThenRemoveTwiceThenPurge) {
  ASSERT_NO_FATAL_FAILURE(Install(Config("first", "AUTO_PROVISION", "fleet device certificate")));
  const std::string before = ContainerID("nodekeeper");
  Outcome restarted = Json({"-restart"});
  ExpectSucceeded(restarted, true);
  EXPECT_NE(ContainerID("nodekeeper"), before);
  ExpectAllRunning();

  Outcome dry = Json({"-remove", "-dry-run"});
  EXPECT_EQ(dry.status, 2);
  ExpectAllRunning();

  ASSERT_FALSE(MkdirAll(nodeEnv.layout.SystemAgentDataDir, 0755));
  ASSERT_FALSE(WriteFileWithSync(nodeEnv.layout.SystemAgentDataDir + "/kept", "agent data", 0600));
  Outcome removed = Json({"-remove"});
  ExpectSucceeded(removed, true);
  EXPECT_EQ(removed.result["status"]["installed"], false);
  EXPECT_EQ(ContainerStatus("nodekeeper"), "");
  EXPECT_EQ(Slurp(nodeEnv.layout.SystemAgentDataDir + "/kept"), "agent data");

  Outcome again = Json({"-remove"});
  ExpectSucceeded(again, false);
  Outcome notInstalled = Json({"-restart"});
  EXPECT_EQ(notInstalled.status, 1);
  EXPECT_EQ(notInstalled.result["error"]["code"], "E9002");

  Outcome purged = Json({"-remove", "-purge"});
  ExpectSucceeded(purged, true);
  EXPECT_FALSE(Exists(nodeEnv.layout.SystemAgentDir));
  ExpectSucceeded(Json({"-remove", "-purge"}), false);
}

TEST_F(FleetEngineTest, CutOffUpdateIsOnlyReportedByReadsAndRolledBackFirstUnderTheLock) {
  const std::string first = Config("first", "AUTO_PROVISION", "first certificate");
  ASSERT_NO_FATAL_FAILURE(Install(first));
  const std::string firstKey = Slurp(nodeEnv.layout.MasterKeyPath);
  const std::string next = Config("next", "AUTO_PROVISION", "certificate of the cut-off update");
  ASSERT_NO_FATAL_FAILURE(KillUpdateMidway(next, scratch + "/next.bin", nodeEnv.layout.MasterKeyPath));

  // Reads, a support bundle and dry runs change nothing: they report the
  // rollback that waits.
  const auto files = NodeFiles(nodeEnv.layout);
  const auto started = StartTimes();
  const std::string record = Sha256Of(nodeEnv.layout.RollbackRecordPath);
  ProcessResult status = RunProgram({VARO_PROGRAM, "-status", "-json"});
  auto st = nlohmann::json::parse(status.out, nullptr, false);
  ASSERT_TRUE(st.is_object()) << status.out << status.err;
  EXPECT_EQ(st["recovery_pending"], true);
  ProcessResult check = RunProgram({VARO_PROGRAM, "-check", "-json"});
  auto checks = nlohmann::json::parse(check.out, nullptr, false);
  ASSERT_TRUE(checks.is_object()) << check.out << check.err;
  nlohmann::json recovery;
  for (const auto& c : checks["checks"]) {
    if (c["id"] == "node.recovery") recovery = c;
  }
  EXPECT_EQ(recovery["level"], "WARN") << checks.dump(2);
  EXPECT_EQ(RunProgram({VARO_PROGRAM, "-support-bundle", scratch + "/bundle.tar.gz"}).status, 0);
  for (const auto& args : std::vector<std::vector<std::string>>{{"-install-config", first, "-dry-run"},
                                                                {"-restart", "-dry-run"},
                                                                {"-update-credentials", first, "-dry-run"}}) {
    Outcome dry = Json(args);
    EXPECT_EQ(dry.status, 2) << args[0] << dry.err;
    EXPECT_THAT(Ids(dry), Not(IsEmpty())) << dry.result.dump(2);
    if (!Ids(dry).empty()) {
      EXPECT_EQ(Ids(dry).front(), "recovery.rollback") << args[0];
    }
  }
  EXPECT_EQ(NodeFiles(nodeEnv.layout), files);
  EXPECT_EQ(StartTimes(), started);
  EXPECT_EQ(Sha256Of(nodeEnv.layout.RollbackRecordPath), record);

  // The next change rolls it back first, under its lock, and says so.
  Outcome recovered = Json({"-install-config", first});
  ExpectSucceeded(recovered, true);
  ASSERT_THAT(Ids(recovered), Not(IsEmpty()));
  EXPECT_EQ(Ids(recovered).front(), "recovery.rollback");
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), firstKey);
  EXPECT_FALSE(Exists(nodeEnv.layout.RollbackRecordPath));
  EXPECT_EQ(recovered.result["status"]["recovery_pending"], false);
  ExpectAllRunning();

  // An update cut off while an install of a third credential waits for its
  // lock: the install rolls the update back, then installs its own
  // credential, which no later start puts back.
  SetStubControl("unconnected", nodeEnv.layout);
  const std::string before = ContainerID("nodekeeper");
  Background update(scratch, "held-update", {VARO_PROGRAM, "-update-credentials", next});
  ASSERT_GT(update.pid, 0);
  EXPECT_TRUE(WaitUntil([&] {
    return RestartedWith(nodeEnv.layout.MasterKeyPath, Slurp(scratch + "/next.bin"), before);
  })) << Slurp(update.err);
  const std::string third = Config("third", "AUTO_PROVISION", "certificate of a later install");
  auto install = std::async(std::launch::async, [&] { return Json({"-install-config", third, "-wait", "300"}); });
  ASSERT_EQ(::kill(-update.pid, SIGKILL), 0);
  EXPECT_EQ(update.Wait(), -1);
  SetStubControl("", nodeEnv.layout);
  Outcome later = install.get();
  ExpectSucceeded(later, true);
  ASSERT_THAT(Ids(later), Not(IsEmpty()));
  EXPECT_EQ(Ids(later).front(), "recovery.rollback") << later.result.dump(2);
  EXPECT_THAT(Ids(later), Contains("credential.replace"));
  const std::string thirdKey = Slurp(scratch + "/third.bin");
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), thirdKey);
  EXPECT_FALSE(Exists(nodeEnv.layout.RollbackRecordPath));
  EXPECT_EQ(RunProgram({VARO_PROGRAM, "-status", "-json"}).status, 0);
  ExpectSucceeded(Json({"-install-config", third}), false);
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), thirdKey);
  ExpectAllRunning();
}

TEST_F(FleetEngineTest, InstallConfigConvergesInOneCall) {
  ASSERT_NO_FATAL_FAILURE(Install(Config("first", "AUTH_INFO_FILE", "first device credentials")));

  // Rotation alone: the credential update with its connection check.
  const std::string second = Config("second", "AUTH_INFO_FILE", "second device credentials");
  Outcome planned = Json({"-install-config", second, "-dry-run"});
  EXPECT_EQ(planned.status, 2) << planned.err;
  EXPECT_EQ(Ids(planned), (std::vector<std::string>{"credential.replace", "services.restart"}));
  Outcome rotated = Json({"-install-config", second});
  ExpectSucceeded(rotated, true);
  EXPECT_EQ(Ids(rotated), (std::vector<std::string>{"credential.replace", "services.restart"}));
  EXPECT_EQ(Slurp(nodeEnv.layout.AuthInfoPath), Slurp(scratch + "/second.bin"));
  EXPECT_EQ(rotated.result["status"]["cloud_connected"], true);
  ExpectSucceeded(Json({"-install-config", second}), false);

  // Rotation and a stopped container, in the same call.
  ASSERT_EQ(RunProgram({"docker", "stop", "watchtower"}).status, 0);
  Outcome both = Json({"-install-config", Config("third", "AUTH_INFO_FILE", "third device credentials")});
  ExpectSucceeded(both, true);
  EXPECT_THAT(Ids(both), Contains("credential.replace"));
  EXPECT_EQ(Slurp(nodeEnv.layout.AuthInfoPath), Slurp(scratch + "/third.bin"));
  ExpectAllRunning();
  EXPECT_EQ(both.result["status"]["service_status"], "Running");

  // The other kind: a master key in place of the device credentials.
  Outcome switched = Json({"-install-config", Config("key", "AUTO_PROVISION", "fleet certificate")});
  ExpectSucceeded(switched, true);
  EXPECT_THAT(Ids(switched), Contains("credential.replace"));
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), Slurp(scratch + "/key.bin"));
  EXPECT_FALSE(Exists(nodeEnv.layout.AuthInfoPath));
  EXPECT_EQ(switched.result["status"]["auth_method"], "AUTO_PROVISION");

  // Back to device credentials that the agent rejects: rolled back to the
  // master key, every step taken reported, the node as it was.
  const std::string metadata = Slurp(nodeEnv.layout.InstallationMetadataPath);
  SetStubControl("reject-authinfo", nodeEnv.layout);
  Outcome rejected = Json({"-install-config", Config("rejected", "AUTH_INFO_FILE", "rejected credentials")});
  EXPECT_EQ(rejected.status, 1) << rejected.err;
  EXPECT_EQ(rejected.result["error"]["code"], "E5005") << rejected.result.dump(2);
  EXPECT_EQ(rejected.result["changed"], false);
  EXPECT_EQ(Ids(rejected), (std::vector<std::string>{"credential.replace", "services.restart", "credential.rollback"}));
  EXPECT_FALSE(Exists(nodeEnv.layout.AuthInfoPath));
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), Slurp(scratch + "/key.bin"));
  EXPECT_EQ(Slurp(nodeEnv.layout.InstallationMetadataPath), metadata);
  EXPECT_FALSE(Exists(nodeEnv.layout.RollbackRecordPath));
  ExpectAllRunning();
}

TEST_F(FleetEngineTest, RestartRunsToItsEndOnSigtermAndIsJudgedByEachContainer) {
  ASSERT_NO_FATAL_FAILURE(Install(Config("first", "AUTO_PROVISION", "fleet device certificate")));

  // SIGTERM once the old containers are gone: the restart still starts the
  // new ones, then the program ends by the signal.
  const std::string before = ContainerID("nodekeeper");
  Background restart(scratch, "restart", {VARO_PROGRAM, "-restart", "-json"});
  ASSERT_GT(restart.pid, 0);
  ASSERT_TRUE(WaitUntil([&] { return ContainerID("nodekeeper") != before; })) << Slurp(restart.err);
  ASSERT_EQ(::kill(restart.pid, SIGTERM), 0);
  EXPECT_EQ(restart.Wait(), 128 + SIGTERM) << Slurp(restart.err);
  ExpectAllRunning();
  auto result = nlohmann::json::parse(Slurp(restart.out), nullptr, false);
  ASSERT_TRUE(result.is_object()) << Slurp(restart.out) << Slurp(restart.err);
  EXPECT_EQ(result["changed"], true);
  EXPECT_TRUE(result["error"].is_null()) << result.dump(2);

  // An agent that fails at every start: the restart fails, naming it.
  SetStubControl("fail", nodeEnv.layout);
  Outcome degraded = Json({"-restart"});
  EXPECT_EQ(degraded.status, 1) << degraded.err;
  EXPECT_EQ(degraded.result["error"]["code"], "E4003") << degraded.result.dump(2);
  const std::string message = degraded.result["error"].value("message", "");
  EXPECT_THAT(message, HasSubstr("nodekeeper"));
  EXPECT_THAT(message, Not(HasSubstr("system-agent is")));
  EXPECT_EQ(degraded.result["changed"], true);
  SetStubControl("", nodeEnv.layout);
  ExpectSucceeded(Json({"-restart"}), true);
  ExpectAllRunning();
}

TEST_F(FleetEngineTest, ASignalDuringADryRunEndsItWithoutAPlan) {
  const std::string config = Config("first", "AUTO_PROVISION", "fleet device certificate");
  ASSERT_NO_FATAL_FAILURE(Install(config));
  // A docker whose answer about the images is slow to come.
  const std::string bin = scratch + "/bin";
  const std::string asked = scratch + "/asked";
  ASSERT_FALSE(MkdirAll(bin, 0755));
  std::string docker = RunProgram({"sh", "-c", "command -v docker"}).out;
  docker = docker.substr(0, docker.find('\n'));
  ASSERT_FALSE(docker.empty());
  ASSERT_FALSE(WriteFileWithSync(bin + "/docker",
                                 "#!/bin/sh\nif [ \"$1\" = image ]; then : >" + asked + "; sleep 300; fi\nexec " +
                                     docker + " \"$@\"\n",
                                 0755));
  Background dry(scratch, "dry",
                 {"env", "PATH=" + bin + ":" + std::getenv("PATH"), VARO_PROGRAM, "-install-config", config, "-dry-run",
                  "-json"});
  ASSERT_GT(dry.pid, 0);
  ASSERT_TRUE(WaitUntil([&] { return Exists(asked); })) << Slurp(dry.err);
  ASSERT_EQ(::kill(dry.pid, SIGTERM), 0);
  EXPECT_EQ(dry.Wait(), 128 + SIGTERM) << Slurp(dry.err);
  auto result = nlohmann::json::parse(Slurp(dry.out), nullptr, false);
  ASSERT_TRUE(result.is_object()) << Slurp(dry.out) << Slurp(dry.err);
  EXPECT_EQ(result["changed"], false);
  EXPECT_EQ(result["actions"], nlohmann::json::array());
  EXPECT_EQ(result["error"]["code"], "E9005") << result.dump(2);
  EXPECT_THAT(Slurp(dry.err), Not(HasSubstr("Dry run: this would")));
}

}  // namespace
}  // namespace varo::engine_test
