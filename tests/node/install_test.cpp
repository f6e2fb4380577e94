#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "core/file_util.h"
#include "node/compose_command.h"
#include "node/credential_update.h"
#include "node/install.h"
#include "node/lifecycle.h"
#include "node/metadata.h"
#include "node/preflight.h"
#include "node/status.h"
#include "node/unlink.h"
#include "node/metadata.h"
#include "docker/output_filters.h"
#include "support/sandbox.h"
#include "varo/build_config.h"

namespace varo {
namespace {

using testing::ReadText;
using testing::Sandbox;
using testing::WriteText;

const char* kAllExited =
    "nodekeeper|Exited (1) 1 second ago\nsystem-agent|Exited (1) 1 second ago\nwatchtower|Exited (2) 1 second ago\n";
const char* kAllUp = "nodekeeper|Up 1 second\nsystem-agent|Up 1 second\nwatchtower|Up 1 second\n";

struct InstallRun {
  Error err;
  std::vector<InstallProgress> stages;
};

// The request of an install with a master key file (none: no credential
// copied) at the sandbox's root.
InstallRequest Request(Sandbox& sb, bool autoStart, const std::string& masterKey = "") {
  InstallRequest request;
  request.method = AuthMethod::kAutoProvision;
  request.credentialFile = masterKey;
  request.deviceModel = "MODEL";
  request.autoStart = autoStart;
  request.installLocation = sb.env().layout.InstallRoot;
  return request;
}

InstallRun Install(Sandbox& sb, bool autoStart, const std::string& masterKey = "") {
  InstallRun run;
  const Progress progress{{}, [&](const InstallProgress& p) {
                            if (!p.Message.empty()) run.stages.push_back(p);
                          }};
  run.err = InstallNode(sb.env(), Context::Background(), Request(sb, autoStart, masterKey), progress);
  return run;
}

void StageArchive(Sandbox& sb, const std::string& content) {
  std::string cmd = "printf '" + content + "' | gzip -c > " + sb.env().layout.ImagesTarballPath;
  MkdirAll(sb.env().layout.InstallRoot);
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(InstallTest, FailuresCarryTheirStageCodeAndAreRecorded) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    bool archive;
    bool bad_archive;
    bool autoStart;
    std::string ps;
    std::string want;
  } cases[] = {
      {"pull fails",
       {{"FAKE_PULL", "fail"}},
       false,
       false,
       false,
       "",
       "[E3003] Failed to pull Docker images: docker compose pull failed: Error response from daemon: pull access "
       "denied for varo-edge/nodekeeper"},
      {"load fails",
       {{"FAKE_LOAD", "fail"}},
       true,
       false,
       false,
       "",
       "[E3008] Failed to load Docker images from tarball: docker load failed: Error processing tar file(exit status "
       "1): unexpected EOF"},
      {"gunzip fails, load succeeds",
       {},
       true,
       true,
       false,
       "",
       "[E3008] Failed to load Docker images from tarball: gunzip failed: exit status 1"},
      {"compose up fails",
       {{"FAKE_UP", "fail"}},
       true,
       false,
       true,
       "",
       "[E3004] Failed to start services: [E4001] Failed to start service: Container nodekeeper  Creating\nError "
       "response from daemon: driver failed programming external connectivity"},
      {"containers exit at once",
       {},
       true,
       false,
       true,
       kAllExited,
       "[E3004] Failed to start services: [E4001] Failed to start service: docker compose up succeeded but no "
       "containers are running\nStopped: nodekeeper, system-agent, watchtower\n(set VARO_DEBUG=1 and retry to "
       "include docker-compose logs)"},
      {"containers exit at once, debug",
       {{"VARO_DEBUG", "1"}},
       true,
       false,
       true,
       kAllExited,
       "[E3004] Failed to start services: [E4001] Failed to start service: docker compose up succeeded but no "
       "containers are running\nStopped: nodekeeper, system-agent, watchtower\n\nRecent logs:\nnodekeeper  | fatal: "
       "no credential file"},
      // The agents' own logs may print their secrets; the error shows them masked.
      {"containers exit at once, debug, secrets in the logs",
       {{"VARO_DEBUG", "1"},
        {"FAKE_LOGS", "nodekeeper  | connecting to nats://node:" + std::string(build::kMessagingPassword) +
                          "@127.0.0.1:4222\nsystem-agent  | Authorization: Bearer c2VjcmV0LXRva2Vu"}},
       true,
       false,
       true,
       kAllExited,
       "[E3004] Failed to start services: [E4001] Failed to start service: docker compose up succeeded but no "
       "containers are running\nStopped: nodekeeper, system-agent, watchtower\n\nRecent logs:\nnodekeeper  | "
       "connecting to nats://node:***@127.0.0.1:4222\nsystem-agent  | Authorization: Bearer ***"},
      {"one container missing after start",
       {},
       true,
       false,
       true,
       "nodekeeper|Up 1s\nsystem-agent|Up 1s\n",
       "[E3004] Failed to start services: node started but is not healthy: watchtower is not running (no such "
       "container)"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    sb.SetEnv("FAKE_IMAGES", "missing");  // a first install: nothing loaded yet
    for (const auto& [k, v] : c.env) sb.SetEnv(k, v);
    sb.SetContainers(c.ps);
    if (c.archive) {
      if (c.bad_archive) WriteText(sb.env().layout.ImagesTarballPath, "not gzip");
      if (!c.bad_archive) StageArchive(sb, "images");
    }
    InstallRun run = Install(sb, c.autoStart);
    EXPECT_EQ(run.err.message(), c.want) << c.name;
    EXPECT_EQ(ReadText(sb.env().layout.LastInstallErrorPath), stripDockerProgressNoise(run.err.message())) << c.name;
    // The archive goes only after a successful load.
    if (c.archive) {
      EXPECT_EQ(PathExists(sb.env().layout.ImagesTarballPath), !c.autoStart) << c.name;
    }
    EXPECT_FALSE(PathExists(sb.env().layout.InstallationMetadataPath)) << c.name;
  }
}

// The install's Compose steps use the command the preflight found: each
// version probe runs at most once per install.
TEST(InstallTest, ComposeIsProbedOncePerInstall) {
  auto count = [](const std::string& log, const std::string& line) {
    std::size_t n = 0;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
  };
  for (std::string variant : {"plugin", "standalone"}) {
    Sandbox sb;
    sb.SetEnv("FAKE_COMPOSE", variant);
    sb.SetContainers(kAllUp);
    StageArchive(sb, "images");
    InstallRun run = Install(sb, true);
    ASSERT_FALSE(run.err) << variant << ": " << run.err.message();
    std::string log = sb.DockerLog();
    EXPECT_EQ(count(log, "docker compose version"), 1u) << variant;
    // With the plug-in answering, the stand-alone probe may be stopped
    // before it starts.
    EXPECT_LE(count(log, "docker-compose --version"), 1u) << variant;
    const std::string up = variant == "plugin" ? "docker compose" : "docker-compose";
    EXPECT_EQ(count(log, up + " -f " + sb.env().layout.ComposeFilePath + " up -d"), 1u) << variant << "\n" << log;
  }
}

// The Compose probe (the stand-alone one is slow to start) runs alongside the
// image load, not before it; when no Compose answers, the install still
// fails with the preflight's code, before any Compose step.
TEST(InstallTest, ComposeProbeRunsAlongsideTheImageLoad) {
  struct Case {
    const char* name;
    const char* compose;
    bool versionHangs;
    bool archive;
    bool loads;  // "docker load" must have started
  } cases[] = {
      {"probe cut short while the images load", "standalone", true, true, true},
      {"no Compose, staged images", "none", false, true, false},
      {"no Compose, images to pull", "none", false, false, false},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    sb.SetEnv("FAKE_COMPOSE", c.compose);
    if (c.versionHangs) sb.SetEnv("FAKE_COMPOSE_VERSION", "hang");
    sb.SetContainers(kAllUp);
    if (c.archive) StageArchive(sb, "images");
    Error err = InstallNode(sb.env(), Context::WithTimeout(Context::Background(), std::chrono::seconds(1)),
                            Request(sb, true));
    EXPECT_EQ(err.message().substr(0, 7), "[E3012]") << c.name << ": " << err.message();
    const std::string log = sb.DockerLog();
    if (c.loads) {
      EXPECT_NE(log.find("docker load"), std::string::npos) << c.name << "\n" << log;
    }
    EXPECT_EQ(log.find(" pull"), std::string::npos) << c.name << "\n" << log;
    EXPECT_EQ(log.find(" up -d"), std::string::npos) << c.name << "\n" << log;
    EXPECT_FALSE(PathExists(sb.env().layout.InstallationMetadataPath)) << c.name;
  }
}

// The stand-alone Compose answers its version slowly. A node new to the host
// is started while that answer is awaited; a "no" stops the start and takes
// down what it made, leaving the host as a wait for the answer would have.
// A node with a Compose file or containers already is started only after
// the answer.
TEST(InstallTest, NewNodeStartsWhileTheStandaloneComposeAnswers) {
  auto before = [](const std::string& log, const std::string& a, const std::string& b) {
    auto pa = log.find(a), pb = log.find(b);
    return pa != std::string::npos && pb != std::string::npos && pa < pb;
  };
  struct Case {
    const char* name;
    const char* version;  // FAKE_COMPOSE_VERSION
    const char* present;  // containers listed before the start
    bool composeFile;     // a Compose file left by an earlier run
    bool envFile;         // an operator's .env waiting for the node
    bool ahead;           // the start runs before the answer
    const char* want;     // error prefix, empty for success
  } cases[] = {
      {"new node, answer yes", "slow", "", false, false, true, ""},
      {"new node, answer no", "slowfail", "", false, false, true, "[E3012]"},
      {"new node with the operator's .env, answer no", "slowfail", "", false, true, true, "[E3012]"},
      {"containers there", "slow", "nodekeeper|Exited (0) 1 hour ago\n", false, false, false, ""},
      {"Compose file there", "slow", "", true, false, false, ""},
      {"containers there, answer no", "slowfail", "nodekeeper|Exited (0) 1 hour ago\n", false, false, false, "[E3012]"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    sb.SetEnv("FAKE_COMPOSE", "standalone");
    sb.SetEnv("FAKE_COMPOSE_VERSION", c.version);
    sb.SetEnv("FAKE_UP_PS", kAllUp);
    sb.SetContainers(c.present);
    StageArchive(sb, "images");
    if (c.composeFile) WriteText(sb.env().layout.ComposeFilePath, "services: {}\n");
    if (c.envFile) WriteText(sb.env().layout.EnvFilePath, "VARO_NODEKEEPER_IMAGE=mirror.local/nodekeeper:v1.2.0\n");
    WriteText(sb.env().layout.LastInstallErrorPath, "an earlier failure");
    InstallRun run = Install(sb, true);
    const std::string log = sb.DockerLog();
    const std::string up = "docker-compose -f " + sb.env().layout.ComposeFilePath + " up -d";
    EXPECT_EQ(run.err.message().substr(0, std::string(c.want).size()), c.want) << c.name << ": " << run.err.message();
    const std::string answer = std::string("compose version: ") + (std::string(c.version) == "slow" ? "yes" : "no");
    if (c.ahead) {
      EXPECT_TRUE(before(log, up, answer)) << c.name << "\n" << log;
    } else if (*c.want) {
      EXPECT_EQ(log.find(up), std::string::npos) << c.name << "\n" << log;
    } else {
      EXPECT_TRUE(before(log, answer, up)) << c.name << "\n" << log;
    }
    if (*c.want) {
      // Nothing of a start is left: no containers, no Compose file or .env,
      // not installed.
      if (c.ahead) {
        EXPECT_TRUE(before(log, up, "docker-compose -f " + sb.env().layout.ComposeFilePath + " down")) << log;
      }
      EXPECT_EQ(ReadText(sb.dir() + "/ps.txt"), c.present) << c.name;
      EXPECT_FALSE(PathExists(sb.env().layout.ComposeFilePath)) << c.name;
      if (c.envFile) {
        EXPECT_EQ(ReadText(sb.env().layout.EnvFilePath), "VARO_NODEKEEPER_IMAGE=mirror.local/nodekeeper:v1.2.0\n")
            << c.name;
      } else {
        EXPECT_FALSE(PathExists(sb.env().layout.EnvFilePath)) << c.name;
      }
      EXPECT_FALSE(PathExists(sb.env().layout.InstallationMetadataPath)) << c.name;
      // No Compose is a preflight failure, judged late: the record of the
      // last install stays as it was.
      EXPECT_EQ(ReadText(sb.env().layout.LastInstallErrorPath), "an earlier failure") << c.name;
    } else {
      EXPECT_FALSE(PathExists(sb.env().layout.LastInstallErrorPath)) << c.name;
      EXPECT_TRUE(PathExists(sb.env().layout.InstallationMetadataPath)) << c.name;
      EXPECT_EQ(log.find(" down"), std::string::npos) << c.name << "\n" << log;
    }
  }
}

TEST(InstallTest, StagedImagesWithoutAutoStart) {
  Sandbox sb;
  WriteText(sb.env().layout.LastInstallErrorPath, "old failure");
  StageArchive(sb, "images");
  InstallRun run = Install(sb, false);
  ASSERT_FALSE(run.err) << run.err.message();
  std::vector<std::pair<std::string, double>> got;
  for (const auto& s : run.stages) got.emplace_back(s.Message, s.Percent);
  std::vector<std::pair<std::string, double>> want = {
      {"Checking environment...", 0.01},  {"Preparing installation...", 0.05}, {"Installing VARO Node files...", 0.2},
      {"Loading Docker images...", 0.25}, {"Docker images loaded.", 0.85},
  };
  EXPECT_EQ(got, want);
  EXPECT_FALSE(PathExists(sb.env().layout.ImagesTarballPath));
  EXPECT_FALSE(PathExists(sb.env().layout.ComposeFilePath));
  EXPECT_FALSE(PathExists(sb.env().layout.LastInstallErrorPath));
  EXPECT_TRUE(PathExists(sb.env().layout.InstallationMetadataPath));
  EXPECT_TRUE(PathExists(sb.env().layout.DataDir));
  EXPECT_TRUE(PathExists(sb.env().layout.ActivatorConfigPath));
  // No registry was asked and nothing was started.
  std::string log = sb.DockerLog();
  EXPECT_EQ(log.find("pull"), std::string::npos);
  EXPECT_EQ(log.find(" up "), std::string::npos);
}

TEST(InstallTest, PulledAndStartedWithCredentialCopy) {
  // Images already loaded (a repair on a host without a registry) are not
  // pulled again.
  for (const bool loaded : {false, true}) {
    Sandbox sb;
    sb.SetContainers(kAllUp);
    if (!loaded) sb.SetEnv("FAKE_IMAGES", "missing");
    std::string key = sb.dir() + "/chosen.bin";
    WriteText(key, "opaque credential bytes", 0644);
    InstallRun run = Install(sb, true, key);
    ASSERT_FALSE(run.err) << run.err.message();
    std::vector<std::string> messages;
    for (const auto& s : run.stages) messages.push_back(s.Message);
    std::vector<std::string> want = {"Checking environment...", "Preparing installation...",
                                     "Copying authentication files...", "Installing VARO Node files..."};
    if (loaded) {
      want.insert(want.end(), {"Docker images already present."});
    } else {
      want.insert(want.end(), {"Downloading Docker images...", "Docker images downloaded."});
    }
    want.insert(want.end(), {"Starting containers...", "Verifying setup..."});
    EXPECT_EQ(messages, want) << loaded;
    EXPECT_EQ(ReadText(sb.env().layout.MasterKeyPath), "opaque credential bytes");
    EXPECT_EQ(testing::ModeOf(sb.env().layout.MasterKeyPath), 0600u);
    EXPECT_TRUE(PathExists(sb.env().layout.ComposeFilePath));
    // Written for the pull or the image check, moved aside by the start.
    EXPECT_TRUE(PathExists(sb.env().layout.ComposeFilePath + ".bak"));
    std::string log = sb.DockerLog();
    EXPECT_EQ(log.find("docker compose -f " + sb.env().layout.ComposeFilePath + " pull") != std::string::npos, !loaded)
        << log;
    EXPECT_NE(log.find("docker image inspect"), std::string::npos) << log;
    EXPECT_NE(log.find("docker compose -f " + sb.env().layout.ComposeFilePath + " up -d"), std::string::npos);
  }
}

TEST(InstallTest, ComposeFileThatCannotBeMovedAside) {
  Sandbox sb;
  sb.SetContainers(kAllUp);
  StageArchive(sb, "images");
  WriteText(sb.env().layout.ComposeFilePath, "old: compose\n");
  WriteText(sb.env().layout.ComposeFilePath + ".bak/occupied", "x");  // a directory blocks the rename
  InstallRun run = Install(sb, true);
  EXPECT_EQ(run.err.message(),
            "[E3004] Failed to start services: [E3007] Failed to back up docker-compose file: rename " +
                sb.env().layout.ComposeFilePath + " " + sb.env().layout.ComposeFilePath + ".bak: is a directory");
  EXPECT_EQ(ReadText(sb.env().layout.ComposeFilePath), "old: compose\n");
}

TEST(InstallTest, PreflightFailureLeavesOldRecord) {
  Sandbox sb;
  sb.SetEnv("FAKE_DAEMON", "down");
  WriteText(sb.env().layout.LastInstallErrorPath, "old failure");
  InstallRun run = Install(sb, true);
  EXPECT_EQ(run.err.message().substr(0, 7), "[E3010]");
  EXPECT_EQ(ReadText(sb.env().layout.LastInstallErrorPath), "old failure");
  EXPECT_FALSE(PathExists(sb.env().layout.ResDir));
}

// Later runs find a node outside the default root only through the install
// record: an install that cannot write it has failed, before it wrote any
// file of the node (a cut-off there leaves nothing that later runs miss).
TEST(InstallTest, InstallRecordThatCannotBeWrittenFailsTheInstall) {
  Sandbox sb;
  SetInstallRoot(sb.env().layout, sb.dir() + "/operator");
  WriteText(sb.dir() + "/not-a-dir", "");
  sb.env().layout.InstallRecordPath = sb.dir() + "/not-a-dir/install-location";
  InstallRun run = Install(sb, false);
  const std::string want = "[E3001] Installation failed: failed to record the install location: mkdir " + sb.dir() +
                           "/not-a-dir: not a directory";
  EXPECT_EQ(run.err.message(), want);
  EXPECT_EQ(ReadText(sb.env().layout.LastInstallErrorPath), want);
  for (const std::string* path : {&sb.env().layout.InstallationMetadataPath, &sb.env().layout.ComposeFilePath,
                                  &sb.env().layout.ActivatorConfigPath, &sb.env().layout.BoardFilePath}) {
    EXPECT_FALSE(PathExists(*path)) << *path;
  }
}

// A root that someone else can change is refused before anything is
// written to it, not even the failure.
TEST(InstallTest, RootThatOthersCanChangeIsLeftUntouched) {
  const struct {
    std::string name;
    mode_t parentMode;
    uid_t rootOwner;
    std::string problem;  // after the parent's or the root's quoted path
  } cases[] = {
      {"parent writable by all", 0777, 0,
       "above the install location is writable by group or others without the sticky bit (mode 0777)"},
      {"root owned by a user", 0755, 1000, "is owned by user 1000, not root"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    const std::string parent = sb.dir() + "/parent";
    SetInstallRoot(sb.env().layout, parent + "/node");
    ASSERT_FALSE(MkdirAll(sb.env().layout.InstallRoot));
    ASSERT_EQ(::chmod(parent.c_str(), c.parentMode), 0);
    ASSERT_EQ(::chown(sb.env().layout.InstallRoot.c_str(), c.rootOwner, 0), 0);
    InstallRun run = Install(sb, false);
    const std::string& named = c.rootOwner ? sb.env().layout.InstallRoot : parent;
    EXPECT_EQ(run.err.message(), "[E3013] Unsafe install location: \"" + named + "\" " + c.problem) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(sb.env().layout.InstallRoot)) << c.name;
    EXPECT_EQ(sb.DockerLog().find("pull"), std::string::npos) << c.name;
  }
}

// Every file of its own that the program writes, renames or rewrites at an
// operator's directory: where the operator's own file stands there, the
// install is refused with the file named, before anything changes. An
// operator's .env is used as it is.
TEST(InstallTest, OperatorsFileWhereTheNodesGoesIsNamedAndLeftAlone) {
  for (std::string name : {"docker-compose.yml", "docker-compose.yml.bak", "installation.json", ".last_install_error",
                           "res/masterkey.bin", "res/authinfo.bin", "res/board", "res/varo-node-activator.json"}) {
    Sandbox sb;
    sb.SetContainers(kAllUp);
    SetInstallRoot(sb.env().layout, sb.dir() + "/operator");
    const std::string path = sb.env().layout.InstallRoot + "/" + name;
    WriteText(path, "the operator's");
    WriteText(sb.env().layout.EnvFilePath, "MIRROR=the operator's\n");
    InstallRun run = Install(sb, true);
    EXPECT_EQ(run.err.message(),
              "[E3014] A file the program did not create is in the way at the install location. "
              "Move it elsewhere, then try again: " +
                  path);
    std::vector<std::string> tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(sb.env().layout.InstallRoot)) {
      tree.push_back(e.path().lexically_relative(sb.env().layout.InstallRoot));
    }
    std::sort(tree.begin(), tree.end());
    std::vector<std::string> want = {".env", name};
    if (name.starts_with("res/")) want.push_back("res");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(tree, want) << name;
    EXPECT_EQ(ReadText(path), "the operator's") << name;
    EXPECT_FALSE(PathExists(sb.env().layout.InstallRecordPath)) << name;
  }

  // Without one in the way: the operator's .env is kept as it is, and the
  // node's Compose file is written beside it.
  Sandbox sb;
  sb.SetContainers(kAllUp);
  SetInstallRoot(sb.env().layout, sb.dir() + "/operator");
  WriteText(sb.env().layout.EnvFilePath, "MIRROR=the operator's\n");
  InstallRun run = Install(sb, true);
  ASSERT_FALSE(run.err) << run.err.message();
  EXPECT_EQ(ReadText(sb.env().layout.EnvFilePath), "MIRROR=the operator's\n");
  EXPECT_TRUE(PathExists(sb.env().layout.ComposeFilePath));
}

}  // namespace
}  // namespace varo
