/*
 * Turns Docker's container listing and nodekeeper's provision state file into the statuses a
 * caller can show or act on. Text lines of the form `name|status` are cut down to the required
 * containers, parsed into rows, and summed up as Running, Degraded or Stopped. Nodekeeper's own
 * status text is then judged together with the JSON state file to say whether the node is
 * connected, or else why not. The helpers that take text or lines run no command, so one listing
 * can feed both the rows and the provision judgement. No state is kept between calls: a status is
 * as old as the listing and file it was made from.
 */
#include "node/status.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <thread>

#include "content/compiled_info.h"
#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "core/json_util.h"
#include "node/compose_run.h"
#include "docker/output_filters.h"

namespace varo {

namespace {

// 8388608 bytes, the size limit given to ReadNodeFile for the state file. A read that fails for a
// reason other than a missing file reaches the user as "failed to read provision state".
constexpr std::size_t kMaxProvisionStateBytes = 8 * 1024 * 1024;

// The match is exact and case-sensitive, with no trimming, so a name with a blank around it does
// not count as required.
bool IsRequired(std::string_view name) {
  return std::find(requiredContainers.begin(), requiredContainers.end(), name) != requiredContainers.end();
}

// The pieces are views into `s`, so the text behind it must outlive them. Empty pieces are kept:
// "a||b" gives "a", "" and "b", and an empty text gives one empty piece, so the result is never
// empty.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto pos = s.find(sep);
    out.push_back(s.substr(0, pos));
    // Has to come before the prefix is removed: npos + 1 wraps to 0, which would remove nothing
    // and loop forever.
    if (pos == std::string_view::npos) return out;
    s.remove_prefix(pos + 1);
  }
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Docker lists a paused container as "Up <time> (Paused)": it exists, but
// its processes are frozen, so it does not count as running.
bool IsPaused(std::string_view status) { return status.find("(Paused)") != std::string_view::npos; }

// Docker's status text of a running container ("Up " and not paused).
bool IsUp(std::string_view status) { return status.size() >= 3 && StartsWith(status, "Up ") && !IsPaused(status); }

// Blanks around the removed text stay, so the caller trims afterwards.
void EraseFirst(std::string& s, std::string_view what) {
  if (auto pos = s.find(what); pos != std::string::npos) s.erase(pos, what.size());
}

// --- provision state decoding ---

std::string KindName(const OrderedJson& v) {
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

// Looks a key up without regard to ASCII case. The scan runs to the end, so of several spellings
// the last one wins: with "State" followed by "state", the second is returned. The pointer leads
// into `obj` and is valid only as long as that document lives.
const OrderedJson* FindFold(const OrderedJson& obj, std::string_view key) {
  const OrderedJson* found = nullptr;
  std::string want = AsciiLower(key);
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (AsciiLower(it.key()) == want) found = &it.value();
  }
  return found;
}

// Names both the kind found and the type wanted, such as "json: cannot unmarshal number into field
// provision.state of type string".
Error TypeError(const OrderedJson& v, std::string_view field, std::string_view type) {
  return Error(fmt::format("json: cannot unmarshal {} into field {} of type {}", KindName(v), field, type));
}

// Decodes obj.key into `out` when present and not null; type-checked.
Error Decode(const OrderedJson& obj, std::string_view object, std::string_view key, std::string* str,
             bool* flag = nullptr, bool integer = false) {
  const OrderedJson* v = FindFold(obj, key);
  // Leaving the destination untouched here means an absent or null field keeps the default its
  // struct was made with.
  if (!v || v->is_null()) return Error();
  // The path uses the key that was asked for, not the spelling found in the file.
  std::string field = object.empty() ? std::string(key) : fmt::format("{}.{}", object, key);
  // The first destination given decides the type: `str` before `flag` before `integer`.
  if (str) {
    if (!v->is_string()) return TypeError(*v, field, "string");
    *str = v->get<std::string>();
  } else if (flag) {
    if (!v->is_boolean()) return TypeError(*v, field, "bool");
    *flag = v->get<bool>();
  } else if (integer) {
    // Integers are checked but not stored, so a value such as 1.5 or "1" is still refused although
    // no caller receives the number.
    if (!v->is_number_integer()) return TypeError(*v, field, "int");
  }
  return Error();
}

// Has three outcomes: an error when the section is not an object, a null pointer when it is absent
// or null, and otherwise a pointer into `root`. Callers must test the pointer as well as the
// result.
Result<const OrderedJson*> Object(const OrderedJson& root, std::string_view key) {
  const OrderedJson* v = FindFold(root, key);
  if (!v || v->is_null()) return static_cast<const OrderedJson*>(nullptr);
  if (!v->is_object()) return TypeError(*v, key, "object");
  return v;
}

// The nodekeeper container's status text among `name|status` lines; none
// when the container is not listed.
template <typename Lines>
std::optional<std::string> keeperStatusIn(const Lines& lines) {
  for (std::string_view raw : lines) {
    std::string_view line = TrimSpace(raw);
    auto bar = line.find('|');
    // Docker's name filter also matches parts of names, so a container such as "nodekeeper-old"
    // can be in the listing; comparing the whole name skips it.
    if (TrimSpace(line.substr(0, bar)) != "nodekeeper") continue;
    // A line without a bar still proves the container exists. Its empty status then fails IsUp, so
    // it counts as present but not running.
    return bar == std::string_view::npos ? std::string() : std::string(TrimSpace(line.substr(bar + 1)));
  }
  return std::nullopt;
}

}  // namespace

