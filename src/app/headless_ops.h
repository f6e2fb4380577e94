// The operations fleet tools (Ansible, cloud-init, scripts) drive without
// the screens: the automated install, the credential update, the restart
// and the removal. Each one first decides what it would change, so running
// it twice changes nothing the second time; -dry-run stops after the
// decision, -json prints the outcome as one JSON object (progress then goes
// to standard error) and -wait waits for another run's lock. They never
// read the terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "app/run_result.h"
#include "core/context.h"
#include "core/error.h"
#include "node/operation_lock.h"

namespace varo {

// What every operation is given.
struct HeadlessRun {
  bool dryRun = false;
  std::chrono::milliseconds wait{0};  // for another run's lock
  std::FILE* out = stdout;            // progress and outcome lines
  Context interrupt = Context::Background();  // cancelled by SIGINT, SIGTERM, SIGHUP

  // One line on `out`.
  void Say(std::string_view line) const;
  // The operation lock, waiting as asked; none for a dry run, which
  // changes nothing.
  Result<std::optional<OperationLock>> LockUnlessDryRun() const;
  // The decision made: nothing to do (the line "Nothing needed doing: "
  // with `why`), or in a dry run what would be done (exit status 2). Empty
  // when the operation is to go on and do `actions`.
  std::optional<RunResult> Decided(const std::vector<std::string>& actions, std::string_view why) const;
};

// Runs the operation `opts` names with its companions; prints the lines
// (or with -json the one JSON object) and returns the exit status: 0 done
// or nothing to do, 1 failed, 2 a dry run would change something, 128 + the
// signal when interrupted.
int RunHeadlessOperation(const Options& opts);

// The operations themselves (RunInstallOperation is in automated_install).
RunResult RunCredentialUpdate(const HeadlessRun& run, const std::string& configPath);
RunResult RunRestart(const HeadlessRun& run);
RunResult RunRemove(const HeadlessRun& run, bool purge);

}  // namespace varo
