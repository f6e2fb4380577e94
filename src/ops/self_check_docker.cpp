/*
 * Learns the state of the Docker engine once and turns it into findings on restarts, log rotation
 * and proxies. GatherDockerFacts fills one DockerFacts, from the engine's socket when it answers
 * there and otherwise from docker commands, and the check functions then read that struct, so it
 * has to be filled before they run. Each check first tests `answering` and returns a "not checked"
 * warning through NotChecked when it is false, because the other facts then hold nothing to judge.
 * Text from the engine, the CLI or the environment goes through SafeLine before it reaches a
 * finding.
 */
#include "ops/self_check_docker.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "core/context.h"
#include "core/file_util.h"
#include "core/redact.h"
#include "docker/daemon_log_settings.h"
#include "docker/output_filters.h"
#include "node/types.h"
#include "tui/safe_text.h"

namespace varo::self_check {

namespace {

using tui::SafeLine;

// A container counts as restarting in a loop from this many restarts on,
// unless it has been up for kSettled since the last one.
constexpr int kLoopRestarts = 3;
// 600 seconds: with 3 restarts, a container up for 600 seconds is settled, while one up for 599
// still counts as looping.
constexpr std::time_t kSettled = 10 * 60;

const char* const kRotation = "Docker log rotation";
const char* const kContainers = "Node containers";
const char* const kProxy = "Proxy settings";

// `notAnswering` stays empty when the socket failed without a timeout and there was no docker
// command to try, hence the advice to install. Text in it means that something was there to ask.
CheckResult NotChecked(const char* id, const char* name, const DockerFacts& facts) {
  return {CheckLevel::kWarn, id, name, "not checked: the Docker daemon is not answering",
          facts.notAnswering.empty() ? "Install Docker first" : "Start Docker first"};
}

// The one line of `docker info --format {{json .}}` among its warnings.
std::string_view JsonLine(std::string_view text) {
  // The caller passes stdout and stderr combined, so warnings may stand before the JSON. For
  // "WARNING: x\n{...}" the first pass drops 11 characters and the second returns the object. The
  // result is a view into `text`, which must outlive it.
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = TrimSpace(text.substr(0, nl));
    if (!line.empty() && line.front() == '{') return line;
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return {};
}

std::string FirstLineOf(std::string_view text) { return SafeLine(TrimSpace(text.substr(0, text.find('\n')))); }

void InfoFromCli(NodeEnv& env, DockerFacts& facts) {
  auto ctx = Context::WithTimeout(Context::Background(), kDockerLimit);
  proc::CombinedResult r = env.command(ctx, "docker", {"info", "--format", "{{json .}}"})->CombinedOutput();
  auto info = EngineInfoFromJson(JsonLine(r.output));
  // JSON alone does not prove that the daemon answered, since the CLI can print it with
  // ServerErrors when the daemon is down. The command must have succeeded as well.
  if (!r.err && info.ok()) {
    facts.answering = true;
    facts.info = std::move(*info);
    return;
  }
  // Tested before the output is searched, because a command cut off at its limit may have printed
  // nothing that explains the delay.
  if (r.err.kind() == ErrorKind::kDeadlineExceeded) {
    facts.notAnswering = fmt::format("no answer within {} seconds",
                                     std::chrono::duration_cast<std::chrono::seconds>(kDockerLimit).count());
    return;
  }
  // What the CLI said, skipping its JSON (which says the same in ServerErrors).
  std::string_view out = TrimSpace(r.output);
  std::string said;
  while (!out.empty() && said.empty()) {
    auto nl = out.find('\n');
    std::string_view line = TrimSpace(out.substr(0, nl));
    if (!line.empty() && line.front() != '{') said = FirstLineOf(line);
    out = nl == std::string_view::npos ? std::string_view() : out.substr(nl + 1);
  }
  // The CLI's own words come first, then the command's error, then the parse error. `info.error()`
  // is reached only when the command succeeded, and then `info` must have failed, as success
  // returned above.
  facts.notAnswering = !said.empty() ? said : FirstLineOf(r.err ? r.err.message() : info.error().message());
}

void ContainersFromCli(NodeEnv& env, DockerFacts& facts) {
  // Every name gets a fresh 10 second limit, so a daemon that hangs can hold this loop for 10
  // seconds per container.
  for (auto name : requiredContainers) {
    auto ctx = Context::WithTimeout(Context::Background(), kDockerLimit);
    auto out = env.command(ctx, "docker", {"container", "inspect", std::string(name)})->Output();
    // A container that does not exist fails the command; a daemon that
    // stopped answering is reported by the other checks.
    if (!out.ok()) continue;
    auto facts_ = ContainerFactsFromJson(*out);
    if (!facts_.ok()) {
      // One unreadable reply ends the loop. Containers gathered so far stay in the list, but
      // CheckContainerRestarts looks at this error before it looks at them.
      facts.containersError = SafeLine(facts_.error().message());
      return;
    }
    for (auto& c : *facts_) {
      // Docker also accepts an ID prefix where a name is expected, so a reply counts only when its
      // name matches exactly.
      if (c.name == name) facts.containers.push_back(std::move(c));
    }
  }
}

// Seconds since the epoch of the engine's "2024-05-01T10:00:00.123456789Z".
std::optional<std::time_t> ParseEngineTime(const std::string& text) {
  std::tm tm{};
  // Parsing stops after the seconds and leaves the fraction and the "Z" unread. The time is UTC,
  // hence timegm below and not mktime, which would apply the local zone:
  // "2024-05-01T10:00:00.123456789Z" gives 1714557600.
  const char* rest = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  // tm_year counts from 1900, so anything before 1971 is refused.
  if (!rest || tm.tm_year < 71) return std::nullopt;  // also Go's zero time "0001-01-01T00:00:00Z"
  return ::timegm(&tm);
}

// The comma-separated entries, trimmed and sorted, for comparing NO_PROXY.
std::set<std::string> ListEntries(std::string_view list) {
  // The set drops order, blanks and duplicates: "b, a,,b" becomes {"a", "b"}.
  std::set<std::string> out;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string_view item = TrimSpace(list.substr(0, comma));
    if (!item.empty()) out.emplace(item);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return out;
}

}  // namespace

DockerFacts GatherDockerFacts(NodeEnv& env, bool cliOnPath) {
  DockerFacts facts;
  if (auto info = ReadLocalEngineInfo(Context::Background(), kSocketLimit); info.ok()) {
    facts.viaSocket = facts.answering = true;
    facts.info = std::move(*info);
  } else if (info.error().kind() == ErrorKind::kDeadlineExceeded) {
    // A daemon that takes the request and never answers would keep the CLI
    // waiting just the same.
    facts.notAnswering = fmt::format("no answer on its socket within {} seconds",
                                     std::chrono::duration_cast<std::chrono::seconds>(kSocketLimit).count());
  } else if (cliOnPath) {
    // Reached when the socket failed at once, for example because it does not exist; the CLI may
    // still know another way to the engine.
    InfoFromCli(env, facts);
  }
  if (!facts.answering) return facts;
  if (facts.viaSocket) {
    // A successful read is final even when it lists no container. A failed one falls through to
    // the CLI below, with the engine facts from the socket kept.
    if (auto containers = ReadLocalNodeContainers(Context::Background(), kSocketLimit); containers.ok()) {
      facts.containers = std::move(*containers);
      return facts;
    }
  }
  if (cliOnPath) ContainersFromCli(env, facts);
  return facts;
}

CheckResult CheckContainerRestarts(const DockerFacts& facts, std::time_t now) {
  if (!facts.answering) return NotChecked("node.containers", kContainers, facts);
  // Comes before the empty test: a failed read can also leave the list empty, which would
  // otherwise be told as "none created yet".
  if (!facts.containersError.empty()) {
    return {CheckLevel::kWarn, "node.containers", kContainers, "cannot read them: " + facts.containersError,
            "Check that Docker answers: docker container inspect nodekeeper"};
  }
  if (facts.containers.empty()) return {CheckLevel::kOk, "node.containers", kContainers, "none created yet", ""};
  std::vector<std::string> looping;
  std::vector<std::string> counts;
  for (const auto& c : facts.containers) {
    const auto started = ParseEngineTime(c.startedAt);
    // A start time that cannot be parsed leaves the container unsettled, and the test of `started`
    // guards the dereference after it.
    const bool settled = c.state == "running" && started && now - *started >= kSettled;
    // The state "restarting" is enough by itself, whatever the count. Otherwise the count decides:
    // 5 restarts and exited is reported, 5 restarts and running for an hour is not.
    if (c.state == "restarting" || (c.restartCount >= kLoopRestarts && !settled)) {
      looping.push_back(
          fmt::format("{} ({}, restarted {} times)", SafeLine(c.name), SafeLine(c.state), c.restartCount));
    }
    counts.push_back(fmt::format("{} {}", SafeLine(c.name), c.restartCount));
  }
  if (!looping.empty()) {
    return {CheckLevel::kFail, "node.containers", kContainers,
            fmt::format("restarting in a loop: {}", fmt::join(looping, ", ")),
            "Read why it stops (docker logs --tail 50 <name>) and mend that; a missing or foreign credential "
            "file is a common cause"};
  }
  return {CheckLevel::kOk, "node.containers", kContainers,
          fmt::format("none restarting in a loop (restarts: {})", fmt::join(counts, ", ")), ""};
}

CheckResult CheckLogRotation(const NodeEnv& env, const DockerFacts& facts) {
  if (!facts.answering) return NotChecked("docker.log_rotation", kRotation, facts);
  const std::string& driver = facts.info.loggingDriver;
  std::vector<std::string> unrotated;
  // Docker fixes a container's log options when it creates the container, so these can lack
  // rotation even when the daemon's setting is right. Both are therefore checked separately.
  for (const auto& c : facts.containers) {
    if (!LogIsRotated(c.logDriver, c.logOptions)) unrotated.push_back(SafeLine(c.name));
  }
  std::vector<std::string> problems;
  std::string configPath = "/etc/docker/daemon.json";
  if (driver == "json-file") {
    // The server's process ID is asked for only when the engine answered on the local socket; with
    // facts from the CLI, 0 is passed instead.
    DaemonLogSettings daemon = ReadDaemonLogSettings(facts.viaSocket ? LocalEngineServerPid() : 0, env.sources);
    configPath = SafeLine(daemon.configPath);
    if (!daemon.error.empty()) {
      problems.push_back(fmt::format("cannot read {}: {}", configPath, SafeLine(daemon.error)));
    } else if (!LogIsRotated(driver, daemon.options)) {
      problems.push_back(
          fmt::format("the daemon's log driver json-file has no max-size ({}), so container logs "
                      "grow until the disk is full",
                      configPath));
    }
  }
  if (!unrotated.empty()) {
    // The "s" belongs to the verb: one name reads "a logs without rotation", two read "a, b log
    // without rotation".
    problems.push_back(
        fmt::format("{} log{} without rotation", fmt::join(unrotated, ", "), unrotated.size() == 1 ? "s" : ""));
  }
  if (problems.empty()) {
    return {CheckLevel::kOk, "docker.log_rotation", kRotation,
            driver == "json-file" ? "json-file with max-size" : fmt::format("log driver {}", SafeLine(driver)), ""};
  }
  std::string remedy = fmt::format("Add {} to {} and restart Docker (systemctl restart docker)", kLogRotationSetting,
                                   configPath);
  // A changed daemon setting applies to containers created afterwards, so existing ones must be
  // recreated, and after the restart.
  if (!unrotated.empty()) {
    remedy += fmt::format(
        "; then recreate the node's containers so that they take it: docker compose -f {} "
        "up -d --force-recreate",
        env.layout.ComposeFilePath);
  }
  return {CheckLevel::kWarn, "docker.log_rotation", kRotation, fmt::format("{}", fmt::join(problems, "; ")), remedy};
}

CheckResult CheckProxy(const DockerFacts& facts, const std::function<const char*(const char*)>& getenv) {
  if (!facts.answering) return NotChecked("docker.proxy", kProxy, facts);
  auto ours = [&getenv](const char* upper, const char* lower) {
    const char* v = getenv(upper);
    // An empty upper-case variable counts as unset, so the lower-case one is tried. A null result
    // becomes an empty string, since std::string must not be built from a null pointer.
    if (!v || !*v) v = getenv(lower);
    return v ? std::string(v) : std::string();
  };
  struct Setting {
    const char* name;
    std::string here;
    std::string daemon;
  } settings[] = {
      {"HTTP_PROXY", ours("HTTP_PROXY", "http_proxy"), facts.info.httpProxy},
      {"HTTPS_PROXY", ours("HTTPS_PROXY", "https_proxy"), facts.info.httpsProxy},
      {"NO_PROXY", ours("NO_PROXY", "no_proxy"), facts.info.noProxy},
  };
  std::vector<std::string> differ;
  std::vector<std::string> set;
  for (auto& s : settings) {
    // Masked on both sides: the daemon reports its proxy with the user
    // information masked, or whole when it cannot parse the URL.
    s.here = SafeLine(MaskUrlUserInfo(s.here));
    s.daemon = SafeLine(MaskUrlUserInfo(s.daemon));
    // NO_PROXY is compared as a set, so "a, b" equals "b,a". The proxy URLs are compared as text,
    // where even a trailing slash makes a difference.
    const bool same = std::string_view(s.name) == "NO_PROXY" ? ListEntries(s.here) == ListEntries(s.daemon)
                                                             : s.here == s.daemon;
    auto shown = [](const std::string& v) { return v.empty() ? std::string("none") : v; };
    if (!same) differ.push_back(fmt::format("{} here {}, Docker daemon {}", s.name, shown(s.here), shown(s.daemon)));
    // Collected from this side alone: the list is shown when nothing differs, and then the
    // daemon's values are equivalent.
    if (!s.here.empty()) set.push_back(fmt::format("{} {}", s.name, s.here));
  }
  if (!differ.empty()) {
    return {CheckLevel::kWarn, "docker.proxy", kProxy, fmt::format("{}", fmt::join(differ, "; ")),
            "Give Docker the same proxy as this program's environment (a systemd drop-in for docker.service with "
            "Environment=HTTP_PROXY=... HTTPS_PROXY=... NO_PROXY=..., then systemctl daemon-reload and systemctl "
            "restart docker), or run this program with Docker's: image pulls use Docker's proxy, this program's "
            "cloud calls its own"};
  }
  return {CheckLevel::kOk, "docker.proxy", kProxy,
          set.empty() ? std::string("no proxy here or for Docker")
                      : fmt::format("the same as Docker's: {}", fmt::join(set, ", ")),
          ""};
}

}  // namespace varo::self_check
