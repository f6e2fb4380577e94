// The Docker daemon's default log options, which the engine does not report:
// the --log-opt flags on its command line and the "log-opts" of its
// configuration file (the --config-file it was given, else
// /etc/docker/daemon.json). Containers created without log options of their
// own get these when they use the daemon's default driver.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "device/system_sources.h"

namespace varo {

struct DaemonLogSettings {
  std::string configPath;  // the configuration file looked at
  std::map<std::string, std::string> options;
  std::string error;  // why the file could not be read, "" when it could (or does not exist)
};

// `daemonPid` is the daemon's process, 0 when unknown; a process that is not
// dockerd is ignored. Read below the /proc and /etc roots of `sources`.
DaemonLogSettings ReadDaemonLogSettings(pid_t daemonPid, const SystemSources& sources = RealSystemSources());

// Whether a log written by `driver` with `options` is rotated: json-file
// only with a max-size (not -1); the local driver always; any other driver
// keeps no file Docker would grow, so it counts as rotated.
bool LogIsRotated(const std::string& driver, const std::map<std::string, std::string>& options);

// What to add to /etc/docker/daemon.json so that the json-file driver
// rotates.
inline constexpr const char* kLogRotationSetting = R"("log-opts": {"max-size": "10m", "max-file": "3"})";

}  // namespace varo
