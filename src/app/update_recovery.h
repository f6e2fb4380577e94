// Rolling back a credential update that was cut off (power cut, SIGKILL).
// Every run that changes the node does it first, under the operation lock
// it holds (the headless operations, the screens' start, the boot-time
// recovery); read-only runs only report that it is pending.
#pragma once

#include <chrono>
#include <string>

#include "core/context.h"
#include "node/action.h"

namespace varo {

class VAROManager;

struct RecoveryOutcome {
  bool rolledBack = false;  // the old credentials are back, the services started again
  bool lockBusy = false;    // another run holds the lock (and recovers itself)
  std::string error;        // coded, when a record was there and could not be rolled back

  // The recovery.rollback action, for a run's report.
  static Action RolledBack();
  // What the operator is told ("" when nothing happened).
  std::string Notice() const;
};

// True when a cut-off update's record waits to be rolled back (a record
// that a later credential has made moot does not count). Reads only.
bool RecoveryPending();

// Rolls back under the operation lock, which the caller already holds.
RecoveryOutcome RecoverHeldUpdate(VAROManager& manager);

// Takes the operation lock (waiting up to `wait`, while `ctx` lasts), then
// RecoverHeldUpdate. When another run holds the lock, `lockBusy` is set and
// `error` names the holder.
RecoveryOutcome RecoverInterruptedUpdate(const Context& ctx = Context::Background(),
                                         std::chrono::milliseconds wait = std::chrono::milliseconds(0));

}  // namespace varo
