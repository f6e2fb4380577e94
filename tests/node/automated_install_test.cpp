#include "ops/automated_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <csignal>
#include <sstream>
#include <thread>
#include <vector>

#include "ops/headless_ops.h"
#include "app/process_hardening.h"
#include "core/file_util.h"
#include "device/credential_crypto.h"
#include "device/credential_file.h"
#include "kit/kit_fixture.h"
#include "kit/kit_verify.h"
#include "support/sandbox.h"
#include "support/process_ended.h"

namespace varo {
namespace {

using testing::ReadText;
using testing::Sandbox;
using testing::WriteText;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `run` (the automated install, as the program would) in a child process,
// capturing its standard output and error. A child still running after
// `limit_seconds` (when non-zero) is killed and reported with status -1.
Outcome RunInChild(const Sandbox& sb, const std::function<int()>& run, unsigned limit_seconds = 0) {
  const std::string out_path = sb.dir() + "/stdout.txt";
  const std::string err_path = sb.dir() + "/stderr.txt";
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (limit_seconds) ::alarm(limit_seconds);
    std::_Exit(run());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(out_path), ReadText(err_path)};
}

Outcome RunAutomated(Sandbox& sb, const std::string& config_path, unsigned limit_seconds = 0) {
  return RunInChild(
      sb, [&] { return HandleAutomatedInstall(sb.env(), config_path); }, limit_seconds);
}

std::string MasterKeyFile(const Sandbox& sb) {
  std::string path = sb.dir() + "/masterkey.bin";
  auto sealed = SealCredential(PassphraseKey(GetDevicSS()).value(),
                               R"({"deviceCert":"QUJD","serviceEndPoint":"https://c"})");
  WriteText(path, *sealed, 0600);
  return path;
}

TEST(AutomatedInstallTest, RejectedInputs) {
  struct Case {
    std::string name;
    std::optional<std::string> config;  // none: the file does not exist
    std::string err_prefix;
  } cases[] = {
      {"missing file", std::nullopt, "Error reading config file: open "},
      {"invalid JSON", "{\"AuthMethod\": ", "Error parsing config file: "},
      {"AutoStart as text", R"({"AuthMethod":"AUTO_PROVISION","AutoStart":"yes"})", "Error parsing config file: "},
      {"no master key file", R"({"AuthMethod":"AUTO_PROVISION"})",
       "Error validating auth file: [E1001] File not found or inaccessible: "},
      {"unknown method", R"({"authmethod":"PASSWORD","MasterKeyFile":"@KEY@"})",
       "Error validating auth file: [E1011] Invalid authentication file: Unknown authentication method\n"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    std::string path = sb.dir() + "/install.json";
    if (c.config) {
      std::string text = *c.config;
      if (auto pos = text.find("@KEY@"); pos != std::string::npos) text.replace(pos, 5, MasterKeyFile(sb));
      WriteText(path, text);
    }
    Outcome o = RunAutomated(sb, path);
    EXPECT_EQ(o.status, 1) << c.name;
    EXPECT_EQ(o.out, "Starting automated installation using config: " + path + "\n") << c.name;
    EXPECT_EQ(o.err.substr(0, c.err_prefix.size()), c.err_prefix) << c.name << ": " << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << c.name;
    EXPECT_EQ(sb.DockerLog(), "") << c.name;
  }
}

// Files a mistaken or hostile path can name: each fails at once with one
// line, without reading a device dry, waiting on a FIFO or overflowing the
// stack on deep JSON.
TEST(AutomatedInstallTest, SpecialLargeAndDeepFilesFailAtOnce) {
  Sandbox sb;
  const std::string fifo = sb.dir() + "/install.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = sb.dir() + "/big.json";
  WriteText(big, "{}" + std::string((1 << 20) - 1, ' '));
  const std::string deep = sb.dir() + "/deep.json";
  // As deep as fits in the size bound (the parser's own test goes deeper).
  WriteText(deep, std::string(500000, '[') + std::string(500000, ']'));
  const std::string deepKey = sb.dir() + "/deep-key.json";
  WriteText(deepKey,
            R"({"AuthMethod":"AUTO_PROVISION","Unknown":)" + std::string(300000, '[') + std::string(300000, ']') + "}");
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/zero", "Error reading config file: read /dev/zero: not a regular file\n"},
      {fifo, "Error reading config file: read " + fifo + ": not a regular file\n"},
      {sb.dir(), "Error reading config file: read " + sb.dir() + ": is a directory\n"},
      {big, "Error reading config file: read " + big + ": file too large\n"},
      {deep, "Error parsing config file: parse error at line 1, column 65: nesting depth exceeds 64\n"},
      {deepKey, "Error parsing config file: parse error at line 1, column 105: nesting depth exceeds 64\n"},
  };
  for (const auto& [path, err] : cases) {
    Outcome o = RunAutomated(sb, path, 20);
    EXPECT_EQ(o.status, 1) << path;
    EXPECT_EQ(o.err, err) << path;
  }
  // One byte less than the bound is read and parsed.
  WriteText(big, "{}" + std::string((1 << 20) - 2, ' '));
  EXPECT_EQ(RunAutomated(sb, big, 20).err.rfind("Error validating auth file: ", 0), 0u);
}

TEST(AutomatedInstallTest, InstallsBelowTheGivenLocation) {
  Sandbox sb;
  sb.SetEnv("FAKE_IMAGES", "missing");  // a first install: the images are pulled
  std::string location = sb.dir() + "/data/node";
  std::string key = MasterKeyFile(sb);
  std::string path = sb.dir() + "/install.json";
  WriteText(path, R"({"AuthMethod":"AUTO_PROVISION","MasterKeyFile":")" + key + R"(","InstallLocation":")" + location +
                      R"("})");
  Outcome o = RunAutomated(sb, path);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out.substr(0, o.out.find('\n')), "Starting automated installation using config: " + path);
  for (std::string line : {"Checking environment...", "Copying authentication files...", "Downloading Docker images...",
                           "Docker images downloaded."}) {
    EXPECT_NE(o.out.find("\n" + line + "\n"), std::string::npos) << line;
  }
  EXPECT_NE(o.out.find("\nInstalled: " + sb.dir() + "/host"), std::string::npos);  // payload lines
  EXPECT_EQ(o.out.find("Pulling"), std::string::npos);                             // Docker's own output is not printed
  EXPECT_EQ(o.out.substr(o.out.size() - 37), "Installation completed successfully.\n");
  for (std::string file :
       {"/res/masterkey.bin", "/res/varo-node-activator.json", "/docker-compose.yml", "/.env", "/installation.json"}) {
    EXPECT_TRUE(PathExists(location + file)) << file;
  }
  EXPECT_EQ(ReadText(location + "/res/masterkey.bin"), ReadText(key));
  EXPECT_NE(ReadText(location + "/installation.json").find("\"install_location\": \"" + location + "\""),
            std::string::npos);
  EXPECT_FALSE(PathExists(sb.root()));  // the default layout of the test was left alone
}

