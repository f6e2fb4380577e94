#include "node/preflight.h"

#include <charconv>
#include <future>
#include <fmt/format.h>

#include "core/error_catalog.h"
#include "docker/engine_facts.h"
#include "docker/output_filters.h"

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

ComposeFound findCompose(const Context& ctx, const ProbeFunc& probe, const std::function<void()>& pluginRefused) {
  // The stand-alone tool is probed at the same time as the plug-in; it is
  // stopped once the plug-in answers.
  auto standaloneCtx = Context::WithCancel(ctx);
  auto standalone = std::async(std::launch::async,
                               [&] { return probe(standaloneCtx, "docker-compose", {"--version"}); });
  ComposeFound found;
  if (probe(ctx, "docker", {"compose", "version"}).ok()) {
    standaloneCtx.Cancel();
    standalone.wait();
    found.cmd = {"docker", "compose"};
    found.settled = true;
    return found;
  }
  if (pluginRefused && !ctx.Done()) pluginRefused();
  auto result = standalone.get();
  if (result.ok()) {
    found.cmd = {"docker-compose"};
  } else {
    found.standaloneErr = result.error();
  }
  found.settled = !ctx.Done();
  return found;
}

ComposeProbe::ComposeProbe(const Context& ctx, ProbeFunc probe)
    : ctx_(Context::WithCancel(ctx)), future_(std::async(std::launch::async, [this, c = ctx_, p = std::move(probe)] {
        ComposeFound found = findCompose(c, p, [this] {
          std::lock_guard<std::mutex> lock(mu_);
          pluginRefused_ = true;
        });
        Finished(found.cmd.empty());
        return found;
      })) {}

void ComposeProbe::Finished(bool failed) {
  std::vector<Context> cancel;
  {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = true;
    failed_ = failed;
    if (failed) cancel.swap(cancelOnFailure_);
    cancelOnFailure_.clear();
  }
  for (const Context& c : cancel) c.Cancel();
}

bool ComposeProbe::OnlyStandaloneLeft() const {
  std::lock_guard<std::mutex> lock(mu_);
  return pluginRefused_ && !done_;
}

void ComposeProbe::CancelOnFailure(const Context& ctx) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!done_) {
      cancelOnFailure_.push_back(ctx);
      return;
    }
    if (!failed_) return;
  }
  ctx.Cancel();
}

ComposeProbe::~ComposeProbe() {
  ctx_.Cancel();
  if (future_.valid()) future_.wait();
}

Result<std::vector<std::string>> ComposeProbe::Await() {
  if (!answer_) {
    ComposeFound found = future_.get();
    if (found.cmd.empty()) {
      answer_ = CodedError("E3012", found.standaloneErr.message());
    } else {
      answer_ = found.settled ? found.cmd : std::vector<std::string>();
    }
  }
  return *answer_;
}

Error preflightDockerWith(const Context& parent, const LookupFunc& lookup, const ProbeFunc& probe,
                          std::unique_ptr<ComposeProbe>& compose, const ServerVersionFunc& serverVersion) {
  auto ctx = Context::WithTimeout(parent, std::chrono::seconds(15));
  if (Error e = lookup("docker")) return CodedError("E3009", e.message());

  // The Compose probes run while the daemon is asked; an earlier failure
  // stops them.
  auto probes = std::make_unique<ComposeProbe>(ctx, probe);
  auto server = serverVersion ? serverVersion(ctx)
                              : probe(ctx, "docker", {"version", "--format", "{{.Server.Version}}"});
  if (!server.ok()) return CodedError("E3010", server.error().message());

  std::string version(TrimSpace(*server));
  VersionCheck check = versionAtLeast(version, kMinDockerVersion);
  if (check.parsed && !check.atLeast) {
    return CodedError("E3011", fmt::format("found {}, need {} or newer", version, kMinDockerVersion));
  }
  compose = std::move(probes);
  return Error();
}

Error preflightWith(const Context& parent, const LookupFunc& lookup, const ProbeFunc& probe,
                    std::vector<std::string>* compose) {
  std::unique_ptr<ComposeProbe> pending;
  if (Error e = preflightDockerWith(parent, lookup, probe, pending)) return e;
  auto found = pending->Await();
  if (!found.ok()) return found.error();
  if (compose && !found->empty()) *compose = *found;
  return Error();
}

Error PreflightCheck(NodeEnv& env, const Context& ctx) {
  std::unique_ptr<ComposeProbe> compose;
  if (Error e = PreflightCheck(env, ctx, compose)) return e;
  return AwaitCompose(env, *compose);
}

Error PreflightCheck(NodeEnv& env, const Context& ctx, std::unique_ptr<ComposeProbe>& compose) {
  auto lookup = [](const std::string& program) { return proc::LookPath(program).error(); };
  auto probe = [&env](const Context& c, const std::string& program, const std::vector<std::string>& args) {
    return env.command(c, program, args)->Output();
  };
  // The engine's socket answers in a fraction of the time the docker CLI
  // takes to start; the CLI is asked when the socket cannot be used.
  auto serverVersion = [&probe](const Context& c) -> Result<std::string> {
    if (auto version = ReadLocalEngineVersion(c, std::chrono::seconds(2)); version.ok()) return version;
    return probe(c, "docker", {"version", "--format", "{{.Server.Version}}"});
  };
  return preflightDockerWith(ctx, lookup, probe, compose, serverVersion);
}

Error AwaitCompose(NodeEnv& env, ComposeProbe& compose) {
  auto found = compose.Await();
  if (!found.ok()) return found.error();
  // The install's later Compose commands use what the check found instead
  // of probing again.
  if (!found->empty()) env.compose.Remember(*found);
  return Error();
}

}  // namespace varo
