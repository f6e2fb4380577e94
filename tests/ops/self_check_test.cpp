#include "ops/self_check.h"
#include "ops/metrics_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "ops/self_check_docker.h"
#include "ops/status_report.h"
#include "content/embedded.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "device/credential_crypto.h"
#include "device/credential_file.h"
#include "device/system_sources.h"
#include "docker/daemon_log_settings.h"
#include "support/sandbox.h"
#include "proc/fd.h"

namespace varo {
namespace {

using ::testing::HasSubstr;
using testing::Sandbox;
using testing::WriteText;

std::string SealedMasterKey() {
  return SealCredential(PassphraseKey(GetDevicSS()).value(), R"({"deviceCert":"QUJD","serviceEndPoint":"https://c"})")
      .value();
}

// An installed node whose credential is a good master key.
void InstallFiles(Sandbox& sb) {
  const InstallLayout& p = sb.env().layout;
  WriteText(p.ComposeFilePath, std::string(content::ComposeTemplate()));
  WriteText(p.InstallationMetadataPath, R"({"auth_method": "AUTO_PROVISION"})");
  WriteText(p.MasterKeyPath, SealedMasterKey(), 0600);
}

// A node container as `docker container inspect` shows it.
std::string InspectJson(const std::string& name, const std::string& state, int restarts,
                        const std::string& logConfig = R"({"max-size": "10m", "max-file": "3"})") {
  return R"([{"Name": "/)" + name + R"(", "RestartCount": )" + std::to_string(restarts) + R"(, "State": {"Status": ")" +
         state + R"(", "StartedAt": "2020-01-01T00:00:00.1Z"},)" +
         R"( "HostConfig": {"LogConfig": {"Type": "json-file", "Config": )" + logConfig + "}}}]";
}

// The machine as -check sees it on a well-kept host: /etc (fixture) with a
// name server and a daemon whose json-file logs rotate, the node's three
// containers up for long, no proxy anywhere.
class MachineFixture {
 public:
  explicit MachineFixture(Sandbox& sb) : etc_(sb.dir() + "/etc"), inspect_(sb.dir() + "/inspect") {
    WriteText(etc_ + "/resolv.conf", "# generated\nsearch example\nnameserver 10.0.0.2\n");
    WriteText(etc_ + "/docker/daemon.json", R"({"log-opts": {"max-size": "10m", "max-file": "3"}})");
    sb.env().sources.etcRoot = etc_;
    sb.SetEnv("FAKE_INSPECT_DIR", inspect_);
    for (const char* name : {"nodekeeper", "system-agent", "watchtower"}) {
      WriteText(inspect_ + "/" + name + ".json", InspectJson(name, "running", 0));
    }
    for (const char* v : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) {
      sb.UnsetEnv(v);
    }
  }
  const std::string& etc() const { return etc_; }
  const std::string& inspect() const { return inspect_; }

 private:
  std::string etc_;
  std::string inspect_;
};

// A sparse file whose gzip trailer says it unpacks to `bytes`.
void WriteArchiveUnpackingTo(const std::string& path, unsigned long long bytes) {
  WriteText(path, "");
  int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const off_t packed = static_cast<off_t>(std::max<unsigned long long>(bytes & ~0xffffffffull, 18));
  const unsigned char trailer[4] = {static_cast<unsigned char>(bytes), static_cast<unsigned char>(bytes >> 8),
                                    static_cast<unsigned char>(bytes >> 16), static_cast<unsigned char>(bytes >> 24)};
  ASSERT_EQ(::ftruncate(fd, packed), 0);
  ASSERT_EQ(::pwrite(fd, trailer, 4, packed - 4), 4);
  ::close(fd);
}

unsigned long long FreeAt(const std::string& path) {
  struct statvfs vfs {};
  EXPECT_EQ(::statvfs(path.c_str(), &vfs), 0);
  return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
}

std::map<std::string, CheckResult> ByName(const std::vector<CheckResult>& results) {
  std::map<std::string, CheckResult> out;
  for (const auto& r : results) out[r.name] = r;
  return out;
}

