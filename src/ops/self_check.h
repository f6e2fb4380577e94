// -check: an offline look at what an install (or the installed node) needs —
// Docker, Compose, the images, the node's containers, log rotation, proxy
// settings, the credential file, the device identity, name service, disk
// space and the clock. It contacts no network, changes nothing, and works
// whether or not the node is installed.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "node/manager.h"

namespace varo {

enum class CheckLevel { kOk, kWarn, kFail };

struct CheckResult {
  CheckLevel level = CheckLevel::kOk;
  std::string id;       // stable, for scripts: "docker.daemon", "node.credential", ...
  std::string name;     // what was checked
  std::string finding;  // what was found
  std::string remedy;   // what to do, for WARN and FAIL
};

// Every check in order. Docker is asked on its socket, else through the
// manager's execCommand; each request at most 2 seconds, each command 10.
// Each check has a time limit of its own (RunCheckWithin).
std::vector<CheckResult> RunSelfCheck(VAROManager& manager);

// One check: appends its findings.
using SelfCheckStep = std::function<void(std::vector<CheckResult>&)>;

// Runs `check` on a thread of its own for at most `limit`: its findings,
// or, when it has not ended by then, one FAIL finding `id` (`name`) with
// the coded error E9006, so that the checks after it still run. A check
// cut off is left to end by itself; ChecksLeftRunning then tells so, and
// the program exits without waiting for it.
std::vector<CheckResult> RunCheckWithin(std::chrono::milliseconds limit, const std::string& id,
                                        const std::string& name, SelfCheckStep check);
bool ChecksLeftRunning();

// "OK   name: finding", "WARN ..." / "FAIL ... Remedy: ...", one per line.
std::string FormatCheckLine(const CheckResult& result);

// 0 when nothing failed, 1 otherwise.
int SelfCheckExitStatus(const std::vector<CheckResult>& results);

// {"checks": [{"id", "name", "level" ("OK", "WARN" or "FAIL"), "finding",
// "remedy"}, ...], "exit_status": N}: two-space indent, line break at the
// end, every control character escaped.
std::string SelfCheckJson(const std::vector<CheckResult>& results);

// Image references the node runs: the installed (else compiled-in) Compose
// file's "image: ${VAR:-default}" lines, resolved with the installed (else
// compiled-in) .env file.
std::vector<std::string> NodeImageReferences();

// The whole option: prints the lines (or with `json` the object) and
// returns the exit status.
int RunSelfCheckCommand(bool json);

}  // namespace varo
