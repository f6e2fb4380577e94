// The headless install driven by a JSON install-configuration file.
#pragma once

#include <atomic>
#include <string>

#include "ops/headless_ops.h"

namespace varo {

// Runs the whole automated install from `config_path` (as typed on the
// command line) on the node `env` names and returns the process exit status: 0 on success or when
// the node already is as the file asks (nothing is changed or restarted
// then), 1 on any failure, after one "Error ..."/"Installation failed: ..."
// line on standard error. Progress lines go to standard output, warnings to
// standard error. SIGINT, SIGTERM and SIGHUP stop every child process,
// record the interruption as the last install error and give 128 + the
// signal number (130, 143, 129).
int HandleAutomatedInstall(NodeEnv& env, const std::string& config_path);

// The install as one headless operation. The file's install location, when
// it names one, moves env.layout there first. `located` turns on once the
// install layout is final, from when an interruption is recorded as the
// last install error.
RunResult RunInstallOperation(NodeEnv& env, const HeadlessRun& run, const std::string& config_path,
                              std::atomic<bool>& located);

}  // namespace varo