TEST(SelfCheck, HealthyInstalledNodePassesEveryCheck) {
  Sandbox sb;
  MachineFixture machine(sb);
  InstallFiles(sb);
  auto results = RunSelfCheck(sb.env()).results;
  std::vector<std::string> names, ids;
  for (const auto& r : results) {
    names.push_back(r.name);
    ids.push_back(r.id);
    // The device identifier may come from the host name on a test machine.
    if (r.id != "device.id") {
      EXPECT_EQ(r.level, CheckLevel::kOk) << FormatCheckLine(r);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Docker on PATH", "Docker daemon", "Docker version", "Docker Compose",
                                             "Node images", "Node containers", "Docker log rotation", "Proxy settings",
                                             "Credential file", "Interrupted credential update", "Device ID",
                                             "Device model", "Name server", "Free space", "Clock"}));
  EXPECT_EQ(ids, (std::vector<std::string>{"docker.cli", "docker.daemon", "docker.version", "docker.compose",
                                           "node.images", "node.containers", "docker.log_rotation", "docker.proxy",
                                           "node.credential", "node.recovery", "device.id", "device.model",
                                           "network.dns", "disk.free", "clock"}));
  EXPECT_EQ(SelfCheckExitStatus(results), 0);
  auto by = ByName(results);
  EXPECT_THAT(by["Docker Compose"].finding, HasSubstr("docker compose (plugin)"));
  EXPECT_THAT(by["Credential file"].finding, HasSubstr("mode 0600, decrypts for this device"));
  // Nothing of the credential's content is printed.
  for (const auto& r : results) EXPECT_THAT(FormatCheckLine(r), ::testing::Not(HasSubstr("QUJD")));
}

// The metrics run's checks: all but the costly ones, which never run (no
// Compose probe reaches the scripted docker, a staged kit is not read).
TEST(SelfCheck, ChecksLeftOutDoNotRun) {
  Sandbox sb;
  MachineFixture machine(sb);
  InstallFiles(sb);
  WriteText(sb.env().layout.InstallRoot + "/varo-kit.tar", "not a kit");
  std::vector<std::string> ids;
  for (const auto& r : RunSelfCheck(sb.env(), kChecksLeftOutOfMetrics).results) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"docker.cli", "docker.daemon", "docker.version", "node.containers",
                                           "docker.log_rotation", "docker.proxy", "node.credential", "node.recovery",
                                           "device.id", "device.model", "network.dns", "disk.free", "clock"}));
  const std::string log = sb.DockerLog();
  EXPECT_THAT(log, HasSubstr("docker "));  // the daemon was asked
  EXPECT_THAT(log, ::testing::Not(HasSubstr("compose version")));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("docker-compose --version")));
}