// Keeps matching lines whole and in the order Docker gave them. They are copied into strings, so
// the result does not depend on `psOutput` staying alive.
std::vector<std::string> filterRequiredContainerLines(std::string_view psOutput) {
  std::vector<std::string> lines;
  for (std::string_view line : Split(TrimSpace(psOutput), '\n')) {
    if (IsRequired(line.substr(0, line.find('|')))) lines.emplace_back(line);
  }
  return lines;
}

// Builds one row from each line with at least two fields, then adds a stopped row for a required
// container that has none. An empty listing therefore yields all required containers as stopped,
// not an empty table. For example, "x|Up 5 minutes (healthy)" becomes a running row with uptime "5
// minutes" and health "healthy".
std::vector<ContainerInfo> containerRowsFromLines(const std::vector<std::string>& lines) {
  std::vector<ContainerInfo> rows;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    auto fields = Split(line, '|');
    if (fields.size() < 2) continue;
    ContainerInfo row;
    row.Name = std::string(fields[0]);
    std::string_view status = fields[1];
    // A paused container fails this test and falls to the stopped branch, though Docker's text for
    // it starts with "Up ".
    if (IsUp(status)) {
      std::string rest(status.substr(3));
      // The opening parenthesis is part of the search: without it, "(unhealthy)" would match here
      // as well.
      if (rest.find("(healthy)") != std::string::npos) {
        EraseFirst(rest, "(healthy)");
        row.Health = "healthy";
      } else if (rest.find("(unhealthy)") != std::string::npos) {
        EraseFirst(rest, "(unhealthy)");
        row.Health = "unhealthy";
      } else if (rest.find("(health: starting)") != std::string::npos) {
        EraseFirst(rest, "(health: starting)");
        row.Health = "starting";
      } else {
        // Docker adds no health text for a container without a health check; "ok" keeps that apart
        // from a check that passed.
        row.Health = "ok";
      }
      row.Uptime = std::string(TrimSpace(rest));
      row.Status = "running";
      row.Running = true;
    } else {
      row.Status = "stopped";
      row.Uptime = "N/A";
      row.Health = "unknown";
    }
    rows.push_back(std::move(row));
  }
  // Runs after the listed rows, so missing containers come last. The values are positional and
  // must follow ContainerInfo's field order.
  for (auto name : requiredContainers) {
    bool listed = std::any_of(rows.begin(), rows.end(), [&](const ContainerInfo& r) { return r.Name == name; });
    if (!listed) rows.push_back(ContainerInfo{std::string(name), "stopped", "N/A", "unknown", false});
  }
  return rows;
}

// With three rows, none running is "Stopped", two running is "Degraded", and three running is
// "Running" unless one of them is unhealthy. Health "starting" or "ok" does not degrade the
// result.
std::string ServiceStatusFromContainers(const std::vector<ContainerInfo>& rows) {
  auto running = std::count_if(rows.begin(), rows.end(), [](const ContainerInfo& r) { return r.Running; });
  // Tested before the partial case, since 0 of 3 would otherwise read as "Degraded".
  if (rows.empty() || running == 0) return "Stopped";
  if (static_cast<std::size_t>(running) < rows.size()) return "Degraded";
  for (const auto& r : rows) {
    if (r.Health == "unhealthy") return "Degraded";
  }
  return "Running";
}

