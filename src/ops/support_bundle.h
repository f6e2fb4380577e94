// -support-bundle FILE: one .tar.gz to attach to a support ticket — the
// versions, the device identity, what Docker says, the node's recent logs,
// its configuration with secrets masked, its records and the debug logs.
// It never holds a credential file. Pieces that cannot be had are listed in
// MISSING.txt inside; every Docker command gets at most 10 seconds.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "node/manager.h"

namespace varo {

// Where the bundle looks for debug logs (/var/log/varo-node); tests point
// it elsewhere.
std::string& SupportBundleDebugLogDir();

// Creates `path` exclusively with mode 0600 and writes the bundle. On
// failure nothing is left at `path`. The coded error names the problem.
Error WriteSupportBundle(VAROManager& manager, const std::string& path);

// The whole option: writes the bundle, prints where, returns 0 or 1.
int RunSupportBundleCommand(const std::string& path);

}  // namespace varo