// Each failure the scripted docker or the files can produce, with the check
// that reports it and what its line says.
TEST(SelfCheck, EachFailingCheckSaysWhatAndWhatToDo) {
  struct Case {
    const char* name;
    std::function<void(Sandbox&)> setup;
    const char* check;
    CheckLevel level;
    const char* finding;
  } cases[] = {
      {"docker missing", [](Sandbox& sb) { sb.SetEnv("PATH", sb.dir()); }, "Docker on PATH", CheckLevel::kFail,
       "docker is not on PATH"},
      {"daemon down", [](Sandbox& sb) { sb.SetEnv("FAKE_DAEMON", "down"); }, "Docker daemon", CheckLevel::kFail,
       "not answering: Cannot connect to the Docker daemon"},
      {"old docker", [](Sandbox& sb) { sb.SetEnv("FAKE_SERVER_VERSION", "19.03.8"); }, "Docker version",
       CheckLevel::kFail, "19.03.8 is older than 20.10"},
      {"no compose", [](Sandbox& sb) { sb.SetEnv("FAKE_COMPOSE", "none"); }, "Docker Compose", CheckLevel::kFail,
       "neither 'docker compose' nor 'docker-compose' works"},
      {"stand-alone compose", [](Sandbox& sb) { sb.SetEnv("FAKE_COMPOSE", "standalone"); }, "Docker Compose",
       CheckLevel::kOk, "docker-compose (stand-alone)"},
      {"images missing, no archive", [](Sandbox& sb) { sb.SetEnv("FAKE_IMAGES", "missing"); }, "Node images",
       CheckLevel::kWarn, "missing locally; no staged archive"},
      {"images missing, broken archive",
       [](Sandbox& sb) {
         sb.SetEnv("FAKE_IMAGES", "missing");
         WriteText(sb.env().layout.ImagesTarballPath, "\x1f\x8b not really gzip");
       },
       "Node images", CheckLevel::kFail, "is not a valid gzip"},
      {"images missing, good archive",
       [](Sandbox& sb) {
         sb.SetEnv("FAKE_IMAGES", "missing");
         WriteText(sb.env().layout.ImagesTarballPath, "");
         ASSERT_EQ(std::system(("echo images | gzip > " + sb.env().layout.ImagesTarballPath).c_str()), 0);
       },
       "Node images", CheckLevel::kOk, "is a valid gzip"},
      {"credential readable by all", [](Sandbox& sb) { ::chmod(sb.env().layout.MasterKeyPath.c_str(), 0644); },
       "Credential file", CheckLevel::kFail, "has mode 0644, not 0600"},
      {"credential for another key",
       [](Sandbox& sb) { WriteText(sb.env().layout.MasterKeyPath, std::string(48, 'x'), 0600); }, "Credential file",
       CheckLevel::kFail, "cannot be decrypted for this device: [E1011]"},
      {"credential a FIFO",
       [](Sandbox& sb) {
         std::filesystem::remove(sb.env().layout.MasterKeyPath);
         ASSERT_EQ(::mkfifo(sb.env().layout.MasterKeyPath.c_str(), 0600), 0);
       },
       "Credential file", CheckLevel::kFail, "(Auto Provision) is missing"},
      {"credential missing",
       [](Sandbox& sb) { WriteText(sb.env().layout.InstallationMetadataPath, R"({"auth_method": "AUTH_INFO_FILE"})"); },
       "Credential file", CheckLevel::kFail, "(Device Auth Credentials File) is missing"},
      {"not installed", [](Sandbox& sb) { std::filesystem::remove(sb.env().layout.ComposeFilePath); },
       "Credential file", CheckLevel::kWarn, "the node is not installed"},
      {"identifier from DEVICE_ID", [](Sandbox& sb) { sb.SetEnv("DEVICE_ID", "edge-7"); }, "Device ID", CheckLevel::kOk,
       "edge-7 (from DEVICE_ID)"},
      {"daemon without log rotation",
       [](Sandbox& sb) { WriteText(sb.dir() + "/etc/docker/daemon.json", R"({"log-level": "warn"})"); },
       "Docker log rotation", CheckLevel::kWarn, "the daemon's log driver json-file has no max-size"},
      {"container restarting in a loop",
       [](Sandbox& sb) {
         WriteText(sb.dir() + "/inspect/system-agent.json", InspectJson("system-agent", "restarting", 6));
       },
       "Node containers", CheckLevel::kFail, "restarting in a loop: system-agent (restarting, restarted 6 times)"},
      {"no name server",
       [](Sandbox& sb) { WriteText(sb.dir() + "/etc/resolv.conf", "# nameserver 10.0.0.2\nsearch example\n"); },
       "Name server", CheckLevel::kWarn, "no name server in "},
      {"proxy only here", [](Sandbox& sb) { sb.SetEnv("https_proxy", "http://proxy.example:3128"); }, "Proxy settings",
       CheckLevel::kWarn, "HTTPS_PROXY here http://proxy.example:3128, Docker daemon none"},
      {"staged images larger than the free space",
       [](Sandbox& sb) {
         MkdirAll(sb.env().layout.InstallRoot, 0755);
         WriteArchiveUnpackingTo(sb.env().layout.ImagesTarballPath, FreeAt(sb.env().layout.InstallRoot) + (1ull << 30));
       },
       "Free space", CheckLevel::kFail, "the staged images need"},
      {"staged images leave little room",
       [](Sandbox& sb) {
         MkdirAll(sb.env().layout.InstallRoot, 0755);
         WriteArchiveUnpackingTo(sb.env().layout.ImagesTarballPath, FreeAt(sb.env().layout.InstallRoot) - 250'000'000);
       },
       "Free space", CheckLevel::kWarn, "left once the staged images"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    MachineFixture machine(sb);
    InstallFiles(sb);
    c.setup(sb);
    auto by = ByName(RunSelfCheck(sb.env()).results);
    ASSERT_TRUE(by.count(c.check)) << c.name;
    const CheckResult& r = by[c.check];
    EXPECT_EQ(r.level, c.level) << c.name << ": " << FormatCheckLine(r);
    EXPECT_THAT(r.finding, HasSubstr(c.finding)) << c.name;
    if (c.level != CheckLevel::kOk) {
      EXPECT_THAT(FormatCheckLine(r), HasSubstr("Remedy: ")) << c.name;
    }
  }
}

// The agent can put a FIFO or a link at res/masterkey.bin at any moment:
// the check opens the file once, without following or blocking, and
// judges and decrypts what that one descriptor reads. Here a FIFO takes the
// file's place the moment the check first opens it (the open waits for
// the test's leave through fanotify): a second look at the path, or a
// second open to decrypt it, would find the FIFO (and an open of it would
// wait for ever).
TEST(SelfCheck, CredentialIsOpenedOnceAndDecryptedFromThatDescriptor) {
  Sandbox sb;
  MachineFixture machine(sb);
  InstallFiles(sb);
  const std::string key = sb.env().layout.MasterKeyPath;
  const std::string fifo = sb.dir() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  proc::UniqueFd fan(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY));
  if (!fan.valid()) GTEST_SKIP() << "fanotify: " << std::strerror(errno);
  ASSERT_EQ(::fanotify_mark(fan.get(), FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, key.c_str()), 0);
  std::atomic<int> opens{0};
  std::atomic<bool> stop{false};
  std::thread listener([&] {
    pollfd p{fan.get(), POLLIN, 0};
    alignas(fanotify_event_metadata) char buf[4096];
    while (!stop) {
      if (::poll(&p, 1, 20) <= 0) continue;
      ssize_t n = ::read(fan.get(), buf, sizeof buf);
      for (auto* m = reinterpret_cast<fanotify_event_metadata*>(buf); FAN_EVENT_OK(m, n); m = FAN_EVENT_NEXT(m, n)) {
        if ((m->mask & FAN_OPEN_PERM) && ++opens == 1) {
          EXPECT_EQ(::rename(fifo.c_str(), key.c_str()), 0);
        }
        fanotify_response allow{m->fd, FAN_ALLOW};
        EXPECT_EQ(::write(fan.get(), &allow, sizeof allow), static_cast<ssize_t>(sizeof allow));
        if (m->fd >= 0) ::close(m->fd);
      }
    }
  });
  auto by = ByName(RunSelfCheck(sb.env()).results);
  stop = true;
  listener.join();
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(by["Credential file"].level, CheckLevel::kOk) << FormatCheckLine(by["Credential file"]);
  EXPECT_THAT(by["Credential file"].finding, HasSubstr("decrypts for this device"));
}

