// The screens of an installed node, driven in a real terminal on a real
// engine: the node is installed by the program's automated install from the
// staged archive, then the panel shows it, restarts it, applies new
// credentials (and rolls back a file the agent rejects), unlinks it and
// removes it, with and without its operation data.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/file_util.h"
#include "core/install_layout.h"
#include "engine_fixture.h"
#include "node/status.h"
#include "support/process_ended.h"
#include "support/tmux_session.h"

namespace varo::engine_test {
namespace {

using namespace std::chrono_literals;
using testsupport::Session;

class PanelEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    nodeEnv.layout = DefaultLayout();
    home = scratch + "/home";
    ASSERT_FALSE(MkdirAll(home, 0755));
  }

  // The program's automated install with a master key, images from the
  // staged archive.
  void AutomatedInstall(const std::string& certificate) {
    ASSERT_FALSE(MkdirAll(nodeEnv.layout.InstallRoot, 0755));
    StageImageArchive(nodeEnv.layout.ImagesTarballPath);
    const std::string key = scratch + "/install-key.bin";
    WriteMasterKey(key, certificate);
    const nlohmann::json config = {{"AuthMethod", "AUTO_PROVISION"}, {"MasterKeyFile", key}, {"AutoStart", true}};
    ASSERT_FALSE(WriteFileWithSync(scratch + "/install.json", config.dump(), 0644));
    ProcessResult r = RunProgram({UI_PROGRAM, "-install-config", scratch + "/install.json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  // The program in a terminal; its file picker starts in `home`.
  std::unique_ptr<Session> Start(const std::string& env = "") {
    auto s = std::make_unique<Session>(120, 50, "HOME=" + home + " SUDO_USER= " + env);
    EXPECT_TRUE(s->WaitFor("Main Menu"));
    return s;
  }

  // From the main menu to a loaded panel.
  static void OpenPanel(Session& s) {
    ASSERT_TRUE(s.WaitFor("Manage VARO Node"));
    s.Keys("j");
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("Containers", 30s));
  }

  // On the panel with the cursor on action 0: the credentials screen, the
  // option `option`, the picker, and the file at `pickerKeys` chosen.
  static void ChooseFile(Session& s, int option, const std::string& pickerKeys) {
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("Select an option:"));
    for (int i = 0; i < option; ++i) s.Keys("j");
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("Select Authentication File"));
    ASSERT_TRUE(s.WaitFor(".bin"));
    s.Keys(pickerKeys);
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("File selected and ready"));
  }

  // Types the confirmation word and removes the node.
  static void Remove(Session& s, bool withData) {
    s.Keys("j");
    s.Keys("j");
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("Type REMOVE to confirm"));
    if (withData) s.Keys("Space");
    EXPECT_TRUE(s.WaitFor(withData ? "☑ Also remove" : "☐ Also remove"));
    s.Keys("-l REMOVE");
    ASSERT_TRUE(s.WaitFor("Confirmation received - Press Enter to proceed"));
    s.Keys("Enter");
    ASSERT_TRUE(s.WaitFor("Removal Complete", 120s));
    EXPECT_EQ(s.Screen().find("Collected data removed") != std::string::npos, withData);
    for (const char* name : {"nodekeeper", "system-agent", "watchtower"}) EXPECT_EQ(ContainerStatus(name), "") << name;
    s.Keys("Enter");
    EXPECT_TRUE(s.WaitFor("Setup VARO Node"));
  }

  std::string home;
};