// Collects all problems into one error instead of stopping at the first. Lines are indexed by
// trimmed name, the later of two equal names winning, and a line without a bar is skipped, so its
// container is reported as missing.
Error componentProblems(const std::vector<std::string>& lines) {
  std::map<std::string, std::string, std::less<>> status;
  for (const auto& line : lines) {
    auto bar = line.find('|');
    if (bar == std::string::npos) continue;
    status[std::string(TrimSpace(std::string_view(line).substr(0, bar)))] = std::string(
        TrimSpace(std::string_view(line).substr(bar + 1)));
  }
  std::vector<std::string> problems;
  for (auto name : requiredContainers) {
    auto it = status.find(name);
    if (it == status.end()) {
      // A required container that Docker did not list has no status text to quote, so the message
      // supplies its own reason.
      problems.push_back(fmt::format("{} is not running (no such container)", name));
    } else if (!StartsWith(it->second, "Up") || IsPaused(it->second)) {
      problems.push_back(fmt::format("{} is {}", name, it->second));
    }
  }
  if (problems.empty()) return Error();
  return Error(fmt::format("node started but is not healthy: {}", fmt::join(problems, "; ")));
}

// An unfamiliar state is shown with its raw text, so "REG_X" gives "Unrecognized state (REG_X)";
// an empty one means no state was recorded.
std::string ProvisionStateLabel(std::string_view state) {
  if (state.empty()) return "Unknown";
  if (state == "REG_OK") return "Activated";
  if (state == "REG_FAILED") return "Activation Failed";
  if (state == "REG_PENDING") return "Activation Pending";
  if (state == "REG_WAITING") return "Waiting for Activation";
  if (state == "REG_IN_PROGRESS") return "Activation In Progress";
  return fmt::format("Unrecognized state ({})", state);
}

std::string normalizeNatsURL(std::string_view url) {
  std::string_view s = TrimSpace(url);
  if (auto pos = s.find("://"); pos != std::string_view::npos) s.remove_prefix(pos + 3);
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return AsciiLower(s);
}

bool brokerMatchesConn(std::string_view brokerURL, std::string_view connURL) {
  std::string b = normalizeNatsURL(brokerURL);
  // Without the empty test, a missing broker URL would match a missing connection URL.
  return !b.empty() && b == normalizeNatsURL(connURL);
}

// Absent sections and unknown keys are accepted, but one known field of the wrong type fails the
// whole parse, so a caller never gets a half-filled state.
Result<ProvisionStateJSON> ParseProvisionState(std::string_view text) {
  auto parsed = ParseJson(text);
  if (!parsed.ok()) return parsed.error();
  const OrderedJson& root = *parsed;
  if (!root.is_object()) return Error("json: cannot unmarshal " + KindName(root) + " into object");
  ProvisionStateJSON st;
  // Scratch space for fields whose type is checked but whose value is not kept.
  std::string ignored;
  if (Error e = Decode(root, "", "schema_version", &ignored)) return e;
  if (Error e = Decode(root, "", "last_updated", &ignored)) return e;

  auto device = Object(root, "device_info");
  if (!device.ok()) return device.error();
  if (const OrderedJson* d = *device) {
    if (Error e = Decode(*d, "device_info", "device_id", &st.deviceId)) return e;
    if (Error e = Decode(*d, "device_info", "serial_number", &ignored)) return e;
    if (Error e = Decode(*d, "device_info", "hardware_model", &st.hardwareModel)) return e;
  }
  auto provision = Object(root, "provision");
  if (!provision.ok()) return provision.error();
  if (const OrderedJson* p = *provision) {
    if (Error e = Decode(*p, "provision", "state", &st.state)) return e;
    if (Error e = Decode(*p, "provision", "state_code", nullptr, nullptr, true)) return e;
    if (Error e = Decode(*p, "provision", "last_transition", &ignored)) return e;
    if (Error e = Decode(*p, "provision", "error_message", &st.errorMessage)) return e;
    if (Error e = Decode(*p, "provision", "auth_info_loaded", nullptr, &st.authInfoLoaded)) return e;
    if (Error e = Decode(*p, "provision", "broker_url", &st.brokerURL)) return e;
    if (Error e = Decode(*p, "provision", "group_id", &st.groupId)) return e;
    if (Error e = Decode(*p, "provision", "asset_id", &st.assetId)) return e;
  }
  auto nats = Object(root, "nats_connection");
  if (!nats.ok()) return nats.error();
  if (const OrderedJson* n = *nats) {
    if (Error e = Decode(*n, "nats_connection", "connected", nullptr, &st.natsConnected)) return e;
    if (Error e = Decode(*n, "nats_connection", "connection_url", &st.natsConnectionURL)) return e;
    if (Error e = Decode(*n, "nats_connection", "last_state_change", &ignored)) return e;
    if (Error e = Decode(*n, "nats_connection", "connection_id", &ignored)) return e;
    if (Error e = Decode(*n, "nats_connection", "ref_count", nullptr, nullptr, true)) return e;
    if (Error e = Decode(*n, "nats_connection", "error_message", &st.natsErrorMessage)) return e;
  }
  auto heartbeat = Object(root, "heartbeat");
  if (!heartbeat.ok()) return heartbeat.error();
  if (const OrderedJson* h = *heartbeat) {
    if (Error e = Decode(*h, "heartbeat", "interval_seconds", nullptr, nullptr, true)) return e;
    if (Error e = Decode(*h, "heartbeat", "last_heartbeat", &ignored)) return e;
  }
  return st;
}

