#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "node/install_footprint.h"
#include "node/manager.h"
#include "node/operation_lock.h"
#include "node/metadata.h"

namespace varo {

Error VAROManager::resetRegistration(const Context& ctx, bool keepAuthInfo) {
  progress("Stopping services...");
  StopServices(ctx);
  progress("Removing edge-side registration state...");
  for (const std::string& path : {Paths().AuthInfoPath, Paths().ProvisionStatePath}) {
    if (keepAuthInfo && path == Paths().AuthInfoPath) continue;
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
      return SystemError("remove", path, errno).Wrap("failed to remove " + path);
    }
    progress("Removed: " + path);
  }
  return Error();
}

Error VAROManager::updateMetadataAfterUnlink() {
  auto loaded = LoadInstallationMetadata();
  if (!loaded.ok()) return Error();
  InstallationMetadata m = *loaded;
  m.AuthInfoFile.clear();
  struct stat st;
  if (::stat(Paths().MasterKeyPath.c_str(), &st) != 0 && errno == ENOENT) {
    m.authMethod = AuthMethod();
    m.MasterKeyFile.clear();
  } else {
    m.authMethod = AuthMethod(AuthMethod::kAutoProvision);
  }
  if (Error e = WriteFileWithSync(Paths().InstallationMetadataPath, MarshalInstallationMetadata(m), 0644)) {
    return e.Wrap("failed to write installation metadata");
  }
  return Error();
}

Error VAROManager::UnlinkVARONode(const Context& ctx, bool restart) {
  auto opLock = AcquireOperationLock();
  if (!opLock.ok()) return opLock.error();
  // Its restart would be refused after the reset.
  if (restart) {
    if (Error e = CheckComposeFilesInTheWay()) return e;
  }
  if (Error e = resetRegistration(ctx)) return e;
  if (Error e = updateMetadataAfterUnlink()) return e;
  if (restart) {
    progress("Restarting services...");
    if (Error e = composeUp(ctx, "E4001", {})) return CodedError("E5004", e.message());
  }
  progress("VARO Node unlinked");
  return Error();
}

}  // namespace varo
