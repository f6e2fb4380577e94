#include "node/compose_run.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "core/diagnostics.h"
#include "core/models.h"
#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/redact.h"
#include "docker/output_filters.h"
#include "node/compose_command.h"
#include "node/install.h"
#include "node/install_footprint.h"
#include "node/status.h"

namespace varo {

Error ComposeStart(NodeEnv& env, const Context& ctx, std::string_view code, const std::vector<std::string>& extraArgs) {
  const std::string& compose = env.layout.ComposeFilePath;
  const std::string backup = compose + ".bak";
  // Outside the product's folder an operator's Compose file or backup is
  // never renamed or written over; a new .env or backup is noted first.
  if (Error e = CheckComposeFilesInTheWay(env.layout)) return e;
  if (Error e = ClaimNodeNames(env.layout, UnclaimedNodeNames(env.layout))) return CodedError("E1003", e.message());
  if (!PathExists(compose)) {
    if (Error e = CreateDockerComposeFile(env)) return CodedError("E3006", e.message());
  } else {
    if (std::rename(compose.c_str(), backup.c_str()) != 0) {
      return CodedError("E3007", fmt::format("rename {} {}: {}", compose, backup, ErrnoText(errno)));
    }
    if (Error e = CreateDockerComposeFile(env)) {
      std::rename(backup.c_str(), compose.c_str());
      return CodedError("E3006", e.message());
    }
  }
  std::vector<std::string> args = {"-f", compose, "up", "-d"};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  proc::CombinedResult res = ComposeCmd(env, ctx, args)->CombinedOutput();
  if (res.err) {
    std::string detail(TrimSpace(stripDockerProgressNoise(res.output)));
    return CodedError(code, detail.empty() ? res.err.message() : detail);
  }
  return Error();
}

Error VerifyServicesRunning(NodeEnv& env, const Context& ctx, std::optional<std::vector<std::string>>* listed) {
  if (!ctx.SleepFor(env.timings.servicesStartupWait) && ctx.Done()) return ctx.Err();
  // Its own 10-second limit, no rows when Docker cannot be asked.
  auto limit = Context::WithTimeout(Context::Background(), std::chrono::seconds(10));
  auto lines = ListContainerStatuses(env, limit);
  std::vector<ContainerInfo> rows;
  if (lines.ok()) {
    rows = containerRowsFromLines(*lines);
    if (listed) *listed = std::move(*lines);
  }
  std::vector<std::string> names;
  for (const auto& r : rows) {
    if (r.Running) return Error();
    names.push_back(r.Name);
  }
  std::string text = fmt::format("docker compose up succeeded but no containers are running\nStopped: {}",
                                 fmt::join(names, ", "));
  if (IsDebugMode()) {
    std::string logs = FetchComposeLogs(env, ctx, 50);
    return Error(fmt::format("{}\n\nRecent logs:\n{}", text, logs.empty() ? "(no compose logs available)" : logs));
  }
  return Error(text + "\n(set VARO_DEBUG=1 and retry to include docker-compose logs)");
}

Error ComposeUp(NodeEnv& env, const Context& ctx, std::string_view code, const std::vector<std::string>& extraArgs,
                std::optional<std::vector<std::string>>* listed) {
  if (Error e = ComposeStart(env, ctx, code, extraArgs)) return e;
  if (Error e = VerifyServicesRunning(env, ctx, listed)) return CodedError(code, e.message());
  return Error();
}

std::string FetchComposeLogs(NodeEnv& env, const Context& ctx, int lines) {
  auto limited = Context::WithTimeout(ctx, std::chrono::seconds(10));
  auto res = ComposeCmd(env, limited,
                        {"-f", env.layout.ComposeFilePath, "logs", "--no-color", "--tail", std::to_string(lines)})
                 ->CombinedOutput();
  if (res.err) return {};
  // The agents' logs can carry their passwords and tokens; the text ends up
  // on screen and in the last install error.
  return RedactSecrets(TrimSpace(res.output));
}

Result<std::vector<std::string>> DockerPsStatusLines(NodeEnv& env, const Context& ctx) {
  auto out = env.command(ctx, "docker", {"ps", "-a", "--format", "{{.Names}}|{{.Status}}"})->Output();
  if (!out.ok()) return out.error().Wrap("docker ps failed");
  return filterRequiredContainerLines(*out);
}

}  // namespace varo