// A check that does not end in its time limit is a coded failure of its
// own; the checks after it still run and report.
TEST(SelfCheck, AHungCheckIsAFindingAndTheOthersStillRun) {
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  auto hung = RunCheckWithin(std::chrono::milliseconds(200), "node.credential", "Credential file",
                             [gate](std::vector<CheckResult>& out) {
                               std::unique_lock lock(gate->mu);
                               gate->cv.wait(lock, [&] { return gate->open; });
                               out.push_back({CheckLevel::kOk, "node.credential", "Credential file", "late", ""});
                             });
  ASSERT_EQ(hung.results.size(), 1u);
  EXPECT_EQ(hung.results[0].level, CheckLevel::kFail);
  EXPECT_EQ(hung.results[0].id, "node.credential");
  EXPECT_THAT(hung.results[0].finding,
              HasSubstr("[E9006] A check did not finish in time: Credential file did not finish"));
  EXPECT_THAT(FormatCheckLine(hung.results[0]), HasSubstr("Remedy: "));
  EXPECT_TRUE(hung.checksLeftRunning);

  auto next = RunCheckWithin(std::chrono::seconds(30), "clock", "Clock", [](std::vector<CheckResult>& out) {
    out.push_back({CheckLevel::kOk, "clock", "Clock", "fine", ""});
    out.push_back({CheckLevel::kWarn, "clock", "Clock", "second finding", "r"});
  });
  ASSERT_EQ(next.results.size(), 2u);
  EXPECT_EQ(next.results[0].finding, "fine");
  EXPECT_EQ(next.results[1].finding, "second finding");
  EXPECT_FALSE(next.checksLeftRunning);
  {
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
}

// A daemon that takes the request on its socket and never answers is not
// asked again through the CLI, which would wait just as long.
TEST(SelfCheck, DaemonSilentOnItsSocketIsNotAskedAgain) {
  Sandbox sb;
  MachineFixture machine(sb);
  InstallFiles(sb);
  const std::string path = sb.dir() + "/silent.sock";
  proc::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 8), 0);  // connections queue, nothing answers
  sb.SetEnv("DOCKER_HOST", "unix://" + path);
  auto by = ByName(RunSelfCheck(sb.env()).results);
  EXPECT_EQ(by["Docker daemon"].level, CheckLevel::kFail);
  EXPECT_EQ(by["Docker daemon"].finding, "not answering: no answer on its socket within 2 seconds");
  EXPECT_EQ(sb.DockerLog().find("docker info"), std::string::npos) << sb.DockerLog();
}

