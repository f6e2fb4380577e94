#include "docker/container_logs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/unix_socket_http.h"
#include "support/sandbox.h"

namespace varo {
namespace {

using namespace std::chrono_literals;
using testing::Sandbox;

std::string Frame(int stream, const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string h = {static_cast<char>(stream),
                   0,
                   0,
                   0,
                   static_cast<char>(n >> 24),
                   static_cast<char>(n >> 16),
                   static_cast<char>(n >> 8),
                   static_cast<char>(n)};
  return h + payload;
}

std::string Chunk(const std::string& data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

TEST(ChunkedDecoderTest, BodyFromPiecesOfAnySize) {
  const std::string coded = Chunk("hello ") + "b;name=value\r\nchunk world\r\n" + Chunk(std::string(300, 'z')) +
                            "0\r\nTrailer: x\r\n\r\n";
  const std::string want = "hello chunk world" + std::string(300, 'z');
  for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{5}, coded.size()}) {
    net::ChunkedDecoder decoder;
    std::string body;
    for (std::size_t i = 0; i < coded.size(); i += step) {
      ASSERT_FALSE(decoder.Feed(std::string_view(coded).substr(i, step), body)) << step;
    }
    EXPECT_EQ(body, want) << step;
    EXPECT_TRUE(decoder.Finished()) << step;
  }
  net::ChunkedDecoder unfinished;
  std::string body;
  EXPECT_FALSE(unfinished.Feed(Chunk("abc"), body));
  EXPECT_FALSE(unfinished.Finished());
  net::ChunkedDecoder bad;
  EXPECT_TRUE(bad.Feed("zz\r\nabc\r\n", body));
}

// An engine on a Unix socket that answers every logs request with a
// chunked, multiplexed stream of two lines naming the container and then
// keeps the connection open until the test ends, as a followed log does.
class StreamingEngine {
 public:
  explicit StreamingEngine(std::string path, std::string status = "200 OK")
      : path_(std::move(path)), status_(std::move(status)) {
    fd_ = testing::ListenUnix(path_);
    if (fd_ < 0) ADD_FAILURE() << "cannot listen on " << path_;
    accept_ = std::thread([this] { Serve(); });
  }
  ~StreamingEngine() {
    stop_ = true;
    accept_.join();
    for (auto& t : conns_) t.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  // Connections the client has closed.
  int Closed() const { return closed_; }

 private:
  bool Readable(int fd) { return testing::ReadableUnless(fd, stop_); }
  void Serve() {
    while (Readable(fd_)) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) conns_.emplace_back([this, c] { Answer(c); });
    }
  }
  void Answer(int c) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos && Readable(c)) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<std::size_t>(n));
    }
    const std::string target = req.substr(4, req.find(' ', 4) - 4);
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(target);
    }
    const std::string name = target.substr(12, target.find('/', 12) - 12);  // /containers/NAME/logs
    std::string answer;
    if (status_ != "200 OK") {
      const std::string body = R"({"message":"No such container: )" + name + "\"}";
      answer = "HTTP/1.1 " + status_ +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    } else {
      // Two frames in two chunks, cut inside the second frame.
      const std::string frames = Frame(1, "2026-01-02T03:04:05.000000001Z " + name + " first\n") +
                                 Frame(2, "2026-01-02T03:04:06.000000001Z " + name + " second\n");
      const std::size_t cut = frames.size() - 11;
      answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.docker.multiplexed-stream\r\n"
          "Transfer-Encoding: chunked\r\n\r\n" +
          Chunk(frames.substr(0, cut)) + Chunk(frames.substr(cut));
    }
    (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    if (status_ == "200 OK") {
      // Held open until the client goes away (or the test ends).
      while (Readable(c)) {
        if (::read(c, buf, sizeof buf) <= 0) {
          ++closed_;
          break;
        }
      }
    }
    ::close(c);
  }
  std::string path_;
  std::string status_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> closed_{0};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread accept_;
  std::vector<std::thread> conns_;
};

// Takes batches until every container has `want` lines or `limit` passes.
std::map<int, std::vector<std::string>> Gather(LogFeed& feed, std::size_t want, LogBatch* last = nullptr,
                                               std::chrono::milliseconds limit = 5s) {
  std::map<int, std::vector<std::string>> got;
  const auto end = std::chrono::steady_clock::now() + limit;
  auto done = [&] {
    if (got.size() < 3) return false;
    for (auto& [c, lines] : got) {
      if (lines.size() < want) return false;
    }
    return true;
  };
  while (!done() && std::chrono::steady_clock::now() < end) {
    std::optional<LogBatch> b = feed.Take(10ms);
    if (!b) break;
    for (const LogLine& l : b->lines) got[l.container].push_back(l.text);
    if (last) *last = *b;
    bool anyError = false;
    for (auto& e : b->errors) anyError = anyError || !e.empty();
    if (anyError && want == 0) break;
  }
  return got;
}

