// Stopping, restarting and removing the node.
#pragma once

#include "core/context.h"
#include "core/error.h"
#include "node/node_env.h"

namespace varo {

Error StopServices(NodeEnv& env, const Context& ctx, const Progress& progress = {});
Error RestartServices(NodeEnv& env, const Context& ctx, const Progress& progress = {});
// The node's containers, images, configuration and runtime files go; its
// operation data (the root's data directory, the system agent's
// varo-data) only with `removeData`.
Error RemoveNode(NodeEnv& env, const Context& ctx, bool removeData, const Progress& progress = {});

}  // namespace varo