// A node container stuck restarting fails the check by name; one that
// restarted long ago and has run since, or that merely stopped, does not.
TEST(SelfCheck, RestartLoopsAmongTheNodesContainers) {
  const std::time_t now = 1'700'000'000;
  auto at = [](std::time_t t) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.123Z", std::gmtime(&t));
    return std::string(text);
  };
  struct Case {
    const char* state;
    int restarts;
    std::time_t startedAgo;
    CheckLevel want;
  } cases[] = {
      {"running", 0, 60, CheckLevel::kOk},    {"restarting", 1, 1, CheckLevel::kFail},
      {"running", 5, 30, CheckLevel::kFail},  {"running", 5, 3600, CheckLevel::kOk},
      {"exited", 4, 3600, CheckLevel::kFail}, {"exited", 0, 3600, CheckLevel::kOk},
      {"running", 2, 5, CheckLevel::kOk},
  };
  for (const auto& c : cases) {
    self_check::DockerFacts facts;
    facts.answering = true;
    facts.containers = {{"nodekeeper", "running", 0, at(now - 7200), "json-file", {}},
                        {"watchtower", c.state, c.restarts, at(now - c.startedAgo), "json-file", {}}};
    CheckResult r = self_check::CheckContainerRestarts(facts, now);
    const std::string shown = std::string(c.state) + "/" + std::to_string(c.restarts);
    EXPECT_EQ(r.level, c.want) << shown << ": " << FormatCheckLine(r);
    if (c.want == CheckLevel::kFail) {
      EXPECT_THAT(r.finding, HasSubstr("restarting in a loop: watchtower")) << shown;
      EXPECT_THAT(r.finding, ::testing::Not(HasSubstr("nodekeeper"))) << shown;
    }
  }
}

