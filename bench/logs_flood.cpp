// The logs view while one container writes 10,000 lines a second, through
// the whole road: an engine stand-in on a Unix socket streams the lines
// (chunked, multiplexed, time-stamped), the view's readers decode them, and
// an update loop like the program's takes the batches and draws an 80x24
// view, while a key (Tab: a new selection, the most work a key makes) is
// pressed every 20 ms. Reported: how long a key waited for its frame
// (p50/p99/max), lines a second that reached the view, the resident size at
// the end (bounded by the view's 5,000 lines a container, however long the
// flood), and the CPU of the whole process (readers, loop, stand-in).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screens/node/logs_view.h"
#include "tui/color.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string Frame(const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string h = {1,
                   0,
                   0,
                   0,
                   static_cast<char>(n >> 24),
                   static_cast<char>(n >> 16),
                   static_cast<char>(n >> 8),
                   static_cast<char>(n)};
  return h + payload;
}

// Answers every logs request with a chunked stream; the nodekeeper one gets
// `rate` lines a second (a chunk every millisecond), the others nothing.
class FloodEngine {
 public:
  FloodEngine(std::string path, int rate) : path_(std::move(path)), rate_(rate) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ::unlink(path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) std::abort();
    accept_ = std::thread([this] {
      for (int i = 0; i < 3; ++i) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        conns_.emplace_back([this, c] { Serve(c); });
      }
    });
  }
  ~FloodEngine() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    accept_.join();
    for (auto& t : conns_) t.join();
    ::close(fd_);
    ::unlink(path_.c_str());
  }

 private:
  void Serve(int c) {
    char buf[4096];
    const ssize_t n = ::read(c, buf, sizeof buf);
    const bool loud = n > 0 &&
                      std::string_view(buf, static_cast<std::size_t>(n)).find("nodekeeper") != std::string_view::npos;
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.docker.multiplexed-stream\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    (void)!::send(c, head.data(), head.size(), MSG_NOSIGNAL);
    const int perMs = rate_ / 1000;
    auto next = Clock::now();
    long line = 0;
    while (!stop_) {
      next += 1ms;
      std::this_thread::sleep_until(next);
      if (!loud) continue;
      std::string frames;
      for (int i = 0; i < perMs; ++i, ++line) {
        const auto t = std::chrono::system_clock::now().time_since_epoch();
        const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t).count();
        frames += Frame(fmt::format("{}.{:09}Z level=info msg=\"telemetry sample\" seq={} value={}\n",
                                    "2026-01-01T00:00:00", ns % 1000000000, line, line * 7));
      }
      const std::string chunk = fmt::format("{:x}\r\n{}\r\n", frames.size(), frames);
      if (::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
    }
    ::close(c);
  }
  std::string path_;
  int rate_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread accept_;
  std::vector<std::thread> conns_;
};

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_LogsViewFlood(benchmark::State& state) {
  varo::tui::SetColorProfile(varo::tui::ColorProfile::kTrueColor);
  const auto seconds = std::chrono::seconds(state.range(0));
  const int rate = 10000;
  for (auto _ : state) {
    const std::string sock = fmt::format("/tmp/varo-bench-logs-{}.sock", ::getpid());
    FloodEngine engine(sock, rate);
    auto feed = std::make_shared<varo::LogFeed>();
    varo::LogSource source;
    source.socketPath = sock;
    varo::screens::LogsView view(varo::Installation{}, feed,
                                 std::make_unique<varo::ContainerLogFollower>(feed, source));
    view.Update(varo::tui::WindowSizeMsg{80, 24});

    // The loop's queue of results, filled by the batch command's thread.
    std::mutex mu;
    std::deque<varo::tui::Msg> inbox;
    std::atomic<bool> done{false};
    std::thread batches([&] {
      const varo::tui::Cmd wait = view.waitForLogs();
      while (!done) {
        varo::tui::Msg m = wait.Execute();
        if (m.empty()) break;
        std::lock_guard<std::mutex> lock(mu);
        inbox.push_back(std::move(m));
      }
    });

    std::vector<double> waits;  // ms from a key's press to its frame
    std::size_t lines = 0;
    const double cpu0 = CpuSeconds();
    const auto start = Clock::now();
    auto nextKey = start + 20ms;
    while (Clock::now() - start < seconds) {
      std::optional<varo::tui::Msg> m;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!inbox.empty()) {
          m = std::move(inbox.front());
          inbox.pop_front();
        }
      }
      if (m) {
        if (auto b = m->As<varo::screens::LogsView::logBatchMsg>()) lines += b->batch.lines.size();
        view.Update(*m);
        benchmark::DoNotOptimize(view.View());
      }
      if (Clock::now() >= nextKey) {
        view.Update(varo::tui::KeyMsg{"tab"});
        benchmark::DoNotOptimize(view.View());
        waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - nextKey).count());
        nextKey += 20ms;
      }
      if (!m) std::this_thread::sleep_for(200us);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpu0;
    done = true;
    feed->Close();
    batches.join();
    std::sort(waits.begin(), waits.end());
    auto pct = [&](double p) { return waits.empty() ? 0 : waits[static_cast<std::size_t>(p * (waits.size() - 1))]; };
    state.counters["key_p50_ms"] = pct(0.5);
    state.counters["key_p99_ms"] = pct(0.99);
    state.counters["key_max_ms"] = waits.empty() ? 0 : waits.back();
    state.counters["lines_per_s"] = static_cast<double>(lines) / elapsed;
    state.counters["kept_lines"] = static_cast<double>(view.buffer.Size(0));
    state.counters["rss_MiB"] = static_cast<double>(ResidentKiB()) / 1024;
    state.counters["cpu_pct_one_core"] = cpu * 100 / elapsed;
  }
}
BENCHMARK(BM_LogsViewFlood)->Arg(5)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
