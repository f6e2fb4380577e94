// Starting the node with Compose and judging the start, shared by the
// install, the restart, the credential update and the unlink. Internal to
// the node layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "node/node_env.h"

namespace varo {

// The Compose file written (the old one kept as .bak) and "up -d" run with
// `extraArgs`; a failure is coded `code`.
Error ComposeStart(NodeEnv& env, const Context& ctx, std::string_view code, const std::vector<std::string>& extraArgs);

// After the start-up wait, the node's containers listed: fails unless at
// least one runs. `listed`, when given, receives the lines the check read
// (left empty when Docker could not be asked), so that a caller judges
// each container on that same listing.
Error VerifyServicesRunning(NodeEnv& env, const Context& ctx,
                            std::optional<std::vector<std::string>>* listed = nullptr);

// ComposeStart and then VerifyServicesRunning, whose failure is coded `code`.
Error ComposeUp(NodeEnv& env, const Context& ctx, std::string_view code, const std::vector<std::string>& extraArgs,
                std::optional<std::vector<std::string>>* listed = nullptr);

// RestartServices for a caller that holds the operation lock already (the
// credential update and its rollback): the old containers removed, the
// node started again and checked (E4003).
Error RestartServicesHeld(NodeEnv& env, const Context& ctx);

// The last `lines` lines of the node's Compose logs, secrets masked; empty
// when Compose cannot give them.
std::string FetchComposeLogs(NodeEnv& env, const Context& ctx, int lines);

// The node's `name|status` lines from `docker ps` alone (no engine socket).
Result<std::vector<std::string>> DockerPsStatusLines(NodeEnv& env, const Context& ctx);

}  // namespace varo
