// Host checks before an install: Docker present, its daemon answering and
// recent enough, and a Compose command available.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace varo {

// Fails when `program` is not on the executable search path.
using LookupFunc = std::function<Error(const std::string& program)>;
// Runs a program and returns its standard output; fails when it cannot be
// started or exits unsuccessfully.
using ProbeFunc = std::function<Result<std::string>(const Context& ctx, const std::string& program,
                                                    const std::vector<std::string>& args)>;

// The checks, in order, each with its own coded failure; the first failure
// ends them. All probes together get at most 15 seconds; they run at once
// and are judged in order. When `compose` is given and the check passes, it
// receives the Compose command that answered, unless that answer may be
// wrong because a probe was cut short (then it stays empty).
Error preflightWith(const Context& ctx, const LookupFunc& lookup, const ProbeFunc& probe,
                    std::vector<std::string>* compose = nullptr);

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
ComposeFound findCompose(const Context& ctx, const ProbeFunc& probe);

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
