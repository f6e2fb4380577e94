#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "device/credential_file.h"
#include "node/manager.h"
#include "node/operation_lock.h"

namespace varo {

namespace {

constexpr auto kRollbackRestartLimit = std::chrono::seconds(180);
constexpr auto kRollbackStopLimit = std::chrono::seconds(60);

}  // namespace

Result<CredentialSnapshot> VAROManager::SnapshotCredentials() const {
  const InstallLayout& p = Paths();
  CredentialSnapshot snap;
  for (const std::string& path : {p.AuthInfoPath, p.MasterKeyPath, p.InstallationMetadataPath}) {
    // lstat and a reader that refuses links: a link planted in res/ must
    // not make a rollback copy another file's bytes into the node.
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) {
        snap.files.push_back(credentialFile{path, "", 0600, false});
        continue;
      }
      return SystemError("stat", path, errno).Wrap(fmt::format("failed to stat {} for credential snapshot", path));
    }
    auto content = ReadNodeFile(path, kMaxCredentialFileSize);
    if (!content.ok()) return content.error().Wrap(fmt::format("failed to read {} for credential snapshot", path));
    snap.files.push_back(credentialFile{path, std::move(*content), static_cast<mode_t>(st.st_mode & 0777), true});
  }
  return snap;
}

Error VAROManager::RestoreCredentials(const CredentialSnapshot* snapshot) const {
  if (!snapshot) return Error();
  Error first;
  auto note = [&](Error e) {
    if (!first) first = std::move(e);
  };
  for (const auto& f : snapshot->files) {
    if (f.existed) {
      if (Error e = WriteFileWithSync(f.path, f.content, f.mode, {.exact_mode = true})) {
        note(e.Wrap(fmt::format("failed to restore {} during credential rollback", f.path)));
      }
    } else if (::remove(f.path.c_str()) != 0 && errno != ENOENT) {
      note(SystemError("remove", f.path, errno)
               .Wrap(fmt::format("failed to remove {} during credential rollback", f.path)));
    }
  }
  return first;
}

Error VAROManager::UpdateCredentials(const Context& ctx, const std::string& newFile, const AuthMethod& method) {
  auto opLock = AcquireOperationLock();
  if (!opLock.ok()) return opLock.error();
  const InstallLayout& p = Paths();
  const std::string& dest = method == AuthMethod::kAuthInfoFile ? p.AuthInfoPath : p.MasterKeyPath;
  if (Error e = ValidateAuthFile(newFile, method)) return CodedError("E5002", e.message());
  // The new bytes are read before anything is reset: the operator may have
  // picked the installed file itself, which the reset deletes.
  auto fresh = ReadFile(newFile, kMaxCredentialFileSize);
  if (!fresh.ok()) return CodedError("E5003", fresh.error().message());
  auto snap = SnapshotCredentials();
  if (!snap.ok()) return CodedError("E5001", snap.error().message());

  // Every step after the snapshot either succeeds or yields the reason for
  // the rollback.
  // New device credentials replace the old file whole (the snapshot keeps
  // the old bytes for a rollback): deleting it first would leave the node
  // with neither file if the update is cut off before the copy.
  const bool replacesAuthInfo = dest == p.AuthInfoPath;
  auto apply = [&]() -> std::string {
    if (Error e = resetRegistration(ctx, replacesAuthInfo)) return FormatError("E5001", e.message());
    if (Error e = installCredential(*fresh, dest)) return FormatError("E5003", e.message());
    auto copied = ReadNodeFile(dest, kMaxCredentialFileSize);
    if (!copied.ok()) return FormatError("E5003", copied.error().message());
    if (Error e = UpdateAuthMethodMetadata(method, newFile)) return FormatError("E7005", e.message());
    if (Error e = RestartServices(ctx)) return FormatError("E5004", e.message());
    auto [status, connected] =
        WaitForProvisionConnected(ctx, Timings().provisionConnectTimeout, Timings().provisionPollInterval);
    if (!connected) return "the node did not reach a connected state with the new credentials";
    if (method != AuthMethod::kAuthInfoFile) return {};
    auto now = ReadNodeFile(dest, kMaxCredentialFileSize);
    if (now.ok() && *now == *copied) return {};
    return "nodekeeper could not use the new credentials file and registered with the master key instead";
  };
  std::string reason = apply();
  if (reason.empty()) return Error();

  // The containers started with the rejected credentials may still rewrite
  // them: they are stopped before the old files go back.
  Error stopErr = StopServices(Context::WithTimeout(Context::Background(), kRollbackStopLimit));
  Error restoreErr = RestoreCredentials(&*snap);
  Error restartErr = RestartServices(Context::WithTimeout(Context::Background(), kRollbackRestartLimit));
  if (!stopErr && !restoreErr && !restartErr) return CodedError("E5005", reason);
  std::string detail = reason;
  if (stopErr) detail += "; stop: " + stopErr.message();
  if (restoreErr) detail += "; restore: " + restoreErr.message();
  if (restartErr) detail += "; restart: " + restartErr.message();
  return CodedError("E5006", detail);
}

Error VAROManager::installCredential(const std::string& bytes, const std::string& dest) const {
  if (Error e = MkdirAll(DirName(dest), 0755)) return CodedError("E2001", DirName(dest));
  // 0600 from the start, whatever the old file's mode.
  if (Error e = WriteFileWithSync(dest, bytes, 0600, {.exact_mode = true})) return CodedError("E1003", e.message());
  return Error();
}

}  // namespace varo
