#include "docker/container_logs.h"

#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <iterator>
#include <utility>

#include "core/error_catalog.h"
#include "core/json_util.h"
#include "net/unix_socket_http.h"
#include "docker/engine_api.h"
#include "proc/command.h"
#include "proc/fd.h"
#include "docker/node_containers.h"

namespace varo {

namespace {

using OnLines = std::function<void(std::vector<LogLine>&)>;

// How long the engine may take to answer a logs request's head.
constexpr std::chrono::seconds kEngineHeadLimit{5};

// Waits up to `d` (forever when negative) for `fd` to become readable or
// `stop` to be raised; true when `fd` is readable.
bool WaitReadable(int fd, const StopSignal& stop, std::chrono::milliseconds d) {
  const auto deadline = std::chrono::steady_clock::now() + d;
  for (;;) {
    if (stop.Raised()) return false;
    int timeout = -1;
    if (d.count() >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(left.count());
    }
    if (stop.fd() < 0) timeout = timeout < 0 ? 100 : std::min(timeout, 100);
    pollfd p[2] = {{fd, POLLIN, 0}, {stop.fd(), POLLIN, 0}};
    const int n = ::poll(p, 2, timeout);
    if (n > 0 && p[0].revents != 0 && !stop.Raised()) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

std::string SinceText(std::int64_t ns) { return fmt::format("{}.{:09}", ns / 1000000000, ns % 1000000000); }

// The engine's own words for a failed request ({"message": "..."}).
std::string EngineFailure(std::string_view body, int status) {
  if (auto json = ParseJson(body); json.ok() && json->is_object()) {
    auto m = json->find("message");
    if (m != json->end() && m->is_string()) return m->get<std::string>();
  }
  return "engine answered HTTP " + std::to_string(status);
}

struct EngineEnd {
  Error err;
  bool reached = false;  // the engine answered with an HTTP head
};

EngineEnd FollowEngine(const std::string& socketPath, std::string_view name, int tail, std::int64_t since,
                       const StopSignal& stop, const OnLines& on_lines) {
  EngineEnd end;
  std::optional<LogStreamDecoder> decoder;
  int status = 0;
  std::string failure;  // the body of an answer other than 200, bounded
  std::vector<LogLine> lines;
  auto take = [&](std::string_view line) { lines.push_back(ParseTimestampedLine(line)); };
  end.err = net::UnixSocketStreamGet(
      socketPath, EngineLogsTarget(name, tail, since), kEngineHeadLimit, stop,
      [&](const net::HttpHead& head) {
        end.reached = true;
        status = head.status;
        if (status == 200) decoder.emplace(head.contentType);
        return Error();
      },
      [&](std::string_view body) {
        if (!decoder) {
          failure.append(body.substr(0, 4096 - std::min<std::size_t>(failure.size(), 4096)));
          return;
        }
        decoder->Feed(body, take);
        on_lines(lines);
        lines.clear();
      });
  if (decoder) {
    decoder->Flush(take);
    on_lines(lines);
  }
  if (!end.err && end.reached && status != 200) end.err = Error(EngineFailure(failure, status));
  return end;
}

Error FollowCli(std::string_view name, int tail, std::int64_t since, const StopSignal& stop, const OnLines& on_lines) {
  auto pipe = proc::MakePipe();
  if (!pipe.ok()) return pipe.error();
  std::vector<std::string> args = {"logs", "--follow", "--timestamps", "--tail",
                                   tail >= 0 ? std::to_string(tail) : "all"};
  if (tail < 0) {
    args.push_back("--since");
    args.push_back(SinceText(since));
  }
  args.emplace_back(name);
  const Context ctx = Context::WithCancel(Context::Background());
  proc::Cmd cmd(ctx, "docker", std::move(args));
  cmd.stdout_fd = cmd.stderr_fd = pipe->write.get();
  if (Error e = cmd.Start()) return e;
  pipe->write.reset();

  LineSplitter split;
  std::string message;  // the CLI's own last words (no time stamp), e.g. an error
  std::vector<LogLine> lines;
  auto take = [&](std::string_view text) {
    LogLine line = ParseTimestampedLine(text);
    if (line.timeNs == 0) {
      message = std::move(line.text);
    } else {
      lines.push_back(std::move(line));
    }
  };
  char buf[65536];
  for (;;) {
    if (!WaitReadable(pipe->read.get(), stop, std::chrono::milliseconds(-1))) break;
    const ssize_t n = ::read(pipe->read.get(), buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    split.Feed(std::string_view(buf, static_cast<std::size_t>(n)), take);
    on_lines(lines);
    lines.clear();
  }
  if (stop.Raised()) {
    ctx.Cancel();  // Wait kills the process group
    (void)cmd.Wait();
    return Error("stopped", ErrorKind::kCanceled);
  }
  split.Flush(take);
  on_lines(lines);
  Error e = cmd.Wait();
  if (e && !message.empty()) return Error(message);
  return e;
}

}  // namespace

void LogFeed::Push(int container, std::vector<LogLine> lines) {
  if (lines.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    auto& pending = pending_.at(static_cast<std::size_t>(container));
    for (LogLine& l : lines) {
      l.container = container;
      l.seq = ++seq_;
      pending.push_back(std::move(l));
    }
    while (pending.size() > kMaxPendingPerContainer) pending.pop_front();
    changed_ = true;
  }
  cv_.notify_all();
}

void LogFeed::SetError(int container, std::string error) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto& slot = errors_.at(static_cast<std::size_t>(container));
    if (closed_ || slot == error) return;
    slot = std::move(error);
    changed_ = true;
  }
  cv_.notify_all();
}

std::optional<LogBatch> LogFeed::Take(std::chrono::milliseconds gather) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return closed_ || changed_; });
  if (cv_.wait_for(lock, gather, [this] { return closed_; })) return std::nullopt;
  LogBatch batch;
  batch.errors = errors_;
  for (auto& pending : pending_) {
    const auto mid = static_cast<std::ptrdiff_t>(batch.lines.size());
    std::move(pending.begin(), pending.end(), std::back_inserter(batch.lines));
    pending.clear();
    std::inplace_merge(batch.lines.begin(), batch.lines.begin() + mid, batch.lines.end(),
                       [](const LogLine& a, const LogLine& b) { return a.seq < b.seq; });
  }
  changed_ = false;
  return batch;
}

