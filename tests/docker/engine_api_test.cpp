#include "docker/engine_api.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "device/system_sources.h"
#include "net/unix_socket_http.h"
#include "docker/daemon_log_settings.h"
#include "docker/engine_facts.h"
#include "node/node_env.h"
#include "node/status.h"
#include "node/status.h"
#include "support/sandbox.h"

namespace varo {
namespace {

using namespace std::chrono_literals;
using testing::Sandbox;

// A one-answer-per-connection HTTP server on a Unix socket standing in for
// the engine. `answer` empty: connections are accepted and never answered.
class FakeEngine {
 public:
  FakeEngine(std::string path, std::string answer) : path_(std::move(path)), answer_(std::move(answer)) {
    fd_ = testing::ListenUnix(path_);
    if (fd_ < 0) ADD_FAILURE() << "cannot listen on " << path_;
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeEngine() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  static std::string Ok(const std::string& body) { return Answer("200 OK", body); }
  static std::string Answer(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }
  std::string Request() {
    std::lock_guard<std::mutex> lock(mu_);
    return request_;
  }

 private:
  bool Wait(int fd) { return testing::ReadableUnless(fd, stop_); }
  void Serve() {
    while (Wait(fd_)) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos && Wait(c)) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        request_ = req;
      }
      if (answer_.empty()) {
        while (!stop_) std::this_thread::sleep_for(10ms);
      } else {
        (void)!::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);  // the client may hang up first
      }
      ::close(c);
    }
  }
  std::string path_;
  std::string answer_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string request_;
  std::thread thread_;
};

std::string Entry(const std::string& names, const std::string& status) {
  return R"({"Id":"0123","Names":)" + names + R"(,"Image":"varo-edge/x:v1","State":"running","Status":")" + status +
         R"(","Labels":{"a":"b"},"Ports":[]})";
}

TEST(EngineApiTest, SocketTheCliWouldUse) {
  const std::optional<std::string> none = "", unreadable = std::nullopt;
  struct Case {
    const char* host;
    const char* context;
    std::optional<std::string> config;  // the config file's currentContext
    std::string want;
  } cases[] = {
      {nullptr, nullptr, none, "/var/run/docker.sock"},
      {"", "default", none, "/var/run/docker.sock"},
      {"unix:///run/other.sock", nullptr, none, "/run/other.sock"},
      {"unix://", nullptr, none, ""},
      {"tcp://127.0.0.1:2375", nullptr, none, ""},
      {"ssh://node", nullptr, none, ""},
      {nullptr, "remote", none, ""},
      // The config file's current context, unless the environment decides.
      {nullptr, nullptr, "default", "/var/run/docker.sock"},
      {nullptr, nullptr, "remote", ""},
      {nullptr, nullptr, unreadable, ""},
      {nullptr, "default", "remote", "/var/run/docker.sock"},
      {nullptr, "remote", "default", ""},
      {"unix:///run/other.sock", nullptr, "remote", "/run/other.sock"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EngineSocketPathFor(c.host, c.context, c.config), c.want)
        << (c.host ? c.host : "-") << " " << (c.context ? c.context : "-") << " " << c.config.value_or("(unreadable)");
  }
  EXPECT_EQ(CliConfigPath("/etc/docker-cli", "/root"), "/etc/docker-cli/config.json");
  EXPECT_EQ(CliConfigPath("", "/home/op"), "/home/op/.docker/config.json");
  EXPECT_EQ(CliConfigPath(nullptr, "/root"), "/root/.docker/config.json");
}

// The config file is read only when it is a small regular JSON file; a FIFO
// planted in its place neither blocks nor counts as "no context".
TEST(EngineApiTest, CurrentContextFromTheCliConfigFile) {
  Sandbox sb;
  const std::string fifo = sb.dir() + "/fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: the file does not exist
    std::optional<std::string> want;
  } cases[] = {
      {"missing", std::nullopt, ""},
      {"no member", R"({"auths":{}})", ""},
      {"null", R"({"currentContext":null})", ""},
      {"default", R"({"currentContext":"default"})", "default"},
      {"remote", R"({"auths":{},"currentContext":"remote"})", "remote"},
      {"not text", R"({"currentContext":3})", std::nullopt},
      {"not an object", R"(["remote"])", std::nullopt},
      {"malformed", R"({"currentContext":)", std::nullopt},
      {"too large", R"({"currentContext":"default","x":")" + std::string(1 << 20, 'x') + "\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string path = sb.dir() + "/" + c.name + ".json";
    if (c.content) testing::WriteText(path, *c.content);
    EXPECT_EQ(CliConfigContext(path), c.want) << c.name;
  }
  EXPECT_EQ(CliConfigContext(fifo), std::nullopt);
  EXPECT_EQ(CliConfigContext(sb.dir()), std::nullopt);
}

