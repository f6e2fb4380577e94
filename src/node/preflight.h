// Host checks before an install: Docker present, its daemon answering and
// recent enough, and a Compose command available.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "node/node_env.h"

namespace varo {

// Fails when `program` is not on the executable search path.
using LookupFunc = std::function<Error(const std::string& program)>;
// Runs a program and returns its standard output; fails when it cannot be
// started or exits unsuccessfully.
using ProbeFunc = std::function<Result<std::string>(const Context& ctx, const std::string& program,
                                                    const std::vector<std::string>& args)>;

// The daemon's version ("24.0.7"); fails when the daemon does not answer.
using ServerVersionFunc = std::function<Result<std::string>(const Context& ctx)>;

class ComposeProbe;

// The checks, in order, each with its own coded failure; the first failure
// ends them. All probes together get at most 15 seconds; they run at once
// and are judged in order. When `compose` is given and the check passes, it
// receives the Compose command that answered, unless that answer may be
// wrong because a probe was cut short (then it stays empty).
Error preflightWith(const Context& ctx, const LookupFunc& lookup, const ProbeFunc& probe,
                    std::vector<std::string>* compose = nullptr);

// preflightWith without waiting for Compose: the Docker checks are judged,
// and the Compose probe, started with them, is handed over in `compose` to
// be judged when its answer is needed. `serverVersion`, when given, asks
// the daemon's version instead of `docker version`.
Error preflightDockerWith(const Context& ctx, const LookupFunc& lookup, const ProbeFunc& probe,
                          std::unique_ptr<ComposeProbe>& compose, const ServerVersionFunc& serverVersion = nullptr);

// Which Compose command answers: "docker compose version" and
// "docker-compose --version" are probed at once, the plug-in preferred.
struct ComposeFound {
  std::vector<std::string> cmd;  // empty when neither answered
  Error standaloneErr;           // why "docker-compose --version" failed
  // Whether the answer can be remembered: the plug-in answered, or no probe
  // was cut short by the context (a probe that ran out of time on a loaded
  // host says nothing about what is installed).
  bool settled = false;
};
// `pluginRefused`, when given, is called once the plug-in has answered no
// (and was not merely cut short) while the stand-alone tool is still asked.
ComposeFound findCompose(const Context& ctx, const ProbeFunc& probe, const std::function<void()>& pluginRefused = {});

// findCompose running on a thread of its own from construction; ending the
// object cancels it and waits for it.
class ComposeProbe {
 public:
  ComposeProbe(const Context& ctx, ProbeFunc probe);
  ~ComposeProbe();
  ComposeProbe(const ComposeProbe&) = delete;
  ComposeProbe& operator=(const ComposeProbe&) = delete;

  // The answer (waiting for it the first time): E3012 when neither Compose
  // answered; else the command, or an empty one when the answer may be
  // wrong because a probe was cut short.
  Result<std::vector<std::string>> Await();

  // True while the only answer still possible is the stand-alone tool: the
  // plug-in said no and "docker-compose --version" has not answered yet.
  bool OnlyStandaloneLeft() const;
  // Cancels `ctx` as soon as the probe fails (at once when it already has):
  // work started on the strength of an answer not yet given stops with it.
  void CancelOnFailure(const Context& ctx);

 private:
  void Finished(bool failed);

  Context ctx_;
  mutable std::mutex mu_;
  bool pluginRefused_ = false;
  bool done_ = false;
  bool failed_ = false;
  std::vector<Context> cancelOnFailure_;
  // Last: the probe's thread starts once everything above exists.
  std::future<ComposeFound> future_;
  std::optional<Result<std::vector<std::string>>> answer_;
};

// The host's checks for `env`: the program on PATH, the daemon (its socket,
// else the CLI) and Compose, each coded.
Error PreflightCheck(NodeEnv& env, const Context& ctx);
// The Docker checks of PreflightCheck; the Compose probe is left running in
// `compose` for AwaitCompose, which judges it and keeps the command in
// env.compose.
Error PreflightCheck(NodeEnv& env, const Context& ctx, std::unique_ptr<ComposeProbe>& compose);
Error AwaitCompose(NodeEnv& env, ComposeProbe& compose);

struct MajorMinor {
  long major = 0;
  long minor = 0;
  bool ok = false;
};

// "v20.10.24" -> 20, 10. Fewer than two dot-separated parts, or a first or
// second part that is not a (signed) decimal integer, does not parse.
MajorMinor majorMinor(const std::string& version);

struct VersionCheck {
  bool atLeast = false;
  bool parsed = false;
};

// Whether `have` is at least `need`, comparing major then minor numerically.
VersionCheck versionAtLeast(const std::string& have, const std::string& need);

}  // namespace varo
