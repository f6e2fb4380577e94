// What -metrics read, turned into the metrics snapshot: the pure half of
// the command, apart from the reads (Docker, files, the journal) so it can
// be tried on any state.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/metrics_text.h"
#include "monitor/operations_journal.h"
#include "node/types.h"
#include "ops/self_check.h"

namespace varo {

struct MetricsReadings {
  bool installed = false;
  // The containers and provision state; nothing when Docker did not
  // answer.
  std::optional<NodeStatus> status;
  // Docker's restart count per container name, for those it could read.
  std::map<std::string, std::int64_t> restarts;
  std::vector<CheckResult> checks;
  std::vector<OperationEntry> operations;  // the journal's last, oldest first
  std::string activatorVersion;
  std::string nodeVersion;
  std::chrono::system_clock::time_point now;
};

// The check id that says whether Docker answers: the metrics' own status
// read decides it, whatever a check run found earlier.
inline constexpr std::string_view kDockerCheckId = "docker.daemon";

// `{{.Name}} {{.RestartCount}}` lines of `docker inspect` ("/nodekeeper 3")
// as counts by name, the node's containers only; lines of any other shape
// (Docker's errors) are skipped.
std::map<std::string, std::int64_t> ParseRestartCounts(std::string_view output);

// The snapshot: one container series per node container when Docker
// answered (a missing one as not up); a check id once, at its worst
// finding; each operation at the time it ended.
NodeMetrics GatherMetrics(const MetricsReadings& readings);

}  // namespace varo