// An install at another root is finished only when the install record
// names that root: without it every later run looks at the default root.
// The same install again finishes it instead of finding nothing to do.
TEST(AutomatedInstallTest, InstallWithoutItsRecordIsFinishedAgain) {
  Sandbox sb;
  sb.SetContainers("nodekeeper|Up 1 second\nsystem-agent|Up 1 second\nwatchtower|Up 1 second\n");
  const std::string location = sb.dir() + "/data/node";
  const std::string path = sb.dir() + "/install.json";
  WriteText(path, R"({"AuthMethod":"AUTO_PROVISION","AutoStart":true,"MasterKeyFile":")" + MasterKeyFile(sb) +
                      R"(","InstallLocation":")" + location + R"("})");
  Outcome first = RunAutomated(sb, path);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(ReadText(sb.env().layout.InstallRecordPath), location + "\n");
  Outcome same = RunAutomated(sb, path);
  EXPECT_NE(same.out.find("Nothing needed doing"), std::string::npos) << same.out;

  // As a cut-off between the node's files and the record left it.
  ASSERT_EQ(::unlink(sb.env().layout.InstallRecordPath.c_str()), 0);
  Outcome again = RunAutomated(sb, path);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out.find("Nothing needed doing"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("Installation completed successfully."), std::string::npos) << again.out;
  EXPECT_EQ(ReadText(sb.env().layout.InstallRecordPath), location + "\n");
}