// Rotation is judged for the daemon's default and for each node container:
// a container made before the daemon got its setting keeps growing.
TEST(SelfCheck, LogRotationOfTheDaemonAndTheNodesContainers) {
  Sandbox sb;
  MachineFixture machine(sb);
  const std::map<std::string, std::string> rotated = {{"max-size", "10m"}};
  struct Case {
    const char* name;
    std::string driver;
    std::string daemonJson;  // "" : no file
    std::map<std::string, std::string> containerOptions;
    CheckLevel want;
    const char* finding;
    const char* remedy;
  } cases[] = {
      {"rotated", "json-file", R"({"log-opts": {"max-size": "10m"}})", rotated, CheckLevel::kOk,
       "json-file with max-size", ""},
      {"another driver", "journald", "", {}, CheckLevel::kOk, "log driver journald", ""},
      {"no daemon.json", "json-file", "", {}, CheckLevel::kWarn, "has no max-size", kLogRotationSetting},
      {"unlimited", "json-file", R"({"log-opts": {"max-size": "-1"}})", rotated, CheckLevel::kWarn, "has no max-size",
       kLogRotationSetting},
      {"container older than the setting",
       "json-file",
       R"({"log-opts": {"max-size": "10m"}})",
       {},
       CheckLevel::kWarn,
       "system-agent logs without rotation",
       "up -d --force-recreate"},
      {"unreadable daemon.json", "json-file", "{", rotated, CheckLevel::kWarn, "cannot read ", kLogRotationSetting},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(machine.etc() + "/docker/daemon.json");
    if (!c.daemonJson.empty()) WriteText(machine.etc() + "/docker/daemon.json", c.daemonJson);
    self_check::DockerFacts facts;
    facts.answering = true;
    facts.info.loggingDriver = c.driver;
    facts.containers = {{"nodekeeper", "running", 0, "", "json-file", rotated},
                        {"system-agent", "running", 0, "", c.driver, c.containerOptions}};
    CheckResult r = self_check::CheckLogRotation(sb.env(), facts);
    EXPECT_EQ(r.level, c.want) << c.name << ": " << FormatCheckLine(r);
    EXPECT_THAT(r.finding, HasSubstr(c.finding)) << c.name;
    EXPECT_THAT(r.remedy, HasSubstr(c.remedy)) << c.name;
  }
}

