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

#include "ops/install_interrupt.h"
#include "ops/run_result.h"
#include "core/context.h"
#include "core/error.h"
#include "core/models.h"
#include "device/system_sources.h"
#include "node/action.h"
#include "node/node_env.h"
#include "node/operation_journal_scope.h"
#include "node/operation_lock.h"

namespace varo {

// What every operation is given.
struct HeadlessRun {
  bool dryRun = false;
  std::chrono::milliseconds wait{0};          // for another run's lock
  std::FILE* out = stdout;                    // progress and outcome lines
  Context interrupt = Context::Background();  // cancelled by SIGINT, SIGTERM, SIGHUP
  // The watcher of those signals, when one runs.
  InstallInterrupt* watch = nullptr;
  std::string actor;  // -actor: the operations journal's label for the caller

  // One line on `out`.
  void Say(std::string_view line) const;
  // An operation's progress: each line said on `out`.
  Progress Lines() const;
  // True once a signal asked the run to end.
  bool Interrupted() const { return interrupt.Done(); }
  // The operation lock (env.lockPath), waiting as asked; none for a dry
  // run, which changes nothing.
  Result<std::optional<OperationLock>> LockUnlessDryRun(const NodeEnv& env) const;
  // The start of a run, under its lock: a credential update cut off earlier
  // is rolled back first, the result's first action. A dry run only names
  // it, as the first thing it would do.
  RunResult Begin(NodeEnv& env) const;
  // The decision made, after Begin: nothing to do (the line "Nothing needed
  // doing: " with `why`), or in a dry run what would be done (exit status
  // 2), or a signal came while deciding (nothing printed as decided). Empty
  // when the operation is to go on and do `actions`.
  std::optional<RunResult> Decided(const RunResult& begun, const std::vector<Action>& actions,
                                   std::string_view why) const;
  // From here on a signal no longer stops the work's children: it winds
  // down (rolls back, or runs to its end). False when a signal came first.
  bool Protect() const;
};

// Records the journal entry of an operation that acted and ended as
// `result` (its coded error, none when done): a journal that cannot be
// written is a warning on standard error, never the operation's failure.
RunResult Journaled(OperationJournalScope& journal, RunResult result);

// The result of a run that a signal ended before it acted, after `begun`.
RunResult InterruptedRun(RunResult begun);

// `result` failed with `coded`: its line "<what> failed: <coded>" on
// standard error, the actions taken so far kept.
RunResult FailedAfter(RunResult result, std::string_view what, std::string coded);

// The credential file `file` of `method`'s kind, read once and checked
// (coded errors as the validation's).
Result<std::string> ReadCredential(const std::string& file, const AuthMethod& method, const SystemSources& sources);

// The outcome of a credential update that did `actions` after `begun`:
// a rollback is reported as the action credential.rollback, and one that
// put everything back changed nothing beyond `begun`.
RunResult CredentialUpdated(RunResult begun, std::string_view what, const std::vector<Action>& actions,
                            const Error& err, const HeadlessRun& run);

// The operation asked for on the command line, with its companions.
struct OperationRequest {
  std::string installConfig;      // -install-config: the install file
  std::string updateCredentials;  // -update-credentials: the credential file
  bool restart = false;
  bool recover = false;
  bool remove = false;  // the default when nothing else is named
  bool purge = false;   // with remove: the data goes too
  bool dryRun = false;
  bool json = false;
  int waitSeconds = 0;
  std::string actor;  // -actor
};

// Runs the operation `opts` names with its companions; prints the lines
// (or with -json the one JSON object) and returns the exit status: 0 done
// or nothing to do, 1 failed, 2 a dry run would change something, 128 + the
// signal when interrupted.
int RunHeadlessOperation(NodeEnv& env, const OperationRequest& opts);

// The operations themselves, on the node `env` names (RunInstallOperation
// is in automated_install).
RunResult RunCredentialUpdate(NodeEnv& env, const HeadlessRun& run, const std::string& configPath);
// The restart, judged by each container: exit 1 with E4003 naming those
// not running after it.
RunResult RunRestart(NodeEnv& env, const HeadlessRun& run);
// Rolls back a credential update that was cut off (the boot unit's command).
RunResult RunRecover(NodeEnv& env, const HeadlessRun& run);
RunResult RunRemove(NodeEnv& env, const HeadlessRun& run, bool purge);

}  // namespace varo