void LogFeed::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::string EngineLogsTarget(std::string_view container, int tail, std::int64_t sinceNs) {
  std::string target = fmt::format("/containers/{}/logs?follow=1&stdout=1&stderr=1&timestamps=1", container);
  if (tail >= 0) return target + "&tail=" + std::to_string(tail);
  return target + "&tail=all&since=" + SinceText(sinceNs);
}

ContainerLogFollower::ContainerLogFollower(std::shared_ptr<LogFeed> feed, LogSource source)
    : feed_(std::move(feed)), source_(std::move(source)) {
  for (int c = 0; c < static_cast<int>(requiredContainers.size()); ++c) {
    threads_.emplace_back([this, c] { Follow(c); });
  }
}

ContainerLogFollower::~ContainerLogFollower() { Stop(); }

void ContainerLogFollower::Stop() {
  stop_.Raise();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void ContainerLogFollower::Follow(int c) {
  const std::string_view name = requiredContainers.at(static_cast<std::size_t>(c));
  const std::string socketPath = source_.localEngine ? LocalEngineSocketPath() : source_.socketPath;
  bool engine = !socketPath.empty();
  std::int64_t last = 0;  // time of the newest line handed on
  auto delay = source_.retry;
  while (!stop_.Raised()) {
    bool fresh = false;
    const std::int64_t since = last;
    OnLines deliver = [&](std::vector<LogLine>& lines) {
      std::vector<LogLine> keep;
      keep.reserve(lines.size());
      for (LogLine& l : lines) {
        // A request again after a break starts at the last time seen: the
        // lines of that moment came already.
        if (since != 0 && l.timeNs != 0 && l.timeNs <= since) continue;
        last = std::max(last, l.timeNs);
        keep.push_back(std::move(l));
      }
      fresh = fresh || !keep.empty();
      feed_->Push(c, std::move(keep));
    };
    const int tail = since == 0 ? source_.tail : -1;
    Error err;
    if (engine) {
      EngineEnd end = FollowEngine(socketPath, name, tail, since, stop_, deliver);
      if (!end.reached && !stop_.Raised()) {
        engine = false;  // no engine to talk to: the CLI from now on
        continue;
      }
      err = std::move(end.err);
    } else {
      err = FollowCli(name, tail, since, stop_, deliver);
    }
    if (stop_.Raised()) return;
    feed_->SetError(c, err ? FormatError("E4006", fmt::format("{}: {}", name, err.message())) : std::string());
    if (fresh) delay = source_.retry;
    WaitReadable(-1, stop_, delay);
    delay = std::min(delay * 2, source_.retryMax);
  }
}

}  // namespace varo