// The credential file is read once, after the lock: what is installed is
// the bytes that were checked, whatever becomes of the file meanwhile (here
// it is replaced by a file that is no credential at the install's first
// Docker command, which comes after the check).
TEST(AutomatedInstallTest, InstallsTheCredentialBytesItChecked) {
  Sandbox sb;
  sb.SetEnv("FAKE_IMAGES", "missing");
  const std::string key = MasterKeyFile(sb);
  const std::string checked = ReadText(key);
  WriteText(sb.dir() + "/other.bin", "no credential at all", 0600);
  sb.SetEnv("FAKE_MOVE", sb.dir() + "/other.bin " + key);
  const std::string path = sb.dir() + "/install.json";
  WriteText(path, R"({"AuthMethod":"AUTO_PROVISION","MasterKeyFile":")" + key + R"(","InstallLocation":")" + sb.root() +
                      R"("})");
  Outcome o = RunAutomated(sb, path);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(ReadText(key), "no credential at all") << "the file was not replaced during the install";
  EXPECT_EQ(ReadText(sb.root() + "/res/masterkey.bin"), checked);
}

// The location is taken in its normal form; "/", system directories and
// roots that someone else can change are refused before anything is
// written, the interruption record included.
TEST(AutomatedInstallTest, LocationsAreNormalisedOrRefused) {
  const std::string kSystem =
      "Installation failed: [E3013] Unsafe install location: install location must not be "
      "\"/\" or a system directory: ";
  const struct {
    std::string location;  // "{S}" stands for the sandbox directory
    std::string root;      // accepted: where the node went
    std::string err;       // refused: standard error
  } cases[] = {
      {"{S}//data/./node/", "{S}/data/node", ""},
      {"/", "", kSystem + "\"/\"\n"},
      {"/etc", "", kSystem + "\"/etc\"\n"},
      {"/usr/", "", kSystem + "\"/usr\"\n"},
      {"/opt/Morvel/nodekeeper/..", "", kSystem + "\"/opt/Morvel\"\n"},
      {"{S}/open/node", "",
       "Installation failed: [E3013] Unsafe install location: \"{S}/open\" above the install location is writable by "
       "group or others without the sticky bit (mode 0777)\n"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    auto fill = [&](std::string text) {
      for (auto at = text.find("{S}"); at != std::string::npos; at = text.find("{S}", at))
        text.replace(at, 3, sb.dir());
      return text;
    };
    ASSERT_FALSE(MkdirAll(sb.dir() + "/open"));
    ASSERT_EQ(::chmod((sb.dir() + "/open").c_str(), 0777), 0);
    const std::string path = sb.dir() + "/install.json";
    WriteText(path, R"({"AuthMethod":"AUTO_PROVISION","MasterKeyFile":")" + MasterKeyFile(sb) +
                        R"(","InstallLocation":")" + fill(c.location) + R"("})");
    Outcome o = RunAutomated(sb, path);
    EXPECT_EQ(o.err, fill(c.err)) << c.location;
    EXPECT_EQ(o.status, c.err.empty() ? 0 : 1) << c.location;
    if (c.err.empty()) {
      const std::string root = fill(c.root);
      EXPECT_NE(ReadText(root + "/installation.json").find("\"install_location\": \"" + root + "\""), std::string::npos)
          << c.location;
      EXPECT_EQ(ReadText(sb.env().layout.InstallRecordPath), root + "\n") << c.location;
    } else {
      EXPECT_FALSE(PathExists(sb.dir() + "/open/node")) << c.location;
      EXPECT_FALSE(PathExists(sb.env().layout.InstallRecordPath)) << c.location;
    }
  }
}

// `-install-config F | tee log` over a session that goes away: the program
// (set up as at its start) is not killed by the first write into the pipe
// nobody reads any more; the install runs to its end and is recorded.
TEST(AutomatedInstallTest, OutputReaderThatGoesAwayDoesNotStopTheInstall) {
  Sandbox sb;
  std::string path = sb.dir() + "/install.json";
  WriteText(path, R"({"AuthMethod":"AUTO_PROVISION","MasterKeyFile":")" + MasterKeyFile(sb) +
                      R"(","InstallLocation":")" + sb.root() + R"("})");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[0]);  // the reader is gone before the first line
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    HardenProcess();
    std::_Exit(HandleAutomatedInstall(sb.env(), path));
  }
  ::close(pipe_fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(PathExists(sb.root() + "/installation.json"));
}

