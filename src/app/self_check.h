// -check: an offline look at what an install (or the installed node) needs —
// Docker, Compose, the images, the credential file, the device identity,
// disk space and the clock. It contacts no network, changes nothing, and
// works whether or not the node is installed.
#pragma once

#include <string>
#include <vector>

#include "node/manager.h"

namespace varo {

enum class CheckLevel { kOk, kWarn, kFail };

struct CheckResult {
  CheckLevel level = CheckLevel::kOk;
  std::string name;     // what was checked
  std::string finding;  // what was found
  std::string remedy;   // what to do, for WARN and FAIL
};

// Every check in order. Docker is asked through the manager's execCommand,
// each command for at most 10 seconds.
std::vector<CheckResult> RunSelfCheck(VAROManager& manager);

// "OK   name: finding", "WARN ..." / "FAIL ... Remedy: ...", one per line.
std::string FormatCheckLine(const CheckResult& result);

// Image references the node runs: the installed (else compiled-in) Compose
// file's "image: ${VAR:-default}" lines, resolved with the installed (else
// compiled-in) .env file.
std::vector<std::string> NodeImageReferences();

// The whole option: prints the lines and returns 0 when nothing failed,
// 1 otherwise.
int RunSelfCheckCommand();

}  // namespace varo