bool IsNodeInstalled(const InstallLayout& p) {
  if (!PathExists(p.ComposeFilePath)) return false;
  // Either credential file is enough; only when both are absent does the node count as not
  // installed.
  if (!PathExists(p.MasterKeyPath) && !PathExists(p.AuthInfoPath)) return false;
  return PathExists(p.InstallRoot);
}

// The version built into this program; the layout is not consulted, so the answer says nothing
// about files on disk.
std::string NodeVersion(const InstallLayout& /*layout*/) { return std::string(content::CompiledNodeVersion()); }

Result<std::vector<std::string>> ListContainerStatuses(NodeEnv& env, const Context& ctx) {
  if (env.engineListing) {
    // A failing engine listing is not reported: the docker command is tried next, under the same
    // context and whatever time it has left.
    if (auto text = env.engineListing(ctx); text.ok()) return filterRequiredContainerLines(*text);
  }
  return DockerPsStatusLines(env, ctx);
}

Result<std::string> ServiceStatus(NodeEnv& env, const Context& parent) {
  auto ctx = Context::WithTimeout(parent, std::chrono::seconds(10));
  auto lines = DockerPsStatusLines(env, ctx);
  // A listing that cannot be read is treated as no rows, which gives "Stopped". The caller sees a
  // value here, not the error.
  if (!lines.ok()) return ServiceStatusFromContainers({});
  return ServiceStatusFromContainers(containerRowsFromLines(*lines));
}

Error VerifyComponentsRunning(NodeEnv& env, const Context& ctx) {
  auto lines = DockerPsStatusLines(env, ctx);
  // Unlike in ServiceStatus, an unreadable listing is an error here, because nothing could be
  // verified.
  if (!lines.ok()) return lines.error().Wrap("could not read container status");
  return componentProblems(*lines);
}

namespace {

// The provision status given nodekeeper's Docker status text (none when
// Docker did not list it): the state file read and judged.
ProvisionStatus ProvisionStatusFor(NodeEnv& env, const std::optional<std::string>& keeperStatus) {
  ProvisionStatus st;
  // Returns before the state file is read, so a file left over from a removed container is not
  // shown as current.
  if (!keeperStatus) {
    st.Error = "nodekeeper container not found";
    return st;
  }
  st.ContainerExists = true;
  st.ContainerRunning = IsUp(*keeperStatus);

  // Read even when the container is stopped, so the device, broker and state details can still be
  // shown.
  auto content = ReadNodeFile(env.layout.ProvisionStatePath, kMaxProvisionStateBytes);
  if (!content.ok()) {
    st.Error = content.error().kind() == ErrorKind::kNotFound
                   ? "Provision state file not created yet (container may still be starting)"
                   : "failed to read provision state: " + content.error().message();
    return st;
  }
  auto parsed = ParseProvisionState(*content);
  if (!parsed.ok()) {
    st.Error = "failed to parse provision state: " + parsed.error().message();
    return st;
  }
  const ProvisionStateJSON& ps = *parsed;
  st.ProvisionState = ps.state;
  st.BrokerURL = ps.brokerURL;
  if (!ps.deviceId.empty()) st.ProvisionInfo = fmt::format("Device ID: {}, Model: {}", ps.deviceId, ps.hardwareModel);
  if (!ps.brokerURL.empty()) {
    st.AuthInfo = ps.brokerURL;
    if (!ps.groupId.empty()) st.AuthInfo += ", Group: " + ps.groupId;
    if (!ps.assetId.empty()) st.AuthInfo += ", Asset: " + ps.assetId;
  }
  // The verdict counts only in the branch for a running container in state REG_OK with its
  // credentials loaded.
  bool cloud = env.cloud.Judge(ps.brokerURL, ps.natsConnectionURL, ps.natsConnected);
  // The order of these branches decides which reason is given. The container comes first because a
  // state file written before it stopped can still say REG_OK and connected.
  if (!st.ContainerRunning) {
    st.Connected = false;
    st.Error = "nodekeeper is not running";
  } else if (ps.state != "REG_OK") {
    st.Error = ps.errorMessage.empty() ? "Not registered" : ps.errorMessage;
  } else if (ps.authInfoLoaded && cloud) {
    st.Connected = true;
  } else if (!ps.authInfoLoaded) {
    st.Error = "Device Credentials file not loaded";
  } else if (!ps.natsErrorMessage.empty() && brokerMatchesConn(ps.brokerURL, ps.natsConnectionURL)) {
    // The recorded error is quoted only when it belongs to the configured broker; an error about a
    // different URL would mislead, so the general message follows instead.
    st.Error = "Server connection failed: " + ps.natsErrorMessage;
  } else {
    st.Error = "Server connection not established";
  }
  return st;
}

}  // namespace

