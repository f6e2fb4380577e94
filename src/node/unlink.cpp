/*
 * Takes the node off its registration under one hold of the operation lock: the services stop, the
 * credential and provision state files go, installation.json is brought into line, and the
 * services start again if asked. After the stop, the first error ends the run, so a failed delete
 * leaves the metadata as it was and starts nothing.
 */
#include "node/unlink.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "node/compose_run.h"
#include "node/install_footprint.h"
#include "node/lifecycle.h"
#include "node/metadata.h"
#include "node/operation_lock.h"
#include "node/registration_reset.h"

namespace varo {

namespace {

// Metadata that cannot be loaded counts as success and nothing is written, so the unlink still
// reaches its restart.
Error UpdateMetadataAfterUnlink(const InstallLayout& p) {
  auto loaded = LoadInstallationMetadata(p);
  if (!loaded.ok()) return Error();
  InstallationMetadata m = *loaded;
  m.AuthInfoFile.clear();
  struct stat st;
  // Only ENOENT means there is no master key; a stat failing with EACCES, say, keeps
  // auto-provision and the recorded key path.
  if (::stat(p.MasterKeyPath.c_str(), &st) != 0 && errno == ENOENT) {
    m.authMethod = AuthMethod();
    m.MasterKeyFile.clear();
  } else {
    m.authMethod = AuthMethod(AuthMethod::kAutoProvision);
  }
  return SaveInstallationMetadata(p, m);
}

}  // namespace

Error ResetRegistration(NodeEnv& env, const Context& ctx, bool keepAuthInfo, const Progress& progress) {
  const InstallLayout& p = env.layout;
  progress.Line("Stopping services...");
  StopServices(env, ctx, progress);
  progress.Line("Removing edge-side registration state...");
  for (const std::string& path : {p.AuthInfoPath, p.ProvisionStatePath}) {
    if (keepAuthInfo && path == p.AuthInfoPath) continue;
    // A file already gone passes as removed, so an unlink that stopped half way can be run again.
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      return SystemError("remove", path, errno).Wrap("failed to remove " + path);
    }
    progress.Line("Removed: " + path);
  }
  return Error();
}

Error UnlinkNode(NodeEnv& env, const Context& ctx, bool restart, const Progress& progress) {
  auto opLock = AcquireOperationLock(env.lockPath);
  if (!opLock.ok()) return opLock.error();
  // Its restart would be refused after the reset.
  if (restart) {
    if (Error e = CheckComposeFilesInTheWay(env.layout)) return e;
  }
  if (Error e = ResetRegistration(env, ctx, false, progress)) return e;
  if (Error e = UpdateMetadataAfterUnlink(env.layout)) return e;
  if (restart) {
    progress.Line("Restarting services...");
    // The start's own error text becomes the detail of E5004.
    if (Error e = ComposeUp(env, ctx, "E4001", {})) return CodedError("E5004", e.message());
  }
  progress.Line("VARO Node unlinked");
  return Error();
}

}  // namespace varo