// This program's proxy variables (upper case first, as Docker reads them)
// against the daemon's, which shows any user and password masked.
TEST(SelfCheck, ProxySettingsComparedWithTheDaemons) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    EngineInfo daemon;
    CheckLevel want;
    const char* finding;
  } cases[] = {
      {"none anywhere", {}, {}, CheckLevel::kOk, "no proxy here or for Docker"},
      {"the same, NO_PROXY in another order",
       {{"HTTPS_PROXY", "http://p:3128"}, {"no_proxy", "127.0.0.1, localhost"}},
       {"", "", "", "http://p:3128", "localhost,127.0.0.1", ""},
       CheckLevel::kOk,
       "the same as Docker's: HTTPS_PROXY http://p:3128"},
      {"the same with a password",
       {{"http_proxy", "http://ops:s3cret@p:3128"}},
       {"", "", "http://xxxxx:xxxxx@p:3128", "", "", ""},
       CheckLevel::kOk,
       "HTTP_PROXY http://xxxxx:xxxxx@p:3128"},
      {"upper case wins",
       {{"HTTP_PROXY", "http://a:1"}, {"http_proxy", "http://b:2"}},
       {"", "", "http://b:2", "", "", ""},
       CheckLevel::kWarn,
       "HTTP_PROXY here http://a:1, Docker daemon http://b:2"},
      {"only the daemon",
       {},
       {"", "", "", "http://p:3128", "", ""},
       CheckLevel::kWarn,
       "HTTPS_PROXY here none, Docker daemon http://p:3128"},
      {"a password only here",
       {{"HTTPS_PROXY", "http://ops:s3cret@q:3128"}},
       {},
       CheckLevel::kWarn,
       "HTTPS_PROXY here http://xxxxx:xxxxx@q:3128, Docker daemon none"},
      // The user information runs to the last "@"; the daemon masks what it
      // can parse and shows the rest whole, so both sides are masked alike.
      {"the same with a password holding @",
       {{"HTTP_PROXY", "http://ops:Pr0xy@s3cret-42@127.0.0.1:3128"}},
       {"", "", "http://xxxxx:xxxxx@127.0.0.1:3128", "", "", ""},
       CheckLevel::kOk,
       "the same as Docker's: HTTP_PROXY http://xxxxx:xxxxx@127.0.0.1:3128"},
      {"the same with a password holding /, whole at the daemon",
       {{"HTTPS_PROXY", "http://ops:pa/ss-s3cret@127.0.0.1:3128"}},
       {"", "", "", "http://ops:pa/ss-s3cret@127.0.0.1:3128", "", ""},
       CheckLevel::kOk,
       "the same as Docker's: HTTPS_PROXY http://xxxxx:xxxxx@127.0.0.1:3128"},
      {"another proxy with a password holding @",
       {{"HTTP_PROXY", "http://ops:Pr0xy@s3cret@127.0.0.1:3128"}},
       {"", "", "http://xxxxx:xxxxx@127.0.0.2:3128", "", "", ""},
       CheckLevel::kWarn,
       "HTTP_PROXY here http://xxxxx:xxxxx@127.0.0.1:3128, Docker daemon http://xxxxx:xxxxx@127.0.0.2:3128"},
  };
  for (const auto& c : cases) {
    self_check::DockerFacts facts;
    facts.answering = true;
    facts.info = c.daemon;
    CheckResult r = self_check::CheckProxy(facts, [&c](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(r.level, c.want) << c.name << ": " << FormatCheckLine(r);
    EXPECT_THAT(r.finding, HasSubstr(c.finding)) << c.name;
    EXPECT_THAT(FormatCheckLine(r), ::testing::Not(HasSubstr("s3cret"))) << c.name;
    EXPECT_THAT(r.finding, ::testing::Not(HasSubstr("Pr0xy"))) << c.name;
  }
}

// -check -json: every check with its id, level word, finding and remedy, and
// the exit status; outside text cannot reach the terminal as controls.
TEST(SelfCheck, JsonForScripts) {
  Sandbox sb;
  MachineFixture machine(sb);
  InstallFiles(sb);
  WriteText(machine.inspect() + "/nodekeeper.json", InspectJson("nodekeeper", "restarting", 9));
  WriteText(machine.etc() + "/resolv.conf", "nameserver \x1b]0;x\x07\n");
  auto results = RunSelfCheck(sb.env()).results;
  const std::string text = SelfCheckJson(results);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  auto j = nlohmann::json::parse(text);
  ASSERT_EQ(j["checks"].size(), results.size());
  EXPECT_EQ(j["exit_status"], 1);
  EXPECT_EQ(SelfCheckExitStatus(results), 1);
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& c = j["checks"][i];
    EXPECT_EQ(c["id"], results[i].id);
    EXPECT_EQ(c["name"], results[i].name);
    EXPECT_EQ(c["finding"], results[i].finding);
    EXPECT_EQ(c["remedy"], results[i].remedy);
  }
  auto level = [&](const std::string& id) {
    for (const auto& c : j["checks"]) {
      if (c["id"] == id) return c["level"].get<std::string>();
    }
    return std::string("absent");
  };
  EXPECT_EQ(level("node.containers"), "FAIL");
  EXPECT_EQ(level("docker.daemon"), "OK");
  EXPECT_EQ(level("network.dns"), "OK");
  WriteText(machine.inspect() + "/nodekeeper.json", InspectJson("nodekeeper", "running", 0));
  WriteText(machine.etc() + "/resolv.conf", "");
  j = nlohmann::json::parse(SelfCheckJson(RunSelfCheck(sb.env()).results));
  EXPECT_EQ(level("node.containers"), "OK");
  EXPECT_EQ(level("network.dns"), "WARN");
  EXPECT_EQ(j["exit_status"], 0);
}

