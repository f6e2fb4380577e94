// The node's res and data directories are mounted read-write into the
// agent's container, so whatever is found there may have been planted: a
// link to a file of the operator's, or a FIFO. On a real engine, the install,
// the terminal UI's start, -status and -support-bundle never write through
// such a link, never read a file outside the node through one, and never
// wait on a FIFO.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/file_util.h"
#include "core/install_layout.h"
#include "engine_fixture.h"
#include "support/tmux_session.h"

namespace varo::engine_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::Session;

// A file of the operator's outside the node, with content and mode that
// must survive.
struct OutsideFile {
  std::string path;
  std::string content;
};

class HostileFilesEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    nodeEnv.layout = DefaultLayout();
  }

  void AutomatedInstall() {
    ASSERT_FALSE(MkdirAll(nodeEnv.layout.InstallRoot, 0755));
    StageImageArchive(nodeEnv.layout.ImagesTarballPath);
    const std::string key = scratch + "/install-key.bin";
    WriteMasterKey(key, "device certificate for the hostile files test");
    const nlohmann::json config = {{"AuthMethod", "AUTO_PROVISION"}, {"MasterKeyFile", key}, {"AutoStart", true}};
    ASSERT_FALSE(WriteFileWithSync(scratch + "/install.json", config.dump(), 0644));
    ProcessResult r = RunProgram({VARO_PROGRAM, "-install-config", scratch + "/install.json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  OutsideFile Outside(const std::string& name, const std::string& content) {
    OutsideFile f{scratch + "/" + name, content};
    EXPECT_FALSE(WriteFileWithSync(f.path, f.content, 0640));
    return f;
  }

  static void Plant(const std::string& at, const std::string& target) {
    fs::remove(at);
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  }

  static void PlantFifo(const std::string& at) {
    fs::remove(at);
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0) << at;
  }

  static void ExpectUntouched(const OutsideFile& f, const std::string& when) {
    EXPECT_EQ(Slurp(f.path), f.content) << when;
    EXPECT_EQ(ModeOf(f.path), 0640u) << when;
  }

  // The terminal UI up to its main menu, then quit: the identity files are
  // refreshed on the way.
  void StartAndQuitUI() {
    const std::string home = scratch + "/home";
    ASSERT_FALSE(MkdirAll(home, 0755));
    Session s(120, 50, "HOME=" + home + " SUDO_USER=");
    ASSERT_TRUE(s.WaitFor("Main Menu", 10s)) << s.Screen();
    s.Keys("C-c");
    s.ExpectEndedAndRestored();
  }

  static ProcessResult Program(const std::vector<std::string>& args, int timeoutSeconds) {
    std::vector<std::string> argv = {VARO_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {}, timeoutSeconds);
  }
};

TEST_F(HostileFilesEngineTest, LinksAtTheIdentityFilesLeaveTheirTargetsUntouched) {
  const OutsideFile board = Outside("board", "operator's board file\n");
  const OutsideFile config = Outside("config", "operator's config file\n");
  auto plantBoth = [&] {
    ASSERT_FALSE(MkdirAll(nodeEnv.layout.ResDir, 0755));
    Plant(nodeEnv.layout.BoardFilePath, board.path);
    Plant(nodeEnv.layout.ActivatorConfigPath, config.path);
  };

  ASSERT_NO_FATAL_FAILURE(plantBoth());
  ASSERT_NO_FATAL_FAILURE(AutomatedInstall());
  ExpectUntouched(board, "install");
  ExpectUntouched(config, "install");
  // The link itself was replaced by the node's own record.
  EXPECT_FALSE(fs::is_symlink(nodeEnv.layout.ActivatorConfigPath));
  EXPECT_THAT(Slurp(nodeEnv.layout.ActivatorConfigPath), HasSubstr("\"deviceId\""));

  ASSERT_NO_FATAL_FAILURE(plantBoth());
  ASSERT_NO_FATAL_FAILURE(StartAndQuitUI());
  ExpectUntouched(board, "terminal UI start");
  ExpectUntouched(config, "terminal UI start");
  EXPECT_FALSE(fs::is_symlink(nodeEnv.layout.ActivatorConfigPath));

  ASSERT_NO_FATAL_FAILURE(plantBoth());
  ProcessResult status = Program({"-status", "-json"}, 60);
  EXPECT_EQ(status.status, 0) << status.out << status.err;
  ExpectUntouched(board, "-status");
  ExpectUntouched(config, "-status");
}

TEST_F(HostileFilesEngineTest, FifoAndLinkAtTheProvisionStateNeitherHangNorLeak) {
  ASSERT_NO_FATAL_FAILURE(AutomatedInstall());
  // The stub agent would replace what is planted at its state file; frozen,
  // it leaves it there (its container still exists, so the state is read).
  ASSERT_EQ(RunProgram({"docker", "pause", "nodekeeper"}).status, 0);
  struct Unpause {
    ~Unpause() { RunProgram({"docker", "unpause", "nodekeeper"}); }
  } unpause;

  const std::string marker = "outside-node-secret-7f3a";
  const OutsideFile secret = Outside("secret.json", R"({"provision": {"state": "REG_OK", "broker_url": "nats://)" +
                                                        marker + R"(:4222"}})");
  const std::string& state = nodeEnv.layout.ProvisionStatePath;

  struct Plan {
    const char* name;
    std::function<void()> plant;
  } plans[] = {
      {"FIFO", [&] { PlantFifo(state); }},
      {"link", [&] { Plant(state, secret.path); }},
  };
  for (const auto& plan : plans) {
    SCOPED_TRACE(plan.name);
    ASSERT_NO_FATAL_FAILURE(plan.plant());
    // A FIFO at an identity file too: the start-up's comparison reads it.
    ASSERT_NO_FATAL_FAILURE(PlantFifo(nodeEnv.layout.ActivatorConfigPath));

    const auto start = std::chrono::steady_clock::now();
    for (bool json : {false, true}) {
      ProcessResult status =
          Program(json ? std::vector<std::string>{"-status", "-json"} : std::vector<std::string>{"-status"}, 30);
      EXPECT_EQ(status.status, 3) << status.out << status.err;  // the paused agent does not run
      EXPECT_THAT(status.out, Not(HasSubstr(marker)));
    }

    const std::string bundle = scratch + "/bundle-" + plan.name + ".tar.gz";
    ProcessResult made = Program({"-support-bundle", bundle}, 60);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::string out = scratch + "/bundle-" + plan.name;
    ASSERT_FALSE(MkdirAll(out, 0700));
    ASSERT_EQ(RunProgram({"tar", "-xzf", bundle, "-C", out}).status, 0);
    for (const auto& e : fs::recursive_directory_iterator(out)) {
      if (e.is_regular_file()) {
        EXPECT_THAT(Slurp(e.path().string()), Not(HasSubstr(marker))) << e.path();
      }
    }
    EXPECT_THAT(Slurp(out + "/varo-support/MISSING.txt"), HasSubstr("provision_state.json: "));

    ASSERT_NO_FATAL_FAILURE(StartAndQuitUI());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    // The start-up replaced the FIFO with the record; the planted state
    // file is the agent's business and stays.
    EXPECT_THAT(Slurp(nodeEnv.layout.ActivatorConfigPath), HasSubstr("\"deviceId\""));
    ExpectUntouched(secret, plan.name);
  }
}

}  // namespace
}  // namespace varo::engine_test
