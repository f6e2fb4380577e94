// Rolling back a credential update that was cut off (power cut, SIGKILL).
// Every run that changes the node does it first, under the operation lock
// it holds (the headless operations, the screens' start, the boot-time
// recovery); read-only runs only report that it is pending.
#pragma once

#include <string>

#include "node/action.h"
#include "node/node_env.h"

namespace varo {

struct RecoveryOutcome {
  bool rolledBack = false;  // the old credentials are back, the services started again
  bool acted = false;       // the rollback began to change the node (also when it then failed)
  std::string error;        // coded, when a record was there and could not be rolled back

  // The recovery.rollback action, for a run's report.
  static Action RolledBack();
  // What the operator is told ("" when nothing happened).
  std::string Notice() const;
};

// True when a cut-off update's record waits to be rolled back (a record
// that a later credential has made moot does not count). Reads only.
bool RecoveryPending(const InstallLayout& layout);

// Rolls back under the operation lock, which the caller holds (or which is
// free: it is then taken for the rollback; E9004 when another run holds it).
RecoveryOutcome RecoverHeldUpdate(NodeEnv& env);

// The screens' start: the lock taken without waiting, then RecoverHeldUpdate
// on `env`; says what it did on standard error and returns
// the same text (empty when there was nothing to do, coded when the
// rollback failed). When another run holds the lock that run does the
// rollback, and nothing is said.
std::string RecoverUnlessBusy(NodeEnv& env);

}  // namespace varo
