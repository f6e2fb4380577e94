// -metrics FILE: the node's state in the Prometheus text exposition format,
// written atomically for node_exporter's textfile collector (a timer runs
// it every minute). Reads only: the file is all it changes. Exits 0 also
// when Docker does not answer; the metrics then say so (varo_node_up 0,
// varo_node_check_ok{id="docker.daemon"} 0).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "node/node_env.h"
#include "ops/metrics_gather.h"
#include "ops/self_check.h"

namespace varo {

// All Docker asks of one run end by then: the listing, the restart counts.
inline constexpr auto kMetricsDockerBudget = std::chrono::seconds(5);
// How many of the journal's last entries the operation metrics are made of.
inline constexpr std::size_t kMetricsJournalEntries = 64;

// The checks a metrics run carries. A whole -check costs some 25 times the
// CPU of a `docker ps`, nearly all of it the probe of the stand-alone
// Compose (a Python program), and the image check tests a staged archive
// with gzip (minutes) when images are missing: too much for a per-minute
// timer, and so is the kit check, which hashes a staged kit whole: the
// runner leaves out these ids, which -check still shows.
inline constexpr std::array<std::string_view, 3> kChecksLeftOutOfMetrics = {"docker.compose", "node.images",
                                                                            "node.kit"};
using MetricsCheckRunner = std::function<std::vector<CheckResult>(NodeEnv& env)>;

// Each request on the engine's socket ends after this.
inline constexpr auto kMetricsSocketLimit = std::chrono::milliseconds(2000);

// Docker's restart count per container, from the engine's socket, else
// from one `docker inspect` (env.command), within `ctx`; a container
// Docker does not know is left out.
std::map<std::string, std::int64_t> ReadRestartCounts(NodeEnv& env, const Context& ctx);

// Reads the node (status, restart counts, `checks`, the journal
// env.operationsJournal, versions) and writes the metrics to `path` ("-":
// standard output). 0 when written, 1 (with a coded error on standard
// error) when the file could not be.
int RunMetricsCommand(NodeEnv& env, const std::string& path, const MetricsCheckRunner& checks = {});

}  // namespace varo
