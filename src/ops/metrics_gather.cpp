/*
 * Turns readings already taken into the metrics snapshot, working on nothing but its arguments.
 * ParseRestartCounts makes a map of counts out of Docker's text, and GatherMetrics joins such a
 * map by name with the status rows. Both go by requiredContainers, so a container outside that
 * list gets no series.
 */
#include "ops/metrics_gather.h"

#include <algorithm>
#include <charconv>

#include "docker/node_containers.h"

namespace varo {

namespace {

// A FAIL is the case with both flags false, and ranks highest.
int Severity(const CheckMetrics& c) { return c.ok ? 0 : c.warning ? 1 : 2; }

void AddCheck(std::vector<CheckMetrics>& checks, CheckMetrics check) {
  auto same = std::find_if(checks.begin(), checks.end(), [&](const CheckMetrics& c) { return c.id == check.id; });
  // A worse finding replaces the earlier one in place, so ids keep the order of their first
  // appearance.
  if (same == checks.end()) {
    checks.push_back(std::move(check));
  } else if (Severity(check) > Severity(*same)) {
    *same = std::move(check);
  }
}

}  // namespace

std::map<std::string, std::int64_t> ParseRestartCounts(std::string_view output) {
  std::map<std::string, std::int64_t> counts;
  while (!output.empty()) {
    auto nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
    auto space = line.find(' ');
    if (line.size() < 2 || line[0] != '/' || space == std::string_view::npos) continue;
    std::string_view name = line.substr(1, space - 1);
    std::string_view number = line.substr(space + 1);
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
    // The number must fill the rest of the line: "3x" stops from_chars early, and a value too
    // large for int64 sets ec.
    if (ec != std::errc() || end != number.data() + number.size() || n < 0) continue;
    for (std::string_view required : requiredContainers) {
      if (name == required) counts[std::string(name)] = n;
    }
  }
  return counts;
}

NodeMetrics GatherMetrics(const MetricsReadings& r) {
  NodeMetrics m;
  m.installed = r.installed;
  m.activatorVersion = r.activatorVersion;
  m.nodeVersion = r.nodeVersion;
  m.timestamp = r.now;

  m.dockerAnswered = r.status.has_value();
  if (r.status) {
    for (std::string_view name : requiredContainers) {
      ContainerMetrics c{std::string(name)};
      for (const ContainerInfo& row : r.status->containers) {
        // With several rows of one name, a single running one is enough for up.
        if (row.Name == name) c.up = c.up || row.Running;
      }
      if (auto it = r.restarts.find(c.name); it != r.restarts.end()) c.restarts = it->second;
      m.containers.push_back(std::move(c));
    }
    m.cloudConnected = r.status->provision.Connected;
  }

  for (const CheckResult& c : r.checks) {
    // Dropped here and added once after the loop, so that it agrees with dockerAnswered.
    if (c.id == kDockerCheckId) continue;
    AddCheck(m.checks, {c.id, c.level == CheckLevel::kOk, c.level == CheckLevel::kWarn});
  }
  m.checks.push_back({std::string(kDockerCheckId), m.dockerAnswered, false});

  for (const OperationEntry& e : r.operations) {
    m.lastOperations.push_back({std::string(JournalOperationName(e.operation)), e.result, e.time + e.duration});
  }
  return m;
}

}  // namespace varo
