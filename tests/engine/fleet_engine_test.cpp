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

std::vector<std::string> Actions(const Outcome& o) {
  std::vector<std::string> a;
  if (o.result.contains("actions")) {
    for (const auto& s : o.result["actions"]) a.push_back(s.get<std::string>());
  }
  return a;
}

// When each container last started (Docker's own record).
std::map<std::string, std::string> StartTimes() {
  std::map<std::string, std::string> t;
  for (const auto& c : kContainers) {
    t[c] = RunProgram({"docker", "inspect", "--format", "{{.State.StartedAt}}", c}).out;
  }
  return t;
}

// Content and change time of the files a no-change run must not touch.
std::map<std::string, std::string> NodeFiles() {
  const InstallLayout& p = Paths();
  std::map<std::string, std::string> files;
  for (const auto& f : {p.ComposeFilePath, p.EnvFilePath, p.MasterKeyPath, p.AuthInfoPath,
                        p.InstallationMetadataPath, p.LastInstallErrorPath, p.ComposeFilePath + ".bak"}) {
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
    ResetPaths();
    ASSERT_FALSE(MkdirAll(Paths().InstallRoot, 0755));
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
    nlohmann::json config = {
        {"AuthMethod", method}, {masterKey ? "MasterKeyFile" : "AuthInfoFile", file}, {"AutoStart", true}};
    const std::string path = scratch + "/" + name + ".json";
    EXPECT_FALSE(WriteFileWithSync(path, config.dump(), 0644));
    return path;
  }

  // Installs from the staged archive and waits until the node is connected.
  void Install(const std::string& config) {
    StageImageArchive(Paths().ImagesTarballPath);
    Outcome o = Json({"-install-config", config});
    ExpectSucceeded(o, true);
    ASSERT_EQ(o.status, 0);
    WaitConnected();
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
  const auto files = NodeFiles();

  // The same file again: nothing changed, nothing restarted.
  Outcome again = Json({"-install-config", config});
  ExpectSucceeded(again, false);
  EXPECT_THAT(again.err, HasSubstr("Nothing needed doing"));
  EXPECT_EQ(again.result["status"]["service_status"], "Running");
  EXPECT_EQ(again.result["status"]["installed"], true);
  EXPECT_EQ(StartTimes(), started);
  EXPECT_EQ(NodeFiles(), files);

  // One container stopped: the dry run says an install would start it and
  // changes nothing; the real run repairs it from the images already
  // loaded (no archive, and the default registry is not reachable).
  ASSERT_EQ(RunProgram({"docker", "stop", "system-agent"}).status, 0);
  Outcome dry = Json({"-install-config", config, "-dry-run"});
  EXPECT_EQ(dry.status, 2) << dry.err;
  EXPECT_EQ(dry.result["changed"], true);
  EXPECT_THAT(Actions(dry), Contains(HasSubstr("system-agent not running")));
  EXPECT_EQ(ContainerStatus("system-agent"), "exited");
  EXPECT_EQ(NodeFiles(), files);

  ASSERT_FALSE(Exists(Paths().ImagesTarballPath));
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
  ASSERT_EQ(::utimensat(AT_FDCWD, Paths().InstallationMetadataPath.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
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
  const auto before = NodeFiles();
  const auto started = StartTimes();
  Outcome dry = Json({"-update-credentials", second, "-dry-run"});
  EXPECT_EQ(dry.status, 2) << dry.err;
  EXPECT_THAT(Actions(dry), Contains("replace the credential"));
  EXPECT_EQ(NodeFiles(), before);
  EXPECT_EQ(StartTimes(), started);

  Outcome rotated = Json({"-update-credentials", second});
  ExpectSucceeded(rotated, true);
  EXPECT_EQ(Slurp(Paths().AuthInfoPath), Slurp(scratch + "/second.bin"));
  EXPECT_EQ(rotated.result["status"]["cloud_connected"], true);

  Outcome repeated = Json({"-update-credentials", second});
  ExpectSucceeded(repeated, false);

  // An agent that rejects the new device credentials (from its next
  // start): rolled back, E5005.
  const std::string inUse = Slurp(Paths().AuthInfoPath);
  SetStubControl("reject-authinfo");
  Outcome rejected = Json({"-update-credentials", Config("third", "AUTH_INFO_FILE", "rejected credentials")});
  EXPECT_EQ(rejected.status, 1) << rejected.err;
  EXPECT_EQ(rejected.result["changed"], false);
  EXPECT_EQ(rejected.result["error"]["code"], "E5005") << rejected.result.dump(2);
  EXPECT_EQ(Slurp(Paths().AuthInfoPath), inUse);
  EXPECT_FALSE(Exists(Paths().RollbackRecordPath));
  ExpectAllRunning();
}

TEST_F(FleetEngineTest, SigtermDuringTheConnectionWaitFinishesTheRollback) {
  const std::string first = Config("first", "AUTO_PROVISION", "first certificate");
  ASSERT_NO_FATAL_FAILURE(Install(first));
  const std::string inUse = Slurp(Paths().MasterKeyPath);
  const std::string metadata = Slurp(Paths().InstallationMetadataPath);
  const std::string next = Config("next", "AUTO_PROVISION", "certificate that never connects");
  SetStubControl("unconnected");

  const std::string log = scratch + "/update.log";
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const pid_t pid = SpawnInOwnGroup({VARO_PROGRAM, "-update-credentials", next}, {}, fd, fd);
  ::close(fd);
  ASSERT_GT(pid, 0);
  // In the connection wait: the new key is in place and the node runs.
  const std::string wanted = Slurp(scratch + "/next.bin");
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(Slurp(Paths().MasterKeyPath) == wanted && ContainerStatus("nodekeeper") == "running") &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_EQ(Slurp(Paths().MasterKeyPath), wanted) << Slurp(log);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << Slurp(log);
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << Slurp(log);
  EXPECT_THAT(Slurp(log), HasSubstr("[E5005]"));

  // The old key and record are back, the record of the update gone, the
  // node running again.
  EXPECT_EQ(Slurp(Paths().MasterKeyPath), inUse);
  EXPECT_EQ(Slurp(Paths().InstallationMetadataPath), metadata);
  EXPECT_FALSE(Exists(Paths().RollbackRecordPath));
  ExpectAllRunning();
}

TEST_F(FleetEngineTest, TwoInstallsWithWaitBothSucceedInTurn) {
  const std::string config = Config("first", "AUTO_PROVISION", "fleet device certificate");
  StageImageArchive(Paths().ImagesTarballPath);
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

  ASSERT_FALSE(MkdirAll(Paths().SystemAgentDataDir, 0755));
  ASSERT_FALSE(WriteFileWithSync(Paths().SystemAgentDataDir + "/kept", "agent data", 0600));
  Outcome removed = Json({"-remove"});
  ExpectSucceeded(removed, true);
  EXPECT_EQ(removed.result["status"]["installed"], false);
  EXPECT_EQ(ContainerStatus("nodekeeper"), "");
  EXPECT_EQ(Slurp(Paths().SystemAgentDataDir + "/kept"), "agent data");

  Outcome again = Json({"-remove"});
  ExpectSucceeded(again, false);
  Outcome notInstalled = Json({"-restart"});
  EXPECT_EQ(notInstalled.status, 1);
  EXPECT_EQ(notInstalled.result["error"]["code"], "E9002");

  Outcome purged = Json({"-remove", "-purge"});
  ExpectSucceeded(purged, true);
  EXPECT_FALSE(Exists(Paths().SystemAgentDir));
  ExpectSucceeded(Json({"-remove", "-purge"}), false);
}

}  // namespace
}  // namespace varo::engine_test
