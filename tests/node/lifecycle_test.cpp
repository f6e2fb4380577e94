#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "core/diagnostics.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "device/credential_crypto.h"
#include "device/credential_file.h"
#include "node/compose_command.h"
#include "node/credential_update.h"
#include "node/install.h"
#include "node/lifecycle.h"
#include "node/metadata.h"
#include "node/preflight.h"
#include "node/status.h"
#include "node/unlink.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"

namespace varo {
namespace {

using testing::Sandbox;
using testing::WriteText;

TEST(LifecycleTest, RestartJoinsBothFailuresAndAlwaysRunsUp) {
  struct Case {
    std::string name;
    bool rm_fails;
    bool up_fails;
    std::string want;
  } cases[] = {
      {"both fail", true, true,
       "[E4003] Failed to restart service: could not remove the old containers: Error response from daemon: removal "
       "of container nodekeeper is already in progress\n[E4003] Failed to restart service: Container nodekeeper  "
       "Creating\nError response from daemon: driver failed programming external connectivity"},
      {"only rm fails", true, false,
       "[E4003] Failed to restart service: could not remove the old containers: Error response from daemon: removal "
       "of container nodekeeper is already in progress"},
      {"both work", false, false, ""},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    sb.SetContainers("nodekeeper|Up 1 second\n");
    if (c.rm_fails) sb.SetEnv("FAKE_RM", "fail");
    if (c.up_fails) sb.SetEnv("FAKE_UP", "fail");
    Error err = RestartServices(sb.env(), Context::Background());
    EXPECT_EQ(err.message(), c.want) << c.name;
    EXPECT_NE(sb.DockerLog().find(" up -d"), std::string::npos) << c.name;
  }
}

// A node at an operator's directory installed before the install noted its
// files: the Compose backup found there may be the operator's, so no
// operation that starts Compose (restart, credential update, unlink)
// stops a container, changes a credential or renames over it.
TEST(LifecycleTest, ComposeStartsLeaveAnOperatorsComposeBackupAlone) {
  const std::string refused =
      "[E3014] A file the program did not create is in the way at the install location. "
      "Move it elsewhere, then try again: ";
  const struct {
    const char* name;
    std::function<Error(NodeEnv&, const std::string& credential)> run;
    const char* outer;  // the code around E3014, if any
  } cases[] = {
      {"restart", [](NodeEnv& env, const std::string&) { return RestartServices(env, Context::Background()); }, ""},
      {"credential update",
       [](NodeEnv& env, const std::string& credential) {
         return UpdateCredentials(env, Context::Background(), credential, AuthMethod(AuthMethod::kAutoProvision));
       },
       "[E5001] Update failed: "},
      {"unlink", [](NodeEnv& env, const std::string&) { return UnlinkNode(env, Context::Background(), true); }, ""},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    sb.SetContainers("nodekeeper|Up 1 second\n");
    const std::string credential = sb.dir() + "/new-masterkey.bin";
    auto sealed = SealCredential(PassphraseKey(GetDevicSS()).value(),
                                 R"({"deviceCert":"QUJD","serviceEndPoint":"https://c"})");
    WriteText(credential, *sealed, 0600);
    SetInstallRoot(sb.env().layout, sb.dir() + "/operator");
    WriteText(sb.env().layout.ComposeFilePath, "services: {}\n");
    WriteText(sb.env().layout.ComposeFilePath + ".bak", "the operator's\n");
    WriteText(sb.env().layout.MasterKeyPath, "key", 0600);
    ASSERT_FALSE(SaveInstallRecord(sb.env().layout, sb.env().layout.InstallRoot));
    Error err = c.run(sb.env(), credential);
    EXPECT_EQ(err.message(), c.outer + refused + sb.env().layout.ComposeFilePath + ".bak") << c.name;
    EXPECT_EQ(testing::ReadText(sb.env().layout.ComposeFilePath + ".bak"), "the operator's\n") << c.name;
    EXPECT_EQ(testing::ReadText(sb.env().layout.ComposeFilePath), "services: {}\n") << c.name;
    EXPECT_EQ(testing::ReadText(sb.env().layout.MasterKeyPath), "key") << c.name;
    EXPECT_EQ(sb.DockerLog(), "") << c.name;
  }
}

TEST(LifecycleTest, StopFailureIsCoded) {
  Sandbox sb;
  sb.SetEnv("FAKE_DOWN", "fail");
  EXPECT_EQ(StopServices(sb.env(), Context::Background()).message(), "[E4002] Failed to stop service: exit status 1");
}

void MakeInstalledTree(const Sandbox& sb) {
  const InstallLayout& p = sb.env().layout;
  WriteText(p.ComposeFilePath, "services: {}\n");
  WriteText(p.EnvFilePath, "X=1\n");
  WriteText(p.MasterKeyPath, "key", 0600);
  WriteText(p.DatabasePath, "db");
  WriteText(p.InstallationMetadataPath, "{}");
  WriteText(p.ActivatorDir + "/bin/varo-node-activator", "program", 0755);
  WriteText(p.SystemAgentDir + "/appsettings.json", "{}");
  WriteText(p.SystemAgentDataDir + "/registration", "reg");
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LifecycleTest, RemovalKeepsProgramAndOptionallyData) {
  for (bool removeData : {false, true}) {
    Sandbox sb;
    MakeInstalledTree(sb);
    ASSERT_FALSE(SaveInstallRecord(sb.env().layout, sb.env().layout.InstallRoot));
    testing::LineLog log;
    ASSERT_FALSE(RemoveNode(sb.env(), Context::Background(), removeData, {log.Callback(), {}}));
    auto lines = log.Lines();
    // The operation data stays unless asked for, as the removal screen says.
    using Names = std::vector<std::string>;
    EXPECT_EQ(Entries(sb.env().layout.InstallRoot),
              removeData ? Names{"varo-node-activator"} : Names({"data", "varo-node-activator"}));
    EXPECT_EQ(testing::ReadText(sb.env().layout.DatabasePath), removeData ? "" : "db");
    if (removeData) {
      EXPECT_FALSE(PathExists(sb.env().layout.SystemAgentDir));
    } else {
      EXPECT_EQ(Entries(sb.env().layout.SystemAgentDir), std::vector<std::string>{"varo-data"});
      EXPECT_TRUE(PathExists(sb.env().layout.SystemAgentDataDir + "/registration"));
    }
    // Key lines in order; the commands' own lines come between them.
    std::vector<std::string> order = {"Stopping services...",
                                      "Container watchtower  Stopped",
                                      "Removing VARO Node containers, networks, volumes, and images...",
                                      "Removing VARO Node files...",
                                      "Removed: " + sb.env().layout.InstallRoot + "/.env",
                                      "Removed: " + sb.env().layout.InstallRoot + "/res",
                                      "VARO Node removal complete"};
    auto pos = lines.begin();
    for (const auto& want : order) {
      pos = std::find(pos, lines.end(), want);
      ASSERT_NE(pos, lines.end()) << "missing or out of order: " << want;
    }
    EXPECT_NE(sb.DockerLog().find("down --volumes --rmi all"), std::string::npos);
    EXPECT_FALSE(PathExists(sb.env().layout.InstallRecordPath));  // later runs no longer look there
  }
}

// Containers that survive the Compose steps keep running privileged and
// restarting: the removal fails and deletes nothing, so a retry still has
// the Compose file to stop them with; Docker's complaints are the detail.
TEST(LifecycleTest, RemovalFailsWhileContainersRemain) {
  Sandbox sb;
  MakeInstalledTree(sb);
  ASSERT_FALSE(SaveInstallRecord(sb.env().layout, sb.env().layout.InstallRoot));
  sb.SetContainers("nodekeeper|Up 2 minutes\nsystem-agent|Restarting (1) 3 seconds ago\nother|Up 1 day\n");
  sb.SetEnv("FAKE_DOWN", "fail");
  const auto before = Entries(sb.env().layout.InstallRoot);
  Error err = RemoveNode(sb.env(), Context::Background(), true);
  const std::string want =
      "[E6004] Failed to stop services before removal: containers still present: nodekeeper (Up 2 minutes), "
      "system-agent (Restarting (1) 3 seconds ago)\n";
  EXPECT_EQ(err.message().substr(0, want.size()), want);
  for (const char* part : {"Error: network varo_network has active endpoints", "exit status 1",
                           "Warning: VARO Node containers' docker-compose down completed with errors: exit status 1"}) {
    EXPECT_NE(err.message().find(part), std::string::npos) << part << " in " << err.message();
  }
  EXPECT_EQ(Entries(sb.env().layout.InstallRoot), before);
  EXPECT_TRUE(PathExists(sb.env().layout.SystemAgentDataDir + "/registration"));
  EXPECT_TRUE(PathExists(sb.env().layout.InstallRecordPath));
}

// The final look at the containers has a limit of its own: a removal whose
// Compose steps ran past the removal's limit still finds out whether the
// containers are gone, and succeeds when they are. A cancelled removal is
// refused and deletes nothing.
TEST(LifecycleTest, RemovalPastItsLimitStillChecksTheContainers) {
  struct Case {
    const char* name;
    bool cancelled;
    const char* containers;
    const char* error;  // start of the error; empty for success
  } cases[] = {
      {"limit passed, containers gone", false, "", ""},
      {"limit passed, a container left", false, "nodekeeper|Up 2 minutes\n",
       "[E6004] Failed to stop services before removal: containers still present: nodekeeper (Up 2 minutes)"},
      {"cancelled", true, "", "[E6004] Failed to stop services before removal: could not check the containers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    MakeInstalledTree(sb);
    sb.SetContainers(c.containers);
    const Context ctx = c.cancelled ? Context::WithCancel(Context::Background())
                                    : Context::WithTimeout(Context::Background(), std::chrono::seconds(0));
    if (c.cancelled) ctx.Cancel();
    const auto before = Entries(sb.env().layout.InstallRoot);
    Error err = RemoveNode(sb.env(), ctx, false);
    if (std::string_view(c.error).empty()) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(Entries(sb.env().layout.InstallRoot), (std::vector<std::string>{"data", "varo-node-activator"}));
    } else {
      EXPECT_EQ(err.message().rfind(c.error, 0), 0u) << err.message();
      EXPECT_EQ(Entries(sb.env().layout.InstallRoot), before);
    }
  }
}

// In debug mode the removal echoes Docker's error lines and warns about a
// failed Compose step; while the UI owns the terminal both go to the
// diagnostics log and nothing to standard error.
TEST(LifecycleTest, RemovalDiagnosticsStayOffTheTerminalWhileRedirected) {
  Sandbox sb;
  MakeInstalledTree(sb);
  sb.SetEnv("VARO_DEBUG", "1");
  sb.SetEnv("FAKE_DOWN", "fail");
  sb.SetContainers("");
  testsupport::TempDir logDir;
  ::testing::internal::CaptureStderr();
  std::string log;
  {
    DiagnosticsToFile redirect(logDir.path());
    EXPECT_FALSE(RemoveNode(sb.env(), Context::Background(), false));
    log = redirect.End();
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(log.empty());
  const std::string text = testing::ReadText(log);
  for (const char* line : {"[Docker] ", "Warning: VARO Node containers' docker-compose down completed with errors"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  }
}

TEST(LifecycleTest, RemovalSurvivesMissingDockerAndMissingDirectories) {
  struct Case {
    std::string name;
    bool docker;
    bool root;
    bool agent;
  } cases[] = {
      {"compose cannot start", false, true, true},
      {"no install root", true, false, true},
      {"no system agent dir", true, true, false},
      {"nothing at all", true, false, false},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    MakeInstalledTree(sb);
    if (!c.docker) sb.SetEnv("PATH", sb.dir());
    if (!c.root) std::filesystem::remove_all(sb.env().layout.InstallRoot);
    if (!c.agent) std::filesystem::remove_all(sb.env().layout.SystemAgentDir);
    for (bool removeData : {false, true}) {
      EXPECT_FALSE(RemoveNode(sb.env(), Context::Background(), removeData)) << c.name;
    }
    EXPECT_EQ(Entries(sb.env().layout.InstallRoot),
              c.root ? std::vector<std::string>{"varo-node-activator"} : std::vector<std::string>{})
        << c.name;
  }
}

// Every path below `dir`, relative and sorted; empty when it is missing.
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    paths.push_back(std::filesystem::relative(it->path(), dir).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// An install into an operator's directory and its removal: the operator's
// files stay, whatever their names; the node's res and data directories go
// whole only when the install made them; the root goes only when empty.
TEST(LifecycleTest, RemovalAtAnOperatorsDirectoryDeletesOnlyWhatTheInstallPutThere) {
  using Names = std::vector<std::string>;
  // The operator's .env is the node's settings: used, and kept.
  const Names kOperatorFiles = {".env", "notes.txt", "photos/a.jpg", "res/own.txt"};
  struct Case {
    std::string name;
    bool operatorFiles;
    bool olderInstall;  // no footprint: made before installs recorded one
    bool removeData;
    std::optional<Names> left;  // nothing: the root itself is gone
  } cases[] = {
      {"operator's files, data kept", true, false, false,
       Names{".env", ".install_created", "data", "data/agent-cache", "data/nodekeeper.db", "notes.txt", "photos",
             "photos/a.jpg", "res", "res/own.txt"}},
      {"operator's files, data removed", true, false, true,
       Names{".env", "notes.txt", "photos", "photos/a.jpg", "res", "res/own.txt"}},
      {"root the install made, data kept", false, false, false,
       Names{".install_created", "data", "data/agent-cache", "data/nodekeeper.db"}},
      {"root the install made, data removed", false, false, true, std::nullopt},
      // Its .env may have been the operator's: kept.
      {"older install, data removed", false, true, true, Names{".env", "data", "data/agent-cache"}},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    SetInstallRoot(sb.env().layout, sb.dir() + "/operator");
    const InstallLayout& p = sb.env().layout;
    if (c.operatorFiles) {
      for (const auto& file : kOperatorFiles) WriteText(p.InstallRoot + "/" + file, "the operator's");
    }
    InstallRequest request;
    request.method = AuthMethod::kAutoProvision;
    request.deviceModel = "MODEL";
    request.installLocation = p.InstallRoot;
    ASSERT_FALSE(InstallNode(sb.env(), Context::Background(), request)) << c.name;
    // What the agent and an interrupted write leave there.
    WriteText(p.DatabasePath, "db");
    WriteText(p.DataDir + "/agent-cache", "cache");
    WriteText(p.InstallRoot + "/.installation.json.tmp123-456", "{");
    if (c.olderInstall) {
      ASSERT_EQ(::unlink(p.InstallFootprintPath.c_str()), 0) << c.name;
    }
    ASSERT_TRUE(PathExists(p.ComposeFilePath)) << c.name;

    ASSERT_FALSE(RemoveNode(sb.env(), Context::Background(), c.removeData)) << c.name;
    if (c.left) {
      EXPECT_EQ(Tree(p.InstallRoot), *c.left) << c.name;
    } else {
      EXPECT_FALSE(PathExists(p.InstallRoot)) << c.name;
    }
    for (const auto& file : c.operatorFiles ? kOperatorFiles : Names{}) {
      EXPECT_EQ(testing::ReadText(p.InstallRoot + "/" + file), "the operator's") << c.name << ": " << file;
    }
    EXPECT_FALSE(PathExists(p.InstallRecordPath)) << c.name;
  }
}

// A root that is a root-owned link to a system directory: removal would
// look up the node's names there. It is refused before any step runs.
TEST(LifecycleTest, RemovalRefusesARootThatLeadsToASystemDirectory) {
  Sandbox sb;
  const std::string root = sb.dir() + "/x";
  ASSERT_EQ(::symlink("/etc", root.c_str()), 0);
  SetInstallRoot(sb.env().layout, root);
  WriteText(sb.env().layout.SystemAgentDir + "/appsettings.json", "{}");
  Error err = RemoveNode(sb.env(), Context::Background(), true);
  EXPECT_EQ(err.message(), "[E3013] Unsafe install location: install location \"" + root +
                               "\" leads to \"/\" or a system directory: \"/etc\"");
  EXPECT_EQ(sb.DockerLog(), "");
  EXPECT_TRUE(PathExists(sb.env().layout.SystemAgentDir + "/appsettings.json"));
}

TEST(LifecycleTest, RemovalStopsAtAnUnreadableRoot) {
  Sandbox sb;
  WriteText(sb.env().layout.InstallRoot, "a file where the install root should be");
  Error err = RemoveNode(sb.env(), Context::Background(), false);
  EXPECT_EQ(err.message(), "failed to read " + sb.env().layout.InstallRoot + ": open " + sb.env().layout.InstallRoot +
                               ": not a directory");
}

}  // namespace
}  // namespace varo
