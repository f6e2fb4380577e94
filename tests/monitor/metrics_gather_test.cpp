/*
 * Covers the step from raw readings to metrics, and the parser for Docker's restart counts. The
 * tests fill a MetricsReadings by hand, pass it through GatherMetrics and check the result mostly
 * as the text RenderMetricsText makes of it, so both stages have to agree. No Docker is needed: a
 * listing is a vector of rows, and a Docker that did not answer is an absent status.
 */
#include "ops/metrics_gather.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/metrics_text.h"

namespace varo {
namespace {

using namespace std::chrono_literals;

ContainerInfo Row(std::string name, bool running) {
  ContainerInfo c;
  c.Name = std::move(name);
  c.Running = running;
  c.Status = running ? "running" : "stopped";
  return c;
}

// Each check's finding holds a made-up token, so a test can prove that the free text of a finding
// stays out of the metrics.
CheckResult Check(std::string id, CheckLevel level) {
  CheckResult c;
  c.id = std::move(id);
  c.level = level;
  c.finding = "finding with token=s3cr3t";
  return c;
}

// Matches a whole line by putting newlines round both sides, so "varo_node_up 1" is not found
// inside "varo_node_up 10". The last line matches only if the text ends in a newline.
bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// What the node's listing says, as the metrics show it: every container
// once (a missing one as not up), varo_node_up only when all run, and
// Docker's own check decided by whether the listing came.
TEST(MetricsGather, TheListingDecidesUpAndDockersCheck) {
  struct Case {
    const char* name;
    std::optional<std::vector<ContainerInfo>> rows;  // nothing: Docker did not answer
    const char* up;
    std::vector<std::string> containerLines;
    const char* dockerCheck;
  };
  const std::vector<Case> cases = {
      {"running",
       std::vector{Row("nodekeeper", true), Row("system-agent", true), Row("watchtower", true)},
       "varo_node_up 1",
       {"varo_node_container_up{container=\"nodekeeper\"} 1", "varo_node_container_up{container=\"watchtower\"} 1"},
       "varo_node_check_ok{id=\"docker.daemon\"} 1"},
      {"degraded, one missing from the listing",
       std::vector{Row("nodekeeper", true), Row("system-agent", false)},
       "varo_node_up 0",
       {"varo_node_container_up{container=\"nodekeeper\"} 1", "varo_node_container_up{container=\"system-agent\"} 0",
        "varo_node_container_up{container=\"watchtower\"} 0"},
       "varo_node_check_ok{id=\"docker.daemon\"} 1"},
      {"stopped",
       std::vector{Row("nodekeeper", false), Row("system-agent", false), Row("watchtower", false)},
       "varo_node_up 0",
       {"varo_node_container_up{container=\"system-agent\"} 0"},
       "varo_node_check_ok{id=\"docker.daemon\"} 1"},
      {"Docker not answering", std::nullopt, "varo_node_up 0", {}, "varo_node_check_ok{id=\"docker.daemon\"} 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MetricsReadings r;
    r.installed = true;
    if (c.rows) r.status = NodeStatus{*c.rows, {}};
    // A check run earlier says the opposite of the listing: the listing wins.
    r.checks = {Check("docker.daemon", c.rows ? CheckLevel::kFail : CheckLevel::kOk)};
    const NodeMetrics m = GatherMetrics(r);
    // Three even in the degraded case, whose listing has two rows: the absent watchtower is added
    // as not up. Without a listing there are no containers at all, rather than three that are
    // down.
    EXPECT_EQ(m.containers.size(), c.rows ? 3u : 0u);
    const std::string text = RenderMetricsText(m);
    EXPECT_TRUE(HasLine(text, c.up)) << text;
    EXPECT_TRUE(HasLine(text, c.dockerCheck)) << text;
    for (const std::string& line : c.containerLines) EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
    EXPECT_EQ(text.find("container=\"") != std::string::npos, c.rows.has_value()) << text;
  }
}

TEST(MetricsGather, CarriesRestartsCloudChecksOperationsAndVersions) {
  MetricsReadings r;
  r.installed = true;
  r.status = NodeStatus{{Row("nodekeeper", true), Row("system-agent", true), Row("watchtower", true)}, {}};
  r.status->provision.Connected = true;
  // Only system-agent has a count here. The nodekeeper line expected below shows that a container
  // without one is reported as 0.
  r.restarts = {{"system-agent", 4}};
  // The three findings for node.credential come as ok, fail, warn. With the worst in the middle,
  // taking the first or the last one would give the wrong lines.
  r.checks = {Check("disk.free", CheckLevel::kOk), Check("docker.proxy", CheckLevel::kWarn),
              Check("node.credential", CheckLevel::kOk), Check("node.credential", CheckLevel::kFail),
              Check("node.credential", CheckLevel::kWarn)};
  OperationEntry restart;
  restart.operation = JournalOperation::kRestart;
  restart.result = "E4003";
  // The start time. The metric adds the duration, 1767442600 s + 2500 ms, and so shows
  // 1767442602.500.
  restart.time = std::chrono::system_clock::time_point(1767442600s);
  restart.duration = 2500ms;
  r.operations = {restart};
  r.activatorVersion = "v1.2.0";
  r.nodeVersion = "2.4.1";
  r.now = std::chrono::system_clock::time_point(1767442700s);

  const std::string text = RenderMetricsText(GatherMetrics(r));
  for (const char* line : {
           "varo_node_installed 1",
           "varo_node_cloud_connected 1",
           "varo_node_container_restarts_total{container=\"system-agent\"} 4",
           "varo_node_container_restarts_total{container=\"nodekeeper\"} 0",
           "varo_node_check_ok{id=\"disk.free\"} 1",
           "varo_node_check_ok{id=\"docker.proxy\"} 0",
           "varo_node_check_warning{id=\"docker.proxy\"} 1",
           // An id found more than once shows its worst finding.
           "varo_node_check_ok{id=\"node.credential\"} 0",
           "varo_node_check_warning{id=\"node.credential\"} 0",
           // An operation at the time it ended.
           "varo_node_last_operation_timestamp_seconds{operation=\"restart\",result=\"E4003\"} 1767442602.500",
           "varo_node_build_info{activator_version=\"v1.2.0\",node_version=\"2.4.1\"} 1",
           "varo_node_metrics_timestamp_seconds 1767442700.000",
       }) {
    EXPECT_TRUE(HasLine(text, line)) << line << "\n" << text;
  }
  // The token sits in the finding of every check above.
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
}

TEST(MetricsGather, RestartCountsFromDockersInspectOutput) {
  // Two lines count. The others fail on the error text, a foreign container, a negative number,
  // trailing characters after the number or an empty name. The last has no leading slash, and must
  // not replace the 3 already read for nodekeeper.
  const std::string output =
      "/nodekeeper 3\n"
      "/system-agent 0\n"
      "Error: No such object: watchtower\n"  // Docker's error for a missing one
      "/postgres 9\n"                        // not the node's
      "/watchtower -1\n"
      "/watchtower 2x\n"
      "/ 5\n"
      "nodekeeper 7";
  const std::map<std::string, std::int64_t> want = {{"nodekeeper", 3}, {"system-agent", 0}};
  EXPECT_EQ(ParseRestartCounts(output), want);
  EXPECT_TRUE(ParseRestartCounts("").empty());
}

}  // namespace
}  // namespace varo
