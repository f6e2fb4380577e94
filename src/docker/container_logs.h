// Following the node's container logs in the background: one reader thread
// per container, through the Docker Engine API on the engine's socket when
// there is one to use, else through `docker logs`, handing lines to a feed
// that the logs view empties a batch at a time.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/stop_signal.h"
#include "docker/log_stream.h"

namespace varo {

// What the readers have gathered since the last batch was taken.
struct LogBatch {
  std::vector<LogLine> lines;         // in order of arrival
  std::array<std::string, 3> errors;  // per container: its reader's current failure, empty when none
};

// Between the reader threads and the update loop. Readers add lines
// without waiting on the loop; lines not yet taken are bounded per container
// (the oldest go first), so a container that writes faster than the screen
// takes lines costs no more memory than the view keeps.
class LogFeed {
 public:
  static constexpr std::size_t kMaxPendingPerContainer = 5000;

  void Push(int container, std::vector<LogLine> lines);
  void SetError(int container, std::string error);
  // Waits until something is new, then lets `gather` pass (so lines come in
  // few large batches) and takes all of it. Nothing once the feed is closed.
  std::optional<LogBatch> Take(std::chrono::milliseconds gather);
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::array<std::deque<LogLine>, 3> pending_;
  std::array<std::string, 3> errors_;
  std::uint64_t seq_ = 0;
  bool changed_ = false;
  bool closed_ = false;
};

struct LogSource {
  // The engine's socket; empty: ask the docker CLI.
  std::string socketPath;
  // Use the socket the docker CLI would use in this environment instead
  // (found on the reader threads: it means reading the CLI's config file).
  bool localEngine = false;
  // Lines of history each container starts with.
  int tail = 200;
  // The wait before a reader whose stream ended or failed tries again; it
  // doubles up to `retryMax` while nothing new arrives.
  std::chrono::milliseconds retry{2000};
  std::chrono::milliseconds retryMax{30000};
};

// The engine's logs request for one container: follow, both streams, time
// stamps, the last `tail` lines (tail < 0: since `sinceNs`, every line).
std::string EngineLogsTarget(std::string_view container, int tail, std::int64_t sinceNs);

// One reader thread per node container until Stop (or destruction), which
// wakes every reader at once, ends its request or kills its `docker logs`
// process group, and joins it; no reader or child is left behind.
class ContainerLogFollower {
 public:
  ContainerLogFollower(std::shared_ptr<LogFeed> feed, LogSource source);
  ~ContainerLogFollower();
  ContainerLogFollower(const ContainerLogFollower&) = delete;
  ContainerLogFollower& operator=(const ContainerLogFollower&) = delete;
  void Stop();

 private:
  void Follow(int container);
  std::shared_ptr<LogFeed> feed_;
  LogSource source_;
  StopSignal stop_;
  std::vector<std::thread> threads_;
};

}  // namespace varo
