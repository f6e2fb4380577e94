// -recover: the boot-time rollback of a credential update that a power cut
// or SIGKILL cut off, run by the packaged unit varo-node-recover.service
// before anyone logs in. Idempotent: a second run finds nothing to do.
#pragma once

#include "app/options.h"

namespace varo {

// Takes the operation lock (waiting up to -wait), rolls back a cut-off
// update when its record is found and prints the outcome (with -json one
// object: changed, actions, error, status). -dry-run only tells whether a
// rollback is pending. Exit status: 0 nothing to do or rolled back, 1
// failed with a coded error, 2 a dry run found a rollback pending, 128 + the
// signal when SIGINT, SIGTERM or SIGHUP came (a rollback under way first
// runs to its end).
int RunRecoverCommand(const Options& opts);

}  // namespace varo
