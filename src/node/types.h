// Records of the node lifecycle manager: progress events, container rows,
// the agent's provision summary, installation metadata and credential
// snapshots, and the waits of the operations.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"
#include "docker/node_containers.h"

namespace varo {

// One progress event: a fraction (0.0–1.0) of the whole operation and a
// stage text; an empty message means "same stage, new fraction".
struct InstallProgress {
  double Percent = 0;
  std::string Message;
};

using ProgressCallback = std::function<void(const std::string&)>;
using StageCallback = std::function<void(const InstallProgress&)>;

struct ContainerInfo {
  std::string Name;
  std::string Status;  // "running" or "stopped"
  std::string Uptime;  // Docker's running time, or "N/A"
  std::string Health;  // "healthy", "unhealthy", "starting", "ok" or "unknown"
  bool Running = false;
  bool operator==(const ContainerInfo&) const = default;
};

struct ProvisionStatus {
  bool Connected = false;
  std::string ProvisionInfo;
  std::string AuthInfo;
  std::string Error;
  bool ContainerExists = false;
  bool ContainerRunning = false;
  std::string ProvisionState;
  std::string BrokerURL;  // from the state file, when it was read and parsed
};

// The containers and the provision status, read from one container listing.
struct NodeStatus {
  std::vector<ContainerInfo> containers;  // empty when Docker could not be asked
  ProvisionStatus provision;
};

// Content of installation.json.
struct InstallationMetadata {
  AuthMethod authMethod;         // "auth_method"
  std::string MasterKeyFile;     // "master_key_file", left out when empty
  std::string AuthInfoFile;      // "auth_info_file", left out when empty
  std::string InstallDate;       // "install_date", RFC 3339 with local offset
  std::string InstallLocation;   // "install_location"
  std::string ActivatorVersion;  // "activator_version"
  std::string VaroNodeVersion;   // "varo_node_version"
};

// Saved copy of one file touched by a credential change.
struct credentialFile {
  std::string path;
  std::string content;  // empty when the file did not exist
  mode_t mode = 0600;   // permission bits only
  bool existed = false;
};

// The auth-info file, the master key and installation.json, in that order.
struct CredentialSnapshot {
  std::vector<credentialFile> files;
};

// Waits of the lifecycle operations (NodeEnv::timings); tests shorten them.
struct NodeTimings {
  // How long a credential update waits for the node to connect, and how
  // often it looks.
  std::chrono::milliseconds provisionConnectTimeout{60000};
  std::chrono::milliseconds provisionPollInterval{3000};
  // Pause after "compose up" before the containers are checked, so that
  // containers that fail at once are seen as stopped.
  std::chrono::milliseconds servicesStartupWait{2000};
  // How long the Compose command's detection may take.
  std::chrono::milliseconds composeDetectLimit{5000};
};

}  // namespace varo