// The lines are those `docker ps -a --format {{.Names}}|{{.Status}}` prints.
TEST(EngineApiTest, ListingFromTheEnginesAnswer) {
  struct Case {
    std::string name;
    std::string body;
    std::string want;  // empty with `error` set: fails
    bool error = false;
  } cases[] = {
      {"none", "[]", ""},
      {"node",
       "[" + Entry(R"(["/nodekeeper"])", "Up 5 minutes (healthy)") + "," +
           Entry(R"(["/system-agent"])", "Up 2 minutes (Paused)") + "," +
           Entry(R"(["/watchtower"])", "Exited (137) 3 hours ago") + "]",
       "nodekeeper|Up 5 minutes (healthy)\nsystem-agent|Up 2 minutes (Paused)\nwatchtower|Exited (137) 3 hours ago\n"},
      {"link aliases and several names",
       "[" + Entry(R"(["/web/db","/nodekeeper","/alias"])", "Up 1 second (health: starting)") + "]",
       "nodekeeper,alias|Up 1 second (health: starting)\n"},
      {"not json", "<html>", "", true},
      {"not a list", R"({"message":"x"})", "", true},
      {"no status", R"([{"Names":["/nodekeeper"]}])", "", true},
      {"name not text", R"([{"Names":[1],"Status":"Up"}])", "", true},
  };
  for (const auto& c : cases) {
    auto got = ContainerListingFromJson(c.body);
    EXPECT_EQ(got.ok(), !c.error) << c.name;
    if (got.ok()) {
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

class EngineSocketTest : public ::testing::Test {
 protected:
  Sandbox sb;
  std::string sock = sb.dir() + "/engine.sock";
};

// An answer with the node's containers, a look-alike and a stranger: the
// rows match what the same text from the docker CLI gives.
TEST_F(EngineSocketTest, ReadsTheNodesContainers) {
  FakeEngine engine(sock, FakeEngine::Ok("[" + Entry(R"(["/nodekeeper-old"])", "Exited (0) 2 days ago") + "," +
                                         Entry(R"(["/watchtower"])", "Up 3 hours") + "," +
                                         Entry(R"(["/system-agent"])", "Up 4 seconds (health: starting)") + "," +
                                         Entry(R"(["/nodekeeper"])", "Up 3 hours (Paused)") + "]"));
  auto text = ReadEngineContainerListing(Context::Background(), sock, 2s);
  ASSERT_TRUE(text.ok()) << text.error().message();
  const std::string request = engine.Request();
  EXPECT_EQ(request.substr(0, request.find("\r\n")),
            "GET /containers/json?all=1&filters=%7B%22name%22%3A%5B%22nodekeeper%22%2C%22system-agent%22%2C%22"
            "watchtower%22%5D%7D HTTP/1.1");

  auto rows = containerRowsFromLines(filterRequiredContainerLines(*text));
  const std::vector<ContainerInfo> want = {
      {"watchtower", "running", "3 hours", "ok", true},
      {"system-agent", "running", "4 seconds", "starting", true},
      {"nodekeeper", "stopped", "N/A", "unknown", false},
  };
  EXPECT_EQ(rows, want);
  EXPECT_EQ(ServiceStatusFromContainers(rows), "Degraded");
}

TEST_F(EngineSocketTest, FailuresAreErrors) {
  {
    FakeEngine engine(sock, FakeEngine::Answer("500 Internal Server Error", R"({"message":"boom"})"));
    auto text = ReadEngineContainerListing(Context::Background(), sock, 2s);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().message(), "engine container list: HTTP 500");
  }
  {
    FakeEngine engine(sock, "");  // accepts and never answers
    const auto start = std::chrono::steady_clock::now();
    auto text = ReadEngineContainerListing(Context::Background(), sock, 300ms);
    EXPECT_FALSE(text.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
  {
    // Far more than the node's containers can take.
    FakeEngine engine(sock, FakeEngine::Ok("[" + Entry(R"(["/nodekeeper"])", std::string(5 << 20, 'x')) + "]"));
    auto text = ReadEngineContainerListing(Context::Background(), sock, 5s);
    ASSERT_FALSE(text.ok());
    EXPECT_NE(text.error().message().find("response body too large"), std::string::npos) << text.error().message();
  }
  auto missing = ReadEngineContainerListing(Context::Background(), sock, 2s);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no engine socket at " + sock);
  // A regular file is no socket either.
  testing::WriteText(sock, "");
  EXPECT_FALSE(ReadEngineContainerListing(Context::Background(), sock, 2s).ok());
}

// The engine's answer read off the socket however it is framed; an answer cut
// short or not HTTP at all is an error, never a partial listing.
TEST_F(EngineSocketTest, AnswerFraming) {
  const std::string body = "[" + Entry(R"(["/nodekeeper"])", "Up 1 minute") + "]";
  const std::string half = body.substr(0, body.size() / 2), rest = body.substr(body.size() / 2);
  auto hex = [](std::size_t n) { return fmt::format("{:x}", n); };
  struct Case {
    std::string name;
    std::string answer;
    bool ok;
  } cases[] = {
      {"length", FakeEngine::Ok(body), true},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(half.size()) + "\r\n" + half + "\r\n" +
           hex(rest.size()) + ";ext=1\r\n" + rest + "\r\n0\r\n\r\n",
       true},
      {"until closed", "HTTP/1.0 200 OK\r\ncontent-type: application/json\r\n\r\n" + body, true},
      {"shorter than its length",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() + 5) + "\r\n\r\n" + body, false},
      {"cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(body.size()) + "\r\n" + half,
       false},
      {"no last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(body.size()) + "\r\n" + body + "\r\n", false},
      {"header never ends", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", false},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n" + body, false},
  };
  for (const auto& c : cases) {
    FakeEngine engine(sock, c.answer);
    auto text = ReadEngineContainerListing(Context::Background(), sock, 2s);
    EXPECT_EQ(text.ok(), c.ok) << c.name << ": " << (text.ok() ? *text : text.error().message());
    if (text.ok()) {
      EXPECT_EQ(*text, "nodekeeper|Up 1 minute\n") << c.name;
    }
  }
  // A chunk size near the type's largest value must not wrap around and take
  // the bytes after it as the body.
  auto huge = net::ParseHttpAnswer(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\nx0\r\n\r\n");
  EXPECT_FALSE(huge.ok()) << (huge.ok() ? huge->body : "");
}

// The status refresh: one listing for rows and provision check, from the
// engine when it answers, from the CLI when it does not.
TEST_F(EngineSocketTest, NodeStatusFromOneListing) {
  sb.SetContainers("nodekeeper|Up 1 minute\nsystem-agent|Up 1 minute (unhealthy)\n");
  NodeEnv& env = sb.env();
  env.engineListing = nullptr;  // no socket: the CLI alone
  const auto ctx = Context::Background();
  const std::vector<ContainerInfo> rows = containerRowsFromLines(ListContainerStatuses(env, ctx).value());
  const ProvisionStatus provision = CheckProvisionStatus(env, ctx);
  auto same = [&](const Result<NodeStatus>& read, const std::string& how) {
    ASSERT_TRUE(read.ok()) << how << ": " << read.error().message();
    const NodeStatus& st = *read;
    EXPECT_EQ(st.containers, rows) << how;
    EXPECT_EQ(st.provision.Error, provision.Error) << how;
    EXPECT_EQ(st.provision.ContainerExists, provision.ContainerExists) << how;
    EXPECT_EQ(st.provision.ContainerRunning, provision.ContainerRunning) << how;
  };
  auto psCalls = [&] {
    const std::string log = sb.DockerLog();
    std::size_t n = 0;
    for (std::size_t at = log.find("docker ps"); at != std::string::npos; at = log.find("docker ps", at + 1)) ++n;
    return n;
  };
  ASSERT_EQ(psCalls(), 2u);
  ASSERT_TRUE(provision.ContainerRunning);

  same(ReadNodeStatus(env, ctx), "no socket");
  EXPECT_EQ(psCalls(), 3u);

  env.engineListing = [&](const Context& ctx) { return ReadEngineContainerListing(ctx, sock, 300ms); };
  {
    FakeEngine engine(sock, FakeEngine::Ok("[" + Entry(R"(["/nodekeeper"])", "Up 1 minute") + "," +
                                           Entry(R"(["/system-agent"])", "Up 1 minute (unhealthy)") + "]"));
    same(ReadNodeStatus(env, ctx), "engine");
    EXPECT_EQ(psCalls(), 3u);
  }
  {
    FakeEngine engine(sock, "");
    same(ReadNodeStatus(env, ctx), "hung engine");
    EXPECT_EQ(psCalls(), 4u);
  }
  {
    FakeEngine engine(sock, FakeEngine::Answer("404 Not Found", "{}"));
    same(ReadNodeStatus(env, ctx), "engine error");
    EXPECT_EQ(psCalls(), 5u);
  }
}

// The facts -check reads: the engine's /info and a node container's inspect
// answer, from the socket, by exact name; what the engine does not know is
// left out, and the socket's server is found through its credentials.
TEST_F(EngineSocketTest, EngineFactsFromTheSocket) {
  sb.SetEnv("DOCKER_HOST", "unix://" + sock);
  const std::string inspect =
      R"({"Name":"/nodekeeper","RestartCount":4,"State":{"Status":"restarting","StartedAt":"2024-05-01T10:00:00.5Z"},)"
      R"("HostConfig":{"LogConfig":{"Type":"json-file","Config":{"max-size":"10m","max-file":"3"}}}})";
  {
    FakeEngine engine(sock, FakeEngine::Ok(inspect));
    // Each of the three names gets the nodekeeper answer: only the one
    // asked for by that name is kept.
    auto containers = ReadLocalNodeContainers(Context::Background(), 2s);
    ASSERT_TRUE(containers.ok()) << containers.error().message();
    ASSERT_EQ(containers->size(), 1u);
    const ContainerFacts& c = containers->front();
    EXPECT_EQ(c.name, "nodekeeper");
    EXPECT_EQ(c.state, "restarting");
    EXPECT_EQ(c.restartCount, 4);
    EXPECT_EQ(c.startedAt, "2024-05-01T10:00:00.5Z");
    EXPECT_EQ(c.logDriver, "json-file");
    EXPECT_EQ(c.logOptions, (std::map<std::string, std::string>{{"max-file", "3"}, {"max-size", "10m"}}));
    EXPECT_EQ(LocalEngineServerPid(), ::getpid());
  }
  {
    FakeEngine engine(sock, FakeEngine::Answer("404 Not Found", R"({"message":"No such container"})"));
    auto containers = ReadLocalNodeContainers(Context::Background(), 2s);
    ASSERT_TRUE(containers.ok());
    EXPECT_TRUE(containers->empty());
    auto has = LocalEngineHasImage(Context::Background(), "registry.example:5000/varo-edge/nodekeeper:v1", 2s);
    ASSERT_TRUE(has.ok());
    EXPECT_FALSE(*has);
    EXPECT_EQ(engine.Request().substr(0, engine.Request().find("\r\n")),
              "GET /images/registry.example:5000/varo-edge/nodekeeper:v1/json HTTP/1.1");
    // A reference that would change the request is never sent.
    EXPECT_FALSE(LocalEngineHasImage(Context::Background(), "x/json?a=b", 2s).ok());
  }
  {
    FakeEngine engine(sock, FakeEngine::Ok(R"({"ServerVersion":"24.0.7","LoggingDriver":"local",)"
                                           R"("HttpProxy":"http://xxxxx:xxxxx@proxy:3128","HttpsProxy":"",)"
                                           R"("NoProxy":"localhost,127.0.0.1","DockerRootDir":"/var/lib/docker"})"));
    auto info = ReadLocalEngineInfo(Context::Background(), 2s);
    ASSERT_TRUE(info.ok()) << info.error().message();
    EXPECT_EQ(info->serverVersion, "24.0.7");
    EXPECT_EQ(info->loggingDriver, "local");
    EXPECT_EQ(info->httpProxy, "http://xxxxx:xxxxx@proxy:3128");
    EXPECT_EQ(info->noProxy, "localhost,127.0.0.1");
    EXPECT_EQ(info->rootDir, "/var/lib/docker");
  }
  EXPECT_FALSE(ReadLocalEngineInfo(Context::Background(), 2s).ok());
  EXPECT_EQ(LocalEngineServerPid(), 0);
  // The CLI's form: an array; an answer that is not the engine's is an error.
  auto cli = ContainerFactsFromJson("[" + inspect + "]");
  ASSERT_TRUE(cli.ok());
  EXPECT_EQ(cli->at(0).restartCount, 4);
  EXPECT_FALSE(ContainerFactsFromJson(R"([{"Id":"x"}])").ok());
  EXPECT_FALSE(EngineInfoFromJson(R"({"LoggingDriver":"local"})").ok());
}

// The daemon's default log options: from the dockerd command line and the
// configuration file it names, else /etc/docker/daemon.json; another
// program's command line is not the daemon's.
TEST(DaemonLogSettingsTest, CommandLineAndConfigurationFile) {
  Sandbox sb;
  const std::string root = sb.dir() + "/fixture";
  SystemSources sources;
  sources.procRoot = root + "/proc";
  sources.etcRoot = root + "/etc";
  using Options = std::map<std::string, std::string>;
  auto cmdline = [&](int pid, const std::string& args) {
    std::string text = args;
    std::replace(text.begin(), text.end(), ' ', '\0');
    testing::WriteText(root + "/proc/" + std::to_string(pid) + "/cmdline", text + '\0');
  };
  testing::WriteText(root + "/etc/docker/daemon.json",
                     R"({"log-driver": "json-file", "log-opts": {"max-size": "5m"}})");
  testing::WriteText(root + "/test/daemon.json", R"({"log-level": "warn"})");
  cmdline(10, "/usr/bin/dockerd --config-file " + root + "/test/daemon.json");
  cmdline(11, "dockerd --log-opt max-size=20m --log-opt=max-file=2");
  cmdline(12, "/lib/systemd/systemd --system --config-file " + root + "/test/daemon.json");

  DaemonLogSettings s = ReadDaemonLogSettings(10, sources);
  EXPECT_EQ(s.configPath, root + "/test/daemon.json");
  EXPECT_EQ(s.options, Options{});
  EXPECT_EQ(s.error, "");
  s = ReadDaemonLogSettings(11, sources);
  EXPECT_EQ(s.configPath, root + "/etc/docker/daemon.json");
  EXPECT_EQ(s.options, (Options{{"max-file", "2"}, {"max-size", "5m"}}));
  for (pid_t pid : {0, 12, 13}) {
    s = ReadDaemonLogSettings(pid, sources);
    EXPECT_EQ(s.configPath, root + "/etc/docker/daemon.json") << pid;
    EXPECT_EQ(s.options, (Options{{"max-size", "5m"}})) << pid;
  }
  testing::WriteText(root + "/etc/docker/daemon.json", "{\"log-opts\": ");
  EXPECT_NE(ReadDaemonLogSettings(0, sources).error, "");
  std::filesystem::remove(root + "/etc/docker/daemon.json");
  s = ReadDaemonLogSettings(0, sources);
  EXPECT_EQ(s.error, "");
  EXPECT_TRUE(s.options.empty());

  EXPECT_TRUE(LogIsRotated("json-file", {{"max-size", "10m"}}));
  EXPECT_FALSE(LogIsRotated("json-file", {{"max-file", "3"}}));
  EXPECT_FALSE(LogIsRotated("json-file", {{"max-size", "-1"}}));
  EXPECT_TRUE(LogIsRotated("local", {}));
  EXPECT_TRUE(LogIsRotated("journald", {}));
}

}  // namespace
}  // namespace varo
