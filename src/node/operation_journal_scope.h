// One changing operation's journal entry, from its start to its end: the
// credential fingerprint before, the time it takes, and on Finish the entry
// (result, fingerprint after) in the operations journal and the systemd
// journal. Every operation that changes the node (install, converge,
// credential update and its rollback, restart, unlink, removal, recovery)
// opens one, from the screens or headless.
//
//   OperationJournalScope journal(env, JournalOperation::kRestart, actorLabel);
//   Error err = RestartServices(env, ctx, progress);
//   if (Error w = journal.Finish(err)) warn(w.message());
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/install_layout.h"
#include "monitor/operations_journal.h"
#include "monitor/system_journal.h"
#include "node/node_env.h"

namespace varo {

class OperationJournalScope {
 public:
  // Takes the fingerprint of the credential the node at `layout`'s root
  // uses now and starts the clock. `actorLabel` is the caller's -actor
  // text (cleaned as the journal keeps it); the actor itself is who runs
  // the program. `file` and `socketPath` are where the entry goes.
  OperationJournalScope(const InstallLayout& layout, JournalOperation operation, std::string_view actorLabel = {},
                        JournalFile file = {}, std::string socketPath = std::string(kSystemJournalSocket));
  // The node `env` names; the fingerprint after is taken from its layout
  // as it is then (an install may move it to another root).
  OperationJournalScope(const NodeEnv& env, JournalOperation operation, std::string_view actorLabel = {})
      : OperationJournalScope(env.layout, operation, actorLabel, JournalFile{env.operationsJournal},
                              env.systemJournalSocket) {
    env_ = &env;
  }
  OperationJournalScope(const OperationJournalScope&) = delete;
  OperationJournalScope& operator=(const OperationJournalScope&) = delete;
  // A scope left without Finish (an exception, a forgotten path) records
  // the operation as failed (E9005, interrupted): never as a success.
  ~OperationJournalScope();

  // Records the entry for an operation that ended with `result` (empty:
  // "ok", else its code), the fingerprint taken again now. Once: a later
  // call records nothing. The error is the journal's, for the caller to
  // show as a warning; the operation's own result never depends on it.
  //
  // A credential update that ended by rolling back (E5005: the previous
  // credential restored; E5006: it could not be) also records that
  // rollback, right after it: result "ok" or E5006, from the incoming
  // credential (IncomingCredential) to the one in place now, no duration of
  // its own (it is part of the update's).
  Error Finish(const Error& result);
  // Finish for a caller with no output of its own (a screen): a journal that
  // could not be written is a warning in the diagnostics.
  void FinishOrWarn(const Error& result);

  // An operation that turned out to change nothing (a recovery with no
  // update left to roll back) records nothing.
  void Dismiss() { finished_ = true; }

  // A credential update's new credential, as CredentialFingerprint gives
  // it: the rollback's "before".
  void IncomingCredential(std::string fingerprint) { incoming_ = std::move(fingerprint); }

  // The entry as it stands (before Finish: result and fingerprint after
  // still empty).
  const OperationEntry& entry() const { return entry_; }

 private:
  InstallLayout layout_;
  const NodeEnv* env_ = nullptr;
  JournalFile file_;
  std::string socketPath_;
  OperationEntry entry_;
  std::chrono::steady_clock::time_point started_;
  std::string incoming_;
  bool finished_ = false;
};

}  // namespace varo