TEST(AutomatedInstallTest, InstallFailure) {
  Sandbox sb;
  sb.SetEnv("FAKE_IMAGES", "missing");  // a first install: the images are pulled
  sb.SetEnv("FAKE_PULL", "fail");
  std::string path = sb.dir() + "/install.json";
  WriteText(path, R"({"AuthMethod":"AUTO_PROVISION","MasterKeyFile":")" + MasterKeyFile(sb) +
                      R"(","InstallLocation":")" + sb.root() + R"(","AutoStart":true})");
  Outcome o = RunAutomated(sb, path);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "Installation failed: [E3003] Failed to pull Docker images: docker compose pull failed: Error response "
            "from daemon: pull access denied for varo-edge/nodekeeper\n");
  EXPECT_EQ(ReadText(sb.root() + "/.last_install_error"), o.err.substr(21, o.err.size() - 22));
}

// A failed install reports the steps it began, the failing one included,
// and none of those it never reached.
TEST(AutomatedInstallTest, FailedInstallReportsOnlyTheStepsItBegan) {
  Sandbox sb;
  sb.SetEnv("FAKE_IMAGES", "missing");
  sb.SetEnv("FAKE_PULL", "fail");
  const std::string path = sb.dir() + "/install.json";
  WriteText(path, R"({"AuthMethod":"AUTO_PROVISION","MasterKeyFile":")" + MasterKeyFile(sb) +
                      R"(","InstallLocation":")" + sb.root() + R"(","AutoStart":true})");
  OperationRequest opts;
  opts.installConfig = path;
  opts.json = true;
  Outcome o = RunInChild(sb, [&] { return RunHeadlessOperation(sb.env(), opts); });
  ASSERT_EQ(o.status, 1) << o.err;
  auto j = nlohmann::json::parse(o.out);
  std::vector<std::string> ids;
  for (const auto& a : j["actions"]) ids.push_back(a["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"node.install", "images.pull"})) << o.out;
  EXPECT_EQ(j["changed"], true);
  EXPECT_EQ(j["error"]["code"], "E3003");
}

// An operator's Compose file where the node's would go refuses the install
// before anything changes, and its dry run says so instead of a plan.
TEST(AutomatedInstallTest, OperatorsFileInTheWayRefusesTheDryRunToo) {
  Sandbox sb;
  sb.SetEnv("FAKE_IMAGES", "missing");
  const std::string location = sb.dir() + "/data/node";
  ASSERT_EQ(::mkdir((sb.dir() + "/data").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(location.c_str(), 0755), 0);
  WriteText(location + "/docker-compose.yml", "the operator's own\n");
  const std::string path = sb.dir() + "/install.json";
  WriteText(path, R"({"AuthMethod":"AUTO_PROVISION","MasterKeyFile":")" + MasterKeyFile(sb) +
                      R"(","InstallLocation":")" + location + R"("})");
  for (bool dryRun : {true, false}) {
    OperationRequest opts;
    opts.installConfig = path;
    opts.dryRun = dryRun;
    Outcome o = RunInChild(sb, [&] { return RunHeadlessOperation(sb.env(), opts); });
    EXPECT_EQ(o.status, 1) << "dry run " << dryRun << ": " << o.out << o.err;
    EXPECT_NE(o.err.find("Installation failed: [E3014] "), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("Dry run: this would"), std::string::npos) << o.out;
    EXPECT_EQ(ReadText(location + "/docker-compose.yml"), "the operator's own\n");
    EXPECT_FALSE(PathExists(location + "/res"));
    EXPECT_FALSE(PathExists(location + "/.install_created"));
  }
}