TEST_F(PanelEngineTest, StatusRestartCredentialsUnlinkAndRemoval) {
  AutomatedInstall("device certificate");
  // The picker's directory: a new master key, an auth-info file the agent
  // takes, and one it rejects (it falls back to the master key).
  WriteMasterKey(home + "/a-master.bin", "new device certificate");
  WriteAuthInfo(home + "/b-auth.bin", "device credentials");
  WriteAuthInfo(home + "/c-auth-rejected.bin", "other device credentials");

  auto s = Start();
  OpenPanel(*s);
  const std::string version = NodeVersion(nodeEnv.layout);
  for (const std::string& text :
       {"VARO Node Version: " + version, std::string("Auth Method:       Auto Provision"),
        std::string("Provision State:   Activated"), std::string("Connection:        Connected"),
        std::string("Service Status:    Running")}) {
    EXPECT_TRUE(s->WaitFor(text, 30s)) << text;
  }
  for (const char* name : {"nodekeeper", "system-agent", "watchtower"}) {
    const std::string screen = s->Screen();
    const auto at = screen.find(std::string("● ") + name);
    ASSERT_NE(at, std::string::npos) << name;
    const std::string line = screen.substr(at, screen.find('\n', at) - at);
    EXPECT_TRUE(line.find("second") != std::string::npos || line.find("minute") != std::string::npos) << line;
  }

  // Restart: the containers are really created anew.
  const std::string before = ContainerID("nodekeeper");
  s->Keys("j");
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Restart Complete", 90s));
  EXPECT_NE(ContainerID("nodekeeper"), before);
  EXPECT_EQ(ContainerStatus("nodekeeper"), "running");
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Management Actions"));

  // A new master key through the picker.
  s->Keys("k");
  ChooseFile(*s, 0, "g");
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Update Complete", 120s));
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), Slurp(home + "/a-master.bin"));
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Management Actions", 30s));

  // A device auth-info file the agent rejects (it falls back to the master
  // key): the update fails and the previous files come back byte for byte.
  // The agent looks at its control word only while it uses an auth-info
  // file, so the word can be set while the node runs on the master key.
  const std::string masterKey = Slurp(nodeEnv.layout.MasterKeyPath);
  const std::string metadata = Slurp(nodeEnv.layout.InstallationMetadataPath);
  SetStubControl("rewrite-authinfo", nodeEnv.layout);
  ChooseFile(*s, 1, "G");
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Update Failed", 150s));
  EXPECT_TRUE(s->WaitFor("[E5005] The new credentials did not establish a connection."));
  EXPECT_FALSE(Exists(nodeEnv.layout.AuthInfoPath));
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), masterKey);
  EXPECT_EQ(ModeOf(nodeEnv.layout.MasterKeyPath), 0600u);
  EXPECT_EQ(Slurp(nodeEnv.layout.InstallationMetadataPath), metadata);
  SetStubControl("", nodeEnv.layout);
  s->Keys("Escape");
  ASSERT_TRUE(s->WaitFor("Management Actions", 30s));

  // One it takes.
  ChooseFile(*s, 1, "g j");
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Update Complete", 120s));
  EXPECT_EQ(Slurp(nodeEnv.layout.AuthInfoPath), Slurp(home + "/b-auth.bin"));
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Device Auth Credentials File", 30s));

  // Unlink: asked first, then the auth-info file goes and the master key
  // stays; the panel reached from there shows no method.
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Select an option:"));
  s->Keys("j");
  s->Keys("j");
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("Unlink VARO Node?"));
  EXPECT_TRUE(Exists(nodeEnv.layout.AuthInfoPath));
  s->Keys("Enter");
  ASSERT_TRUE(s->WaitFor("VARO Node Unlinked", 150s));
  EXPECT_FALSE(Exists(nodeEnv.layout.AuthInfoPath));
  EXPECT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), masterKey);
  const auto meta = nlohmann::json::parse(Slurp(nodeEnv.layout.InstallationMetadataPath), nullptr, false);
  EXPECT_EQ(meta.value("auth_method", ""), "AUTO_PROVISION");
  EXPECT_FALSE(meta.contains("auth_info_file"));
  s->Keys("Enter");
  EXPECT_TRUE(s->WaitFor("Auth Method:       N/A", 30s));

  // Removal keeps the operation data (what the system agent collected)
  // unless it is ticked.
  const std::string collected = nodeEnv.layout.SystemAgentDataDir + "/history.db";
  ASSERT_FALSE(MkdirAll(nodeEnv.layout.SystemAgentDataDir, 0755));
  ASSERT_FALSE(WriteFileWithSync(collected, "readings", 0644));
  Remove(*s, false);
  EXPECT_EQ(Slurp(collected), "readings");
  EXPECT_FALSE(Exists(nodeEnv.layout.ComposeFilePath));
  s->Keys("C-c");
  s->ExpectEndedAndRestored();

  AutomatedInstall("device certificate");
  s = Start();
  OpenPanel(*s);
  EXPECT_TRUE(Exists(collected));
  Remove(*s, true);
  EXPECT_FALSE(Exists(nodeEnv.layout.SystemAgentDir));
  s->Keys("C-c");
  s->ExpectEndedAndRestored();
}

// The `docker logs` processes below the program.
std::vector<pid_t> DockerLogsBelow(pid_t program) {
  std::vector<pid_t> out;
  for (pid_t p : testsupport::Descendants(program)) {
    std::string cmdline = Slurp("/proc/" + std::to_string(p) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find("docker logs ") != std::string::npos) out.push_back(p);
  }
  return out;
}