// Checks nodekeeper alone, within five seconds. If the docker command fails, `keeper` stays empty
// and the result is the same "container not found" as for a missing container.
ProvisionStatus CheckProvisionStatus(NodeEnv& env, const Context& parent) {
  auto ctx = Context::WithTimeout(parent, std::chrono::seconds(5));
  auto out = env.command(ctx, "docker",
                         {"ps", "-a", "--filter", "name=nodekeeper", "--format", "{{.Names}}|{{.Status}}"})
                 ->Output();
  std::optional<std::string> keeper;
  if (out.ok()) keeper = keeperStatusIn(Split(TrimSpace(*out), '\n'));
  return ProvisionStatusFor(env, keeper);
}

// Reads containers and provision state from one listing. The engine's listing is tried first and
// the docker command second, both within the same ten seconds.
Result<NodeStatus> ReadNodeStatus(NodeEnv& env, const Context& parent) {
  auto ctx = Context::WithTimeout(parent, std::chrono::seconds(10));
  if (env.engineListing) {
    if (auto text = env.engineListing(ctx); text.ok()) {
      return NodeStatusFromLines(env, filterRequiredContainerLines(*text));
    }
  }
  proc::CombinedResult ps =
      env.command(ctx, "docker", {"ps", "-a", "--format", "{{.Names}}|{{.Status}}"})->CombinedOutput();
  // The combined output may hold warnings from stderr too; the filter drops lines that do not
  // start with a required name.
  if (!ps.err) return NodeStatusFromLines(env, filterRequiredContainerLines(ps.output));
  // Why Docker could not be asked, coded: no program, or what it said.
  if (auto path = proc::LookPath("docker"); !path.ok()) return CodedError("E3009", path.error().message());
  std::string detail(TrimSpace(ps.output));
  if (detail.empty()) detail = ps.err.message();
  Error cause = CodedError("E3010", detail);
  // Rebuilt with the deadline kind so that a caller can tell a timeout from other Docker failures,
  // while the coded message stays the same.
  if (ps.err.kind() == ErrorKind::kDeadlineExceeded) return Error(cause.message(), ErrorKind::kDeadlineExceeded);
  return cause;
}

// Both halves come from the same lines, so the nodekeeper row and the provision status cannot
// disagree about whether it is running.
NodeStatus NodeStatusFromLines(NodeEnv& env, const std::vector<std::string>& lines) {
  NodeStatus st;
  st.containers = containerRowsFromLines(lines);
  st.provision = ProvisionStatusFor(env, keeperStatusIn(lines));
  return st;
}

// For when there is no listing: the containers stay empty, whereas NodeStatusFromLines with no
// lines would claim that the required ones are stopped.
NodeStatus NodeStatusUnknown(NodeEnv& env) {
  NodeStatus st;
  st.provision = ProvisionStatusFor(env, std::nullopt);
  return st;
}

// Checks at least once, even with a zero timeout. The deadline is tested after a check, so the
// wait can overrun by an interval and a check: with a 10 s timeout, a 3 s interval and instant
// checks, looks fall at 0, 3, 6, 9 and 12 s. The flag repeats whether the returned status is
// connected.
std::pair<ProvisionStatus, bool> WaitForProvisionConnected(NodeEnv& env, const Context& ctx,
                                                           std::chrono::milliseconds timeout,
                                                           std::chrono::milliseconds interval) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Each look on its own limit: the last status read stays a real one
    // when `ctx` ends during it.
    ProvisionStatus st = CheckProvisionStatus(env, Context::Background());
    if (st.Connected) return {st, true};
    if (std::chrono::steady_clock::now() > deadline) return {st, false};
    // A cancelled wait hands back the status just read, without another check.
    if (!ctx.SleepFor(interval) && ctx.Done()) return {st, false};
  }
}

}  // namespace varo