// The dry run verifies the kit the install would take: a good one is named
// with what was verified and its load planned; a refused one fails with its
// code and leaves the root as it was, as does a kit named by a relative path.
TEST(AutomatedInstallTest, DryRunVerifiesTheKit) {
  Sandbox sb;
  sb.SetEnv("FAKE_IMAGES", "missing");
  testsupport::TempDir kits;
  const std::string kit = kittest::MakeKit(kits, kittest::DevelopmentKey());
  const std::string staged = sb.root() + "/varo-kit.tar";
  auto install = [&](const std::string& kitKey) {
    const std::string path = sb.dir() + "/install.json";
    WriteText(path, R"({"AuthMethod":"AUTO_PROVISION","MasterKeyFile":")" + MasterKeyFile(sb) +
                        R"(","InstallLocation":")" + sb.root() + R"(")" + kitKey + "}");
    OperationRequest opts;
    opts.installConfig = path;
    opts.dryRun = true;
    return RunInChild(sb, [&] { return RunHeadlessOperation(sb.env(), opts); });
  };
  auto untouched = [&] {
    EXPECT_FALSE(PathExists(sb.root() + "/res"));
    EXPECT_FALSE(PathExists(sb.root() + "/.install_created"));
    EXPECT_FALSE(PathExists(sb.root() + "/.last_install_error"));
  };

  Outcome named = install(R"(,"Kit":")" + kit + R"(")");
  EXPECT_EQ(named.status, 2) << named.out << named.err;
  EXPECT_NE(named.out.find("  - load the images from the kit " + kit + "\n"), std::string::npos) << named.out;
  EXPECT_NE(named.out.find("signed by trusted key "), std::string::npos) << named.out;
  EXPECT_NE(named.out.find("image registry.varo.example/nodekeeper:3.4.1 sha256:"), std::string::npos) << named.out;
  untouched();

  std::string bytes = ReadText(kit);
  auto verified = VerifyKit(kit, {}, true, "amd64");
  ASSERT_TRUE(verified.ok()) << verified.error().message();
  const VerifiedKitMember* images = verified->FindMember(kKitImagesName);
  ASSERT_NE(images, nullptr);
  bytes[images->offset + 1] = static_cast<char>(~bytes[images->offset + 1]);
  WriteText(staged, bytes);
  Outcome damaged = install("");
  EXPECT_EQ(damaged.status, 1) << damaged.out << damaged.err;
  EXPECT_NE(damaged.err.find("Installation failed: [E3024] "), std::string::npos) << damaged.err;
  EXPECT_EQ(damaged.out.find("Dry run: this would"), std::string::npos) << damaged.out;
  untouched();
  ASSERT_EQ(::unlink(staged.c_str()), 0);

  Outcome relative = install(R"(,"Kit":"kits/varo-kit.tar")");
  EXPECT_EQ(relative.status, 1) << relative.out << relative.err;
  EXPECT_NE(relative.err.find("[E7003]"), std::string::npos) << relative.err;
  untouched();
}

// Ctrl+C, a lost session, SIGTERM or SIGQUIT during an install: the Docker commands
// it started stop too (they run in process groups of their own, which the
// signal does not reach), the interruption is recorded, and the status says
// which signal it was.
TEST(AutomatedInstallTest, InterruptionStopsChildrenAndIsRecorded) {
  const struct {
    int sig;
    int status;
    const char* name;
  } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}, {SIGQUIT, 131, "SIGQUIT"}};
  for (const auto& c : cases) {
    Sandbox sb;
    sb.SetEnv("FAKE_IMAGES", "missing");
    sb.SetEnv("FAKE_PULL", "hang");
    const std::string pids = sb.dir() + "/child-pids";
    sb.SetEnv("FAKE_CHILD_PIDS", pids);
    std::string path = sb.dir() + "/install.json";
    WriteText(path, R"({"AuthMethod":"AUTO_PROVISION","MasterKeyFile":")" + MasterKeyFile(sb) +
                        R"(","InstallLocation":")" + sb.root() + R"("})");
    const std::string err_path = sb.dir() + "/stderr.txt";
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      int out = ::open("/dev/null", O_WRONLY);
      int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::_Exit(HandleAutomatedInstall(sb.env(), path));
    }
    // Wait until the pull runs with both of its processes.
    std::vector<pid_t> children;
    for (int i = 0; i < 400 && children.size() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      children.clear();
      std::istringstream in(ReadText(pids));
      for (pid_t p; in >> p;) children.push_back(p);
    }
    ASSERT_EQ(children.size(), 2u) << c.name;
    ASSERT_EQ(::kill(pid, c.sig), 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name;
    const std::string recorded = std::string("[E3001] Installation failed: interrupted by ") + c.name;
    EXPECT_EQ(ReadText(err_path), "Installation interrupted: " + recorded + "\n") << c.name;
    EXPECT_EQ(ReadText(sb.root() + "/.last_install_error"), recorded) << c.name;
    for (pid_t child : children) {
      const bool ended = testsupport::WaitEnded(child, std::chrono::seconds(5));
      EXPECT_TRUE(ended) << c.name << ": process " << child << " still runs";
      if (!ended) ::kill(child, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace varo
