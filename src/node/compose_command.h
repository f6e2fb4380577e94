// The Compose command the node's operations run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "node/node_env.h"
#include "proc/command.h"

namespace varo {

// The Compose command, detected on first use with `ctx` (limited to
// env.timings.composeDetectLimit) and remembered in env.compose.
std::vector<std::string> DockerComposeCmd(NodeEnv& env, const Context& ctx);

// The Compose command with `args` after its own leading words.
std::unique_ptr<proc::Cmd> ComposeCmd(NodeEnv& env, const Context& ctx, const std::vector<std::string>& args);

}  // namespace varo
