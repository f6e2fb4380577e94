/*
 * Gathers one set of readings about the node and writes them as a metrics file at the given path.
 * Docker's status, the optional checks and the operations journal are read in turn; when Docker or
 * the journal cannot be read, a warning is printed and the rest goes on. Only a failed write gives
 * exit status 1.
 */
#include "ops/metrics_command.h"

#include <cstdio>

#include "core/context.h"
#include "core/redact.h"
#include "docker/engine_facts.h"
#include "docker/node_containers.h"
#include "node/status.h"
#include "tui/safe_text.h"
#include "varo/build_config.h"

namespace varo {

std::map<std::string, std::int64_t> ReadRestartCounts(NodeEnv& env, const Context& ctx) {
  // The direct read has its own limit and comes first; the docker command below runs only if it
  // fails.
  if (auto facts = ReadLocalNodeContainers(ctx, kMetricsSocketLimit); facts.ok()) {
    std::map<std::string, std::int64_t> counts;
    for (const ContainerFacts& f : *facts) counts[f.name] = f.restartCount;
    return counts;
  }
  std::vector<std::string> args = {"inspect", "--format", "{{.Name}} {{.RestartCount}}"};
  for (std::string_view name : requiredContainers) args.emplace_back(name);
  // A missing container makes Docker fail after it printed the others.
  return ParseRestartCounts(env.command(ctx, "docker", args)->CombinedOutput().output);
}

int RunMetricsCommand(NodeEnv& env, const std::string& path, const MetricsCheckRunner& checks) {
  MetricsReadings r;
  r.installed = IsNodeInstalled(env.layout);
  // One deadline spans the status and the restart counts, so a slow first read leaves less time
  // for the second. `checks` is not given it.
  const Context ctx = Context::WithTimeout(Context::Background(), kMetricsDockerBudget);
  if (auto status = ReadNodeStatus(env, ctx); status.ok()) {
    r.status = std::move(status.value());
    // Asked only after the status was read, so a Docker that did not answer is not tried again.
    r.restarts = ReadRestartCounts(env, ctx);
  } else {
    // The metrics say only that Docker did not answer; the timer's log
    // (standard error) keeps why.
    const std::string why = tui::SafeLine(RedactSecrets(status.error().message()));
    std::fprintf(stderr, "Warning: Docker did not answer: %s\n", why.c_str());
  }
  if (checks) r.checks = checks(env);
  if (auto ops = ReadLastOperations(kMetricsJournalEntries, env.operationsJournal); ops.ok()) {
    r.operations = std::move(ops.value());
  } else {
    // The other metrics are still worth writing; the operations' are left out.
    std::fprintf(stderr, "Warning: reading the operations journal: %s\n", ops.error().message().c_str());
  }
  r.activatorVersion = std::string(build::kVersion);
  r.nodeVersion = NodeVersion(env.layout);
  r.now = std::chrono::system_clock::now();

  if (Error err = WriteMetricsFile(path, RenderMetricsText(GatherMetrics(r)))) {
    std::fprintf(stderr, "Writing the metrics failed: %s\n", err.message().c_str());
    return 1;
  }
  return 0;
}

}  // namespace varo
