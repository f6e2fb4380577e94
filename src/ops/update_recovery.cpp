#include "ops/update_recovery.h"

#include <cstdio>
#include <optional>

#include "node/credential_update.h"
#include "node/operation_journal_scope.h"
#include "node/operation_lock.h"
#include "node/rollback_record.h"

namespace varo {

Action RecoveryOutcome::RolledBack() {
  return Act(action::kRecoveryRollback, "roll back the credential update that was cut off");
}

std::string RecoveryOutcome::Notice() const {
  if (!error.empty()) return error;
  if (rolledBack) {
    return "A credential update was interrupted: the previous credentials have been restored and the services "
           "started again.";
  }
  return {};
}

bool RecoveryPending(const InstallLayout& layout) {
  if (!RollbackRecordPresent(layout)) return false;
  std::optional<IncomingCredential> incoming;
  auto record = LoadRollbackRecord(layout, &incoming);
  // A record refused is still there to be seen to.
  if (!record.ok()) return true;
  if (!*record) return false;
  return !(incoming && SupersededSince(**record, *incoming));
}

RecoveryOutcome RecoverHeldUpdate(NodeEnv& env, const Progress& progress, std::string_view actorLabel) {
  RecoveryOutcome out;
  // Without a record there is nothing to roll back, and nothing to record.
  std::optional<OperationJournalScope> journal;
  if (RollbackRecordPresent(env.layout)) journal.emplace(env, JournalOperation::kRecover, actorLabel);
  auto recovered = RecoverInterruptedCredentialUpdate(env, &out.acted, progress);
  if (!recovered.ok()) {
    out.error = recovered.error().message();
  } else {
    out.rolledBack = *recovered;
  }
  if (!journal) return out;
  if (!out.acted && !out.rolledBack && out.error.empty()) {
    // A record made moot by a later credential: nothing was changed.
    journal->Dismiss();
  } else if (Error err = journal->Finish(out.error.empty() ? Error() : Error(out.error))) {
    std::fprintf(stderr, "Warning: %s\n", err.message().c_str());
  }
  return out;
}

std::string RecoverUnlessBusy(NodeEnv& env) {
  if (!RollbackRecordPresent(env.layout)) return {};
  auto lock = AcquireOperationLock(env.lockPath);
  if (!lock.ok()) {
    const std::string why = lock.error().message();
    return why.rfind("[E9004]", 0) == 0 ? std::string() : why;
  }
  const std::string text = RecoverHeldUpdate(env).Notice();
  if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
  return text;
}

}  // namespace varo
