// The node's state as Prometheus metrics: a plain snapshot record, its text
// in the exposition format (what node_exporter's textfile collector reads)
// and the atomic writer of that text.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varo {

struct ContainerMetrics {
  std::string name;  // as Docker names it: "nodekeeper", ...
  bool up = false;
  std::int64_t restarts = 0;  // Docker's restart count
};

struct CheckMetrics {
  std::string id;  // the -check id: "docker.daemon", ...
  bool ok = false;
  bool warning = false;
};

struct OperationMetrics {
  std::string operation;  // an operations journal name: "install", "restart", ...
  std::string result;     // "ok" or an error code ("E3008")
  std::chrono::system_clock::time_point time;
};

// What one look at the node found. `containers` lists every container the
// node needs, one that does not exist as not up; it is not shown at all
// when Docker did not answer (its state is then unknown, and the check
// metrics say why).
struct NodeMetrics {
  bool installed = false;
  bool dockerAnswered = false;
  std::vector<ContainerMetrics> containers;
  bool cloudConnected = false;
  std::vector<CheckMetrics> checks;
  std::vector<OperationMetrics> lastOperations;
  std::string activatorVersion;
  std::string nodeVersion;
  std::chrono::system_clock::time_point timestamp;
};

// The metrics, each family with # HELP and # TYPE, families in a fixed
// order and series sorted by their labels, so the same snapshot is always
// the same text:
//   varo_node_up                                   all containers running (0 without Docker)
//   varo_node_installed
//   varo_node_cloud_connected
//   varo_node_container_up{container}
//   varo_node_container_restarts_total{container}  (counter)
//   varo_node_check_ok{id}, varo_node_check_warning{id}
//   varo_node_last_operation_timestamp_seconds{operation,result}
//   varo_node_build_info{activator_version,node_version}  always 1
//   varo_node_metrics_timestamp_seconds
// A family without samples is left out. No label value can carry a secret:
// a result is "ok", an error code or "error"; an operation outside the
// journal's names is left out; label values are escaped (\\, \", \n) and
// cut to 128 bytes.
std::string RenderMetricsText(const NodeMetrics& metrics);

// A label value in the exposition format's escaping: \ as \\, " as \",
// a line break as \n.
std::string EscapeLabelValue(std::string_view value);

// Writes the text at `path` atomically: a temporary file created
// exclusively (no link followed) in the same directory, mode 0644, flushed
// to storage and renamed over `path`, so a reader sees the old text or the
// new one, never a part. The directory must exist and must not be a
// symbolic link. "-" writes to standard output.
Error WriteMetricsFile(const std::string& path, std::string_view text);

}  // namespace varo
