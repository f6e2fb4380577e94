// The install layout: a set of absolute paths derived from the install root
// by plain concatenation, plus the system agent's paths, fixed by the node's
// Compose file, that never follow the root. The Compose file mounts the
// node's own res and data directories from wherever the root is, so the
// agent's provision state file follows the root too. A layout is a value:
// the program keeps one in its node environment (node/node_env.h), set at
// start-up and moved at most once more (SetInstallRoot) by an install
// before any background work starts.
//
// The install record remembers an install root other than the default one
// across runs: a successful install there writes it, a removal deletes it,
// and the program applies it at start-up, so later runs find the node.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "core/install_location.h"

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
  // What the install made in a root other than the product's own folder
  // (node/install_footprint).
  std::string InstallFootprintPath;
  std::string ActivatorConfigPath;
  std::string LegacyActivatorConfigPath;
  std::string ResDir;
  std::string MasterKeyPath;
  std::string AuthInfoPath;
  std::string ActivatorDir;
  std::string BoardFilePath;
  // The agent's state file in the mounted data directory.
  std::string ProvisionStatePath;
  // Fixed host paths mounted by the system agent's container.
  std::string SystemAgentDir = "/opt/Morvel/system-agent";
  std::string SystemAgentDataDir = "/opt/Morvel/system-agent/varo-data/data";
  // The product's own folder, the default root: removal clears everything
  // in it but the installed program. Fixed (tests move it).
  std::string ProductRoot = kDefaultInstallRoot;
  // Fixed, outside every install root: the install record.
  std::string InstallRecordPath = "/var/lib/varo-node-activator/install-location";
  // Fixed, in a folder only root may enter: the credential update's rollback
  // record (node/rollback_record).
  std::string RollbackRecordPath = "/var/lib/varo-node-activator/rollback/credential-update";
};

// The default layout: the default root, the fixed paths.
InstallLayout DefaultLayout();
// Moves `layout` to `root`: the root-relative paths (the provision state
// file included) are derived again; the fixed paths stay.
void SetInstallRoot(InstallLayout& layout, const std::string& root);
// The install root the record (layout.InstallRecordPath) names, in normal
// form, or nothing when there is no record or it does not name a usable
// root (see NormaliseInstallLocation).
std::optional<std::string> LoadInstallRecord(const InstallLayout& layout);
// Records `root` (mode 0644) when it differs from the default root, and
// deletes the record when it is the default one.
Error SaveInstallRecord(const InstallLayout& layout, const std::string& root);
// Deletes the record when it names `root`; a missing record is success.
Error RemoveInstallRecord(const InstallLayout& layout, const std::string& root);
// True when the record is as SaveInstallRecord(root) leaves it: naming
// `root`, or absent for the default root. Later runs find the node at
// `root` only then.
bool InstallRecordNames(const InstallLayout& layout, const std::string& root);
// Start-up: moves `layout` to the recorded root, if there is one; returns
// that root.
std::optional<std::string> ApplyInstallRecord(InstallLayout& layout);

}  // namespace varo