TEST(ContainerLogsTest, FollowsEachContainerThroughTheEngine) {
  Sandbox sb;
  const std::string sock = sb.dir() + "/engine.sock";
  StreamingEngine engine(sock);
  auto feed = std::make_shared<LogFeed>();
  LogSource source;
  source.socketPath = sock;
  auto follower = std::make_unique<ContainerLogFollower>(feed, source);
  auto got = Gather(*feed, 2);
  for (int c = 0; c < 3; ++c) {
    const std::string name(requiredContainers[static_cast<std::size_t>(c)]);
    EXPECT_EQ(got[c], (std::vector<std::string>{name + " first", name + " second"})) << name;
  }
  auto requests = engine.Requests();
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests,
            (std::vector<std::string>{"/containers/nodekeeper/logs?follow=1&stdout=1&stderr=1&timestamps=1&tail=200",
                                      "/containers/system-agent/logs?follow=1&stdout=1&stderr=1&timestamps=1&tail=200",
                                      "/containers/watchtower/logs?follow=1&stdout=1&stderr=1&timestamps=1&tail=200"}));
  // The streams stay open; stopping ends all three requests at once.
  const auto start = std::chrono::steady_clock::now();
  follower->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  while (engine.Closed() < 3 && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(engine.Closed(), 3);
  EXPECT_TRUE(sb.DockerLog().empty()) << sb.DockerLog();  // the CLI was never asked
}

TEST(ContainerLogsTest, EngineRefusalIsShownNotFallenBackFrom) {
  Sandbox sb;
  const std::string sock = sb.dir() + "/engine.sock";
  StreamingEngine engine(sock, "404 Not Found");
  auto feed = std::make_shared<LogFeed>();
  LogSource source;
  source.socketPath = sock;
  ContainerLogFollower follower(feed, source);
  LogBatch last;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    Gather(*feed, 0, &last, 200ms);
    if (!last.errors[0].empty() && !last.errors[1].empty() && !last.errors[2].empty()) break;
  }
  EXPECT_EQ(last.errors[1], "[E4006] Failed to read container logs: system-agent: No such container: system-agent");
  EXPECT_TRUE(sb.DockerLog().empty()) << sb.DockerLog();
}

// Without an engine socket the docker CLI follows the logs; stopping kills
// every `docker logs` it started.
TEST(ContainerLogsTest, FallsBackToTheCliAndLeavesNoChild) {
  Sandbox sb;
  sb.SetEnv("FAKE_CHILD_PIDS", sb.dir() + "/pids");
  auto feed = std::make_shared<LogFeed>();
  LogSource source;
  source.socketPath = sb.dir() + "/no-engine.sock";
  auto follower = std::make_unique<ContainerLogFollower>(feed, source);
  auto got = Gather(*feed, 2);
  EXPECT_EQ(got[2], (std::vector<std::string>{"watchtower first line", "watchtower second line"}));
  EXPECT_NE(sb.DockerLog().find("docker logs --follow --timestamps --tail 200 nodekeeper"), std::string::npos)
      << sb.DockerLog();
  follower->Stop();
  const std::string pids = testing::ReadText(sb.dir() + "/pids");
  int count = 0;
  for (std::string_view rest = pids; !rest.empty();) {
    const auto nl = rest.find('\n');
    const pid_t pid = std::stoi(std::string(rest.substr(0, nl)));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    ++count;
    EXPECT_EQ(::kill(pid, 0), -1) << "docker logs " << pid << " still runs";
    EXPECT_EQ(errno, ESRCH);
  }
  EXPECT_EQ(count, 3);
}

TEST(ContainerLogsTest, CliFailureIsShown) {
  Sandbox sb;
  sb.SetEnv("FAKE_DAEMON", "down");
  auto feed = std::make_shared<LogFeed>();
  LogSource source;  // no socket: the CLI
  source.retry = 10s;
  ContainerLogFollower follower(feed, source);
  LogBatch last;
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end && last.errors[0].empty()) Gather(*feed, 0, &last, 200ms);
  EXPECT_EQ(last.errors[0],
            "[E4006] Failed to read container logs: nodekeeper: Cannot connect to the Docker daemon at "
            "unix:///var/run/docker.sock. Is the docker daemon running?");
}

// Lines wait in the feed, bounded per container, oldest dropped; a closed
// feed wakes its taker.
TEST(ContainerLogsTest, FeedIsBounded) {
  LogFeed feed;
  std::vector<LogLine> many(LogFeed::kMaxPendingPerContainer + 10);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].text = std::to_string(i);
  feed.Push(1, many);
  feed.Push(0, {LogLine{}});
  auto batch = feed.Take(0ms);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->lines.size(), LogFeed::kMaxPendingPerContainer + 1);
  EXPECT_EQ(batch->lines.front().text, "10");  // by arrival: container 1's newest, then 0's
  EXPECT_EQ(batch->lines.back().container, 0);
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    feed.Close();
  });
  EXPECT_FALSE(feed.Take(0ms));
  closer.join();
}

}  // namespace
}  // namespace varo
