// Replacing the node's credential, with its rollback, and recovering from an
// update that was cut off.
#pragma once

#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/models.h"
#include "node/node_env.h"
#include "node/types.h"

namespace varo {

Result<CredentialSnapshot> SnapshotCredentials(const NodeEnv& env);
Error RestoreCredentials(const NodeEnv& env, const CredentialSnapshot* snapshot);

// Applies a new credential file and waits for the node to connect with it;
// on any failure, and when `ctx` ends (the operator left), the old files go
// back and the services are started again. A rollback record on disk
// (node/rollback_record) covers the time the update runs.
Error UpdateCredentials(NodeEnv& env, const Context& ctx, const std::string& newFile, const AuthMethod& method,
                        const Progress& progress = {});
// The same with the new credential's bytes, read by the caller under the
// operation lock from `newFile` (the name recorded and whose extension is
// checked); they are checked here and installed as they are.
Error UpdateCredentialBytes(NodeEnv& env, const Context& ctx, const std::string& bytes, const std::string& newFile,
                            const AuthMethod& method, const Progress& progress = {});

// An update cut off (power cut, SIGKILL) left its rollback record; the
// services are stopped, the old files restored, the services started again.
// Decided under the operation lock (taken here, re-entrant for a caller that
// holds it; E9004 when another run holds it). True when it did so; false
// without a record, or when a credential installed after the update has
// replaced the update's own (the record is retired then); E5007 when a
// record was found but refused (nothing is changed then). `acted`, when
// given, is set once the rollback has begun to change the node (also when
// it then fails). `progress` hears the lines of the rollback's Compose steps.
Result<bool> RecoverInterruptedCredentialUpdate(NodeEnv& env, bool* acted = nullptr, const Progress& progress = {});

}  // namespace varo
