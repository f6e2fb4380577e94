// -check: an offline look at what an install (or the installed node) needs —
// Docker, Compose, the images, the node's containers, log rotation, proxy
// settings, the staged install kit, the credential file, the device identity, name service, disk
// space and the clock. It contacts no network, changes nothing, and works
// whether or not the node is installed.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/install_layout.h"
#include "node/node_env.h"

namespace varo {

enum class CheckLevel { kOk, kWarn, kFail };

struct CheckResult {
  CheckLevel level = CheckLevel::kOk;
  std::string id;       // stable, for scripts: "docker.daemon", "node.credential", ...
  std::string name;     // what was checked
  std::string finding;  // what was found
  std::string remedy;   // what to do, for WARN and FAIL
  // What the check verified, one line each (the install kit's signer and
  // images); empty for most checks.
  std::vector<std::string> verified = {};
};

// The findings of a run of checks, and whether one of them was cut off
// and still runs on its thread (the program then exits without waiting for
// it: the ordinary exit would tear down what it uses).
struct SelfCheckReport {
  std::vector<CheckResult> results;
  bool checksLeftRunning = false;
};

// Every check in order. Docker is asked on its socket, else through the
// environment's commands; each request at most 2 seconds, each command 10.
// Each check has a time limit of its own (RunCheckWithin). The checks read
// `env`, which must outlive a check left running. The checks whose ids are
// in `leaveOut` do not run (the metrics run leaves out the costly ones).
SelfCheckReport RunSelfCheck(NodeEnv& env, std::span<const std::string_view> leaveOut = {});

// One check: appends its findings.
using SelfCheckStep = std::function<void(std::vector<CheckResult>&)>;

// Runs `check` on a thread of its own for at most `limit`: its findings,
// or, when it has not ended by then, one FAIL finding `id` (`name`) with
// the coded error E9006, so that the checks after it still run. A check
// cut off is left to end by itself; the report then tells so.
SelfCheckReport RunCheckWithin(std::chrono::milliseconds limit, const std::string& id, const std::string& name,
                               SelfCheckStep check);

// "OK   name: finding", "WARN ..." / "FAIL ... Remedy: ...", one per line.
std::string FormatCheckLine(const CheckResult& result);

// 0 when nothing failed, 1 otherwise.
int SelfCheckExitStatus(const std::vector<CheckResult>& results);

// {"checks": [{"id", "name", "level" ("OK", "WARN" or "FAIL"), "finding",
// "remedy", and "verified" [lines] when the check verified something},
// ...], "exit_status": N}: two-space indent, line break at the
// end, every control character escaped.
std::string SelfCheckJson(const std::vector<CheckResult>& results);

// The images the node runs, named as the install names them
// (content/compose_images): the installed Compose file (the compiled-in one
// when none is installed or it names no image) resolved with the
// environment and the installed (else compiled-in) .env file. For forms that reading refuses, the installed Compose file is
// resolved by Compose itself (`config`, which reads only), within `ctx`;
// its error when that fails.
Result<std::vector<std::string>> NodeImageReferences(NodeEnv& env, const Context& ctx);

// The staged install kit (node.kit): OK with what was verified, WARN
// (E3023) for an unsigned kit the install file may still allow, FAIL with
// the refusal's code otherwise; WARN for a plain image archive, which
// carries nothing to verify; nullopt when neither is staged. Only reads.
std::optional<CheckResult> CheckStagedKit(const InstallLayout& layout);

// The whole option: prints the lines (or with `json` the object) and
// returns the exit status.
int RunSelfCheckCommand(NodeEnv& env, bool json);

}  // namespace varo
