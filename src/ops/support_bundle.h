// -support-bundle FILE: one .tar.gz to attach to a support ticket — the
// versions, the device identity, what Docker says, the node's recent logs,
// its configuration with secrets masked, its records and the debug logs.
// It never holds a credential file. Pieces that cannot be had are listed in
// MISSING.txt inside; every Docker command gets at most 10 seconds.
#pragma once

#include <string>
#include <string_view>

#include "cloud/debug_log_file.h"
#include "core/error.h"
#include "node/node_env.h"

namespace varo {

// Creates `path` exclusively with mode 0600 and writes the bundle of the
// node `env` names, with the debug logs of `debugLogDir`. On failure
// nothing is left at `path`. The coded error names the problem.
Error WriteSupportBundle(NodeEnv& env, const std::string& path, std::string_view debugLogDir = cloud::kDebugLogDir);

// The whole option: writes the bundle, prints where, returns 0 or 1.
int RunSupportBundleCommand(NodeEnv& env, const std::string& path);

}  // namespace varo