// installation.json is written by the program but sits in a directory others
// may write: whatever its shape, -check and -status report it as malformed
// (and -check still checks whichever credential file is there).
TEST(SelfCheck, MalformedInstallationRecordIsReportedNotFatal) {
  const std::string deep = "{\"auth_method\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
  const char* records[] = {
      R"({"auth_method": 7})",
      R"({"auth_method": ["AUTO_PROVISION"]})",
      R"({"auth_method": {"value": "AUTO_PROVISION"}})",
      R"({"auth_method": "AUTO_PROVISION", "install_date": false})",
      R"(["AUTO_PROVISION"])",
      R"("AUTO_PROVISION")",
      "null",
      R"({"auth_method": "AUTO_PROV)",
      deep.c_str(),
  };
  for (const char* record : records) {
    const std::string shown = std::string(record).substr(0, 48);
    Sandbox sb;
    InstallFiles(sb);
    WriteText(sb.env().layout.InstallationMetadataPath, record);
    auto by = ByName(RunSelfCheck(sb.env()).results);
    ASSERT_TRUE(by.count("Installation record")) << shown;
    EXPECT_EQ(by["Installation record"].level, CheckLevel::kWarn) << shown;
    EXPECT_THAT(by["Installation record"].finding, HasSubstr("[E7002] ")) << shown;
    EXPECT_EQ(by["Credential file"].level, CheckLevel::kOk) << shown << ": " << FormatCheckLine(by["Credential file"]);

    StatusReport status = CollectStatus(sb.env());
    EXPECT_THAT(StatusText(status), HasSubstr("installation.json:  [E7002] ")) << shown;
    EXPECT_THAT(StatusJson(status), HasSubstr("\"installation_record_error\": \"[E7002] ")) << shown;
  }
}

TEST(SelfCheck, ImageReferencesFollowTheEnvFile) {
  Sandbox sb;
  auto defaults = NodeImageReferences(sb.env(), Context::Background());
  ASSERT_TRUE(defaults.ok()) << defaults.error().message();
  ASSERT_EQ(defaults->size(), 3u);
  EXPECT_THAT((*defaults)[0], HasSubstr("/varo-edge/nodekeeper:"));
  WriteText(sb.env().layout.EnvFilePath, "# mirror\nVARO_NODEKEEPER_IMAGE=mirror:5000/nk:v9\n");
  auto refs = NodeImageReferences(sb.env(), Context::Background());
  ASSERT_TRUE(refs.ok()) << refs.error().message();
  EXPECT_EQ((*refs)[0], "mirror:5000/nk:v9");
  EXPECT_EQ((*refs)[1], (*defaults)[1]);
}

// -check names the images as the install does: the program's environment
// before the .env file, and a form that reading refuses is left to Compose
// (which the scripted one cannot resolve: the check says so instead of
// guessing).
TEST(SelfCheck, ImagesNamedAsTheInstallNamesThem) {
  Sandbox sb;
  MachineFixture machine(sb);
  InstallFiles(sb);
  const InstallLayout& p = sb.env().layout;
  WriteText(p.EnvFilePath, "VARO_NODEKEEPER_IMAGE=mirror:5000/nk:v9\n");
  sb.SetEnv("VARO_NODEKEEPER_IMAGE", "env.example/nk:v10");
  auto refs = NodeImageReferences(sb.env(), Context::Background());
  ASSERT_TRUE(refs.ok()) << refs.error().message();
  EXPECT_EQ((*refs)[0], "env.example/nk:v10");
  EXPECT_EQ(sb.DockerLog().find(" config"), std::string::npos) << sb.DockerLog();

  sb.UnsetEnv("VARO_NODEKEEPER_IMAGE");
  WriteText(p.EnvFilePath, "VARO_NODEKEEPER_IMAGE=${MIRROR}/nk:v9\n");
  refs = NodeImageReferences(sb.env(), Context::Background());
  EXPECT_FALSE(refs.ok());
  EXPECT_THAT(sb.DockerLog(), HasSubstr("compose -f " + p.ComposeFilePath + " config"));
  auto by = ByName(RunSelfCheck(sb.env()).results);
  EXPECT_EQ(by["Node images"].level, CheckLevel::kWarn) << FormatCheckLine(by["Node images"]);
  EXPECT_THAT(by["Node images"].finding, HasSubstr("cannot tell which images the Compose file names"));
  EXPECT_THAT(by["Node images"].remedy, HasSubstr(" config"));
}

}  // namespace
}  // namespace varo
