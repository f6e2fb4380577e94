// The install layout: one process-wide set of absolute paths derived from the
// install root by plain concatenation, plus three paths fixed by the node's
// Compose file that never follow the root. Set at start-up and changed at most
// once more (UpdatePaths) before any background work starts; never locked.
#pragma once

#include <string>

namespace varo {

inline constexpr const char* kDefaultInstallRoot = "/opt/Morvel/nodekeeper";

struct InstallLayout {
  std::string InstallRoot;
  std::string DataDir;
  std::string ComposeFilePath;
  std::string EnvFilePath;
  std::string ImagesTarballPath;
  std::string DatabasePath;
  std::string InstallationMetadataPath;
  std::string LastInstallErrorPath;
  std::string ActivatorConfigPath;
  std::string LegacyActivatorConfigPath;
  std::string ResDir;
  std::string MasterKeyPath;
  std::string AuthInfoPath;
  std::string ActivatorDir;
  std::string BoardFilePath;
  // Fixed host paths mounted by the node's containers.
  std::string SystemAgentDir = "/opt/Morvel/system-agent";
  std::string SystemAgentDataDir = "/opt/Morvel/system-agent/varo-data/data";
  std::string ProvisionStatePath = "/opt/Morvel/nodekeeper/data/provision_state.json";
};

// The process-wide layout.
InstallLayout& Paths();

// Sets the install root and re-derives the fourteen root-relative paths.
// Does not check the root or touch any file; the fixed paths stay.
void UpdatePaths(const std::string& root);

// Restores the default layout, fixed paths included (start-up and tests).
void ResetPaths();

}  // namespace varo