// The logs view on the running node: the agent's first line from its
// history and a line it writes later, each container alone, a filter,
// scrolling; through the engine's socket, and through `docker logs` when
// the socket is not to be used, whose processes end with the view and with
// the program.
TEST_F(PanelEngineTest, LogsView) {
  AutomatedInstall("device certificate");
  auto s = Start();
  OpenPanel(*s);
  s->Keys("l");
  ASSERT_TRUE(s->WaitFor("VARO Node Logs"));
  EXPECT_TRUE(s->WaitFor("nodekeeper   nodekeeper stub: started", 30s));
  EXPECT_TRUE(s->WaitFor("idle stub: started"));
  EXPECT_TRUE(DockerLogsBelow(s->ProgramPid()).empty());  // the engine's socket, no CLI
  // The agent prints a line now: the view follows.
  ASSERT_FALSE(WriteFileWithSync(nodeEnv.layout.DataDir + "/stub-say", "said later 1\n", 0644));
  EXPECT_TRUE(s->WaitFor("said later 1", 15s));

  s->Keys("2");
  EXPECT_TRUE(s->WaitFor("[2 system-agent]"));
  EXPECT_TRUE(s->WaitGone("nodekeeper stub: started"));
  EXPECT_TRUE(s->WaitFor("system-agent idle stub: started"));
  s->Keys("Tab");
  EXPECT_TRUE(s->WaitFor("[3 watchtower]"));
  EXPECT_TRUE(s->WaitFor("watchtower   idle stub: started"));
  s->Keys("Tab");
  EXPECT_TRUE(s->WaitFor("[4 all three]"));

  s->Keys("/");
  s->Keys("-l 'SAID later'");
  s->Keys("Enter");
  EXPECT_TRUE(s->WaitFor("Filter: \"SAID later\""));
  EXPECT_TRUE(s->WaitGone("stub: started"));
  EXPECT_TRUE(s->WaitFor("said later 1"));
  s->Keys("/");
  s->Keys("Escape");
  EXPECT_TRUE(s->WaitFor("stub: started"));

  // More lines than the window holds; scrolling up pauses, End follows.
  std::string many;
  for (int i = 2; i <= 80; ++i) many += "said later " + std::to_string(i) + "\n";
  ASSERT_FALSE(WriteFileWithSync(nodeEnv.layout.DataDir + "/stub-say", many, 0644));
  EXPECT_TRUE(s->WaitFor("said later 80", 15s));
  s->Keys("PageUp");
  EXPECT_TRUE(s->WaitFor("Paused (End: follow)"));
  EXPECT_TRUE(s->WaitGone("said later 80"));
  s->Keys("End");
  EXPECT_TRUE(s->WaitFor("Following new lines"));
  EXPECT_TRUE(s->WaitFor("said later 80"));
  s->Keys("Escape");
  EXPECT_TRUE(s->WaitFor("VARO Node Status Overview"));
  s->Keys("C-c");
  s->ExpectEndedAndRestored();

  // A CLI config the program does not read (over its size limit, valid for
  // the CLI) leaves the engine's socket unused: `docker logs` reads.
  const std::string config = scratch + "/docker-config";
  ASSERT_FALSE(MkdirAll(config, 0755));
  ASSERT_FALSE(WriteFileWithSync(config + "/config.json", "{}" + std::string(2 << 20, ' '), 0644));
  s = Start("DOCKER_CONFIG=" + config);
  OpenPanel(*s);
  const pid_t program = s->ProgramPid();
  for (const char* leave : {"Escape", "C-c"}) {
    SCOPED_TRACE(leave);
    s->Keys("l");
    EXPECT_TRUE(s->WaitFor("nodekeeper   said later 80", 30s));  // the newest line
    std::vector<pid_t> readers = DockerLogsBelow(program);
    EXPECT_EQ(readers.size(), 3u);
    s->Keys(leave);
    if (std::string(leave) == "Escape") {
      EXPECT_TRUE(s->WaitFor("VARO Node Status Overview"));
    } else {
      s->ExpectEndedAndRestored();
    }
    for (pid_t p : readers) EXPECT_TRUE(testsupport::WaitEnded(p, 2s)) << "docker logs " << p << " outlived it";
  }

  // Killed with SIGKILL (as the OOM killer does), the program runs no code
  // of its own, yet its `docker logs` readers end with it.
  s = Start("DOCKER_CONFIG=" + config);
  OpenPanel(*s);
  const pid_t killed = s->ProgramPid();
  s->Keys("l");
  EXPECT_TRUE(s->WaitFor("nodekeeper   said later 80", 30s));
  std::vector<pid_t> readers;
  for (const auto end = std::chrono::steady_clock::now() + 30s;
       (readers = DockerLogsBelow(killed)).size() < 3 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(readers.size(), 3u);
  const std::vector<pid_t> below = testsupport::Descendants(killed);
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  for (pid_t p : below) {
    const bool ended = testsupport::WaitEnded(p, 10s);
    EXPECT_TRUE(ended) << "process " << p << " outlived the killed program";
    if (!ended) ::kill(p, SIGKILL);
  }
}

}  // namespace
}  // namespace varo::engine_test
