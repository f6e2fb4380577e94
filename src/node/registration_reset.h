// Resetting the node's registration with the cloud, shared by the unlink
// and the credential update. Internal to the node layer.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "node/node_env.h"

namespace varo {

// Stops the services and deletes the agent's registration state: the
// device credentials and the provision state file. `keepAuthInfo` leaves
// the device credentials for a caller that replaces them at once.
Error ResetRegistration(NodeEnv& env, const Context& ctx, bool keepAuthInfo, const Progress& progress);

}  // namespace varo
