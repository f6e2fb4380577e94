// Unlinking the node from its cloud registration.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "node/node_env.h"

namespace varo {

// Stops the services, deletes the agent's registration state (the device
// credentials and the provision state file) and, with `restart`, starts
// them again.
Error UnlinkNode(NodeEnv& env, const Context& ctx, bool restart, const Progress& progress = {});

}  // namespace varo
