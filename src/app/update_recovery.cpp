#include "app/update_recovery.h"

#include "core/error_catalog.h"
#include "node/manager.h"
#include "node/operation_lock.h"
#include "node/rollback_record.h"

namespace varo {

Action RecoveryOutcome::RolledBack() {
  return Action{std::string(action::kRecoveryRollback), "roll back the credential update that was cut off"};
}

std::string RecoveryOutcome::Notice() const {
  if (!error.empty() && !lockBusy) return error;
  if (rolledBack) {
    return "A credential update was interrupted: the previous credentials have been restored and the services "
           "started again.";
  }
  return {};
}

bool RecoveryPending() {
  if (!RollbackRecordPresent()) return false;
  std::optional<IncomingCredential> incoming;
  auto record = LoadRollbackRecord(&incoming);
  // A record refused is still there to be seen to.
  if (!record.ok()) return true;
  if (!*record) return false;
  return !(incoming && SupersededSince(**record, *incoming));
}

RecoveryOutcome RecoverHeldUpdate(VAROManager& manager) {
  RecoveryOutcome out;
  auto recovered = manager.RecoverInterruptedCredentialUpdate();
  if (!recovered.ok()) {
    out.error = recovered.error().message();
  } else {
    out.rolledBack = *recovered;
  }
  return out;
}

RecoveryOutcome RecoverInterruptedUpdate(const Context& ctx, std::chrono::milliseconds wait) {
  RecoveryOutcome out;
  if (!RollbackRecordPresent()) return out;
  auto lock = AcquireOperationLockWithin(ctx, wait);
  if (!lock.ok()) {
    out.lockBusy = lock.error().message().rfind("[E9004]", 0) == 0;
    out.error = lock.error().message();
    return out;
  }
  auto manager = NewVAROManager();
  manager->SetProgressCallback([](const std::string&) {});
  return RecoverHeldUpdate(*manager);
}

}  // namespace varo
