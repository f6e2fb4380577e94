#include "node/preflight.h"

#include <charconv>
#include <future>
#include <fmt/format.h>

#include "core/error_catalog.h"
#include "node/manager.h"
#include "node/output_filters.h"

namespace varo {

namespace {

constexpr const char* kMinDockerVersion = "20.10";

bool ParseInt(std::string_view s, long& out) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return false;
  }
  if (s.empty()) return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

MajorMinor majorMinor(const std::string& version) {
  std::string_view v = version;
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  v = TrimSpace(v);
  auto dot = v.find('.');
  if (dot == std::string_view::npos) return {};
  std::string_view first = TrimSpace(v.substr(0, dot));
  std::string_view rest = v.substr(dot + 1);
  std::string_view second = TrimSpace(rest.substr(0, rest.find('.')));
  MajorMinor mm;
  if (!ParseInt(first, mm.major) || !ParseInt(second, mm.minor)) return {};
  mm.ok = true;
  return mm;
}

VersionCheck versionAtLeast(const std::string& have, const std::string& need) {
  MajorMinor h = majorMinor(have);
  MajorMinor n = majorMinor(need);
  if (!h.ok || !n.ok) return {};
  bool at_least = h.major == n.major ? h.minor >= n.minor : h.major > n.major;
  return {at_least, true};
}

ComposeFound findCompose(const Context& ctx, const ProbeFunc& probe) {
  // The stand-alone tool is probed at the same time as the plug-in; it is
  // stopped once the plug-in answers.
  auto standaloneCtx = Context::WithCancel(ctx);
  auto standalone = std::async(std::launch::async, [&] {
    return probe(standaloneCtx, "docker-compose", {"--version"});
  });
  ComposeFound found;
  if (probe(ctx, "docker", {"compose", "version"}).ok()) {
    standaloneCtx.Cancel();
    standalone.wait();
    found.cmd = {"docker", "compose"};
    found.settled = true;
    return found;
  }
  auto result = standalone.get();
  if (result.ok()) {
    found.cmd = {"docker-compose"};
  } else {
    found.standaloneErr = result.error();
  }
  found.settled = !ctx.Done();
  return found;
}

Error preflightWith(const Context& parent, const LookupFunc& lookup, const ProbeFunc& probe,
                    std::vector<std::string>* compose) {
  auto ctx = Context::WithTimeout(parent, std::chrono::seconds(15));
  if (Error e = lookup("docker")) return CodedError("E3009", e.message());

  // The Compose probes run while the daemon is asked; an earlier failure
  // stops them.
  auto composeCtx = Context::WithCancel(ctx);
  auto composeProbe = std::async(std::launch::async, [&] { return findCompose(composeCtx, probe); });
  auto earlyFailure = [&](Error e) {
    composeCtx.Cancel();
    composeProbe.wait();
    return e;
  };

  auto server = probe(ctx, "docker", {"version", "--format", "{{.Server.Version}}"});
  if (!server.ok()) return earlyFailure(CodedError("E3010", server.error().message()));

  std::string version(TrimSpace(*server));
  VersionCheck check = versionAtLeast(version, kMinDockerVersion);
  if (check.parsed && !check.atLeast) {
    return earlyFailure(
        CodedError("E3011", fmt::format("found {}, need {} or newer", version, kMinDockerVersion)));
  }

  ComposeFound found = composeProbe.get();
  if (found.cmd.empty()) return CodedError("E3012", found.standaloneErr.message());
  if (compose && found.settled) *compose = found.cmd;
  return Error();
}

Error VAROManager::PreflightCheck(const Context& ctx) {
  auto lookup = [](const std::string& program) { return proc::LookPath(program).error(); };
  auto probe = [this](const Context& c, const std::string& program, const std::vector<std::string>& args) {
    return probeCommand(c, program, args);
  };
  std::vector<std::string> compose;
  Error err = preflightWith(ctx, lookup, probe, &compose);
  // The install's later Compose commands use what the check found instead
  // of probing again.
  if (!err && !compose.empty()) rememberDockerComposeCmd(std::move(compose));
  return err;
}

}  // namespace varo
