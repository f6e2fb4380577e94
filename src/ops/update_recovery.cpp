/*
 * Rolls back a credential update that was cut off and words the result for the operator.
 * RecoverUnlessBusy takes the operation lock, then has RecoverHeldUpdate do the work and Notice
 * turn its outcome into text. RecoveryPending judges from the record alone, without the lock.
 */
#include "ops/update_recovery.h"

#include <cstdio>

#include "node/credential_update.h"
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
  // A load can succeed and still yield no record, so this test must precede the dereference below.
  if (!*record) return false;
  // Without an incoming credential to compare, the record counts as pending.
  return !(incoming && SupersededSince(**record, *incoming));
}

RecoveryOutcome RecoverHeldUpdate(NodeEnv& env) {
  RecoveryOutcome out;
  // `acted` is filled through the pointer, so it can be true even beside an error.
  auto recovered = RecoverInterruptedCredentialUpdate(env, &out.acted);
  if (!recovered.ok()) {
    out.error = recovered.error().message();
  } else {
    out.rolledBack = *recovered;
  }
  return out;
}

std::string RecoverUnlessBusy(NodeEnv& env) {
  if (!RollbackRecordPresent(env.layout)) return {};
  auto lock = AcquireOperationLock(env.lockPath);
  if (!lock.ok()) {
    const std::string why = lock.error().message();
    // Position 0 makes rfind match only a leading code; "[E9004]" further along is still returned
    // as an error.
    return why.rfind("[E9004]", 0) == 0 ? std::string() : why;
  }
  const std::string text = RecoverHeldUpdate(env).Notice();
  if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
  return text;
}

}  // namespace varo
